// Section kinds and their display names. The chart parser, the guide listener, the generated
// guides and the arrangement screen all name sections by these kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrilen::library {

/** A section's kind: one of nine named kinds, or a custom name (possibly absent).  */
struct SectionKind {
    enum class Named : std::uint8_t { Intro, Verse, PreChorus, Chorus, Bridge, Instrumental, Ending, Tag, Spontaneous, Custom };
    Named named = Named::Custom;
    std::optional<std::string> custom;  // only for Named::Custom
    friend bool operator==(const SectionKind&, const SectionKind&) = default;
};

/** "Intro", "Verso", "Pré-refrão", "Refrão", "Ponte", "Instrumental", "Final", "Tag",
    "Ministração"; a custom kind shows its name as written, "Seção" when it has none.  [any] */
[[nodiscard]] std::string section_kind_label(const SectionKind& kind);

/** The named kind whose display name is exactly `label`; none for any other text.  [any] */
[[nodiscard]] std::optional<SectionKind::Named> named_kind_of_label(std::string_view label);

}  // namespace tavrilen::library
