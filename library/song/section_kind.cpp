/*
 * Turns section kinds into Portuguese display names and back; the reverse lookup compares against
 * section_kind_label, so the names are written in one place.
 */
#include "library/song/section_kind.h"

namespace tavrilen::library {

std::string section_kind_label(const SectionKind& kind)
{
    switch (kind.named) {
    case SectionKind::Named::Intro: return "Intro";
    case SectionKind::Named::Verse: return "Verso";
    case SectionKind::Named::PreChorus: return "Pré-refrão";
    case SectionKind::Named::Chorus: return "Refrão";
    case SectionKind::Named::Bridge: return "Ponte";
    case SectionKind::Named::Instrumental: return "Instrumental";
    case SectionKind::Named::Ending: return "Final";
    case SectionKind::Named::Tag: return "Tag";
    case SectionKind::Named::Spontaneous: return "Ministração";
    case SectionKind::Named::Custom: break;
    }
    // A custom name that is present but empty is returned empty, not as "Seção".
    return kind.custom ? *kind.custom : std::string("Seção");
}

std::optional<SectionKind::Named> named_kind_of_label(std::string_view label)
{
    // Custom must stay the last enumerator: a kind added after it would never be found by its
    // label.
    for (std::uint8_t i = 0; i < static_cast<std::uint8_t>(SectionKind::Named::Custom); ++i) {
        const auto named = static_cast<SectionKind::Named>(i);
        if (section_kind_label(SectionKind{named, std::nullopt}) == label) return named;
    }
    return std::nullopt;
}

}  // namespace tavrilen::library
