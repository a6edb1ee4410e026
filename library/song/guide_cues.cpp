/*
 * Walks the timeline once, comparing each entry with the one before it to find where a section
 * starts, and puts that section's clip ahead of the start.
 */
#include "library/song/guide_cues.h"

#include <algorithm>

namespace tavrilen::library {

std::vector<PlacedCue> place_guide_cues(std::span<const TimelineEntry> entries, std::uint64_t from,
                                        std::uint64_t default_lead, std::uint64_t floor,
                                        const std::map<std::uint32_t, SharedClip>& clips,
                                        const std::map<std::uint32_t, std::uint64_t>& leads)
{
    std::vector<PlacedCue> out;
    if (clips.empty()) return out;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const TimelineEntry& e = entries[i];
        const TimelineEntry& prev = entries[i - 1];
        // A skipped entry still serves as the predecessor of the next one.
        if (e.at < from) continue;
        // A new pass of a held loop gets no cue; a repeat of a section does.
        const bool starts_section =
            e.section != prev.section || (prev.end != e.start && !(prev.hold && e.hold));
        if (!starts_section) continue;
        auto clip = clips.find(e.section);
        if (clip == clips.end()) continue;
        auto lead_it = leads.find(e.section);
        const std::uint64_t lead = lead_it != leads.end() ? lead_it->second : default_lead;
        // With at 1000 and lead 300 the cue starts at 700. With at 200 the subtraction would wrap
        // around, so 0 is used before the floor applies.
        const std::uint64_t start = std::max(floor, e.at > lead ? e.at - lead : 0);
        // A floor at or past the entry leaves no time for the cue, which is then dropped.
        if (start < e.at) out.push_back({clip->second, start});
    }
    return out;
}

}  // namespace tavrilen::library
