// Player services used by the arranged play plan: where the dynamic guide's spoken cues go on a
// timeline. The player proper (setlist navigation, preloading) builds on this module.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "library/song/cues.h"

namespace tavrilen::library {

/** One played stretch of the (tempo-scaled) song file on the arranged timeline.  */
struct TimelineEntry {
    std::uint64_t start = 0;    // file frames, end exclusive
    std::uint64_t end = 0;
    std::uint64_t at = 0;       // timeline frame where the stretch begins
    std::uint32_t section = 0;  // section id
    bool hold = false;          // the held last pass of an item
    friend bool operator==(const TimelineEntry&, const TimelineEntry&) = default;
};

/** A cue clip placed on the timeline.  */
struct PlacedCue {
    SharedClip clip;
    std::uint64_t frame = 0;
};

/** The cues of the entries after the first that begin at or after `from` and start a section
    (another section, or the same one not continuing in the file unless both are held): each
    section's clip at max(floor, at - lead) (its lead, else `default_lead`; 0 when larger), kept
    when before the entry. Nothing when `clips` is empty.  [any] */
[[nodiscard]] std::vector<PlacedCue> place_guide_cues(std::span<const TimelineEntry> entries, std::uint64_t from,
                                                      std::uint64_t default_lead, std::uint64_t floor,
                                                      const std::map<std::uint32_t, SharedClip>& clips,
                                                      const std::map<std::uint32_t, std::uint64_t>& leads);

}  // namespace tavrilen::library
