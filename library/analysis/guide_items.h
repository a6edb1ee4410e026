// The spoken guide's announcements, read from the transcripts of its voice spans. A guide says,
// a bar or so before each part of the song, the part's name and often counts in after it; each
// announcement becomes one GuideItem: which section, where it was said (extended over its count)
// and where the count starts. Silence and stray counts are dropped, an announcement said twice
// in a row is joined into one, and speech that names no section becomes a custom item labelled
// with the words heard.
//
//   "Refrão" 10.0-10.6 s, "um, dois, três, quatro" 11.0-12.5 s
//     -> one Refrão item from 10.0 to 12.5 s, count from 11.0 s
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/song/section_kind.h"
#include "library/speech/transcribe.h"
#include "platform/result.h"

namespace tavrilen::library {

/** One announced section of a guide; frames of the guide file.  */
struct GuideItem {
    std::optional<std::uint64_t> count_start;  // where the count after the announcement starts
    std::optional<std::string> label;          // a custom section's name, from the words heard
    std::uint64_t start = 0;                   // the announcement, extended over its count
    std::uint64_t end = 0;
    std::optional<std::uint32_t> number;  // "Verso 2"
    SectionKind::Named kind = SectionKind::Named::Custom;
    bool counting = false;  // the announcement's own words count
    friend bool operator==(const GuideItem&, const GuideItem&) = default;
};

/** The item's kind with its label, for section_kind_label.  [any] */
[[nodiscard]] SectionKind guide_item_kind(const GuideItem& item);

/** The items of one guide's transcripts (in time order, frames at `sample_rate`), or
    "o guia so fala contagem, nao marca nenhuma secao" when none remains.  [any] */
[[nodiscard]] Result<std::vector<GuideItem>> guide_items_from_transcripts(std::span<const SpeechSegment> transcripts,
                                                                          std::uint32_t sample_rate);

/** A copy of an item list.  [any] */
[[nodiscard]] std::vector<GuideItem> clone_guide_items(std::span<const GuideItem> items);

}  // namespace tavrilen::library
