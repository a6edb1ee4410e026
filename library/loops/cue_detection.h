// Spoken cue detection: where a guide track says the name of each part. The voice segments of a
// mono signal (library/analysis/voice_segments.h) are matched to sections: each segment goes to
// the section that begins soonest after it within four bars, and the first segment of each section becomes that section's suggested cue clip. Cutting the
// clips out of a guide is `cut_cue_clip` (library/song/cues.h).
//
// Section kinds and their display labels are in library/song/section_kind.h.
//
// Everything is a pure computation on its inputs (the guide file read aside).  [any]
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/analysis/voice_segments.h"
#include "library/song/section_kind.h"
#include "library/song/song_map.h"
#include "platform/result.h"

namespace tavrilen::library {

/** The section a voice segment names, when one was found.  */
struct CueMatch {
    bool found = false;
    std::uint32_t section = 0;  // meaningful only when found
    friend bool operator==(const CueMatch&, const CueMatch&) = default;
};

struct GuideCues {
    std::vector<VoiceSegment> segments;
    std::vector<CueMatch> matches;  // one per segment, same order
};

/** One match per segment: the section with the earliest start that begins at most `reach_bars`
    bars after the segment's start and not before the segment has (nearly, half a beat) ended.
    Unmatched everywhere when the map has no grid.  [any] */
[[nodiscard]] std::vector<CueMatch> match_cues_to_sections(std::span<const VoiceSegment> segments, const SongMap& map,
                                                           std::uint32_t reach_bars);

/** The guide file read as mono, its segments found at its own rate and matched with a reach of
    four bars; the read error unchanged.  [job] */
[[nodiscard]] Result<GuideCues> find_guide_cues(const std::filesystem::path& path, const SongMap& map);

/** The first matched segment of every section as a cue clip, in segment order.  [any] */
[[nodiscard]] std::vector<CueClip> first_cue_per_section(std::span<const VoiceSegment> segments,
                                                         std::span<const CueMatch> matches);

}  // namespace tavrilen::library
