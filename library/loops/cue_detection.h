// Spoken cue detection: where a guide track says the name of each part. The voice segments of a
// mono signal come from 10 ms RMS windows (a floor from the quiet windows, a level from the local
// peaks); each segment is matched to the section that begins soonest after it within four bars,
// and the first segment of each section becomes that section's suggested cue clip. Cutting the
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

#include "library/song/section_kind.h"
#include "library/song/song_map.h"
#include "platform/result.h"

namespace tavrilen::library {

/** A stretch of a signal in frames, end exclusive.  */
struct VoiceSegment {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const VoiceSegment&, const VoiceSegment&) = default;
};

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

/** The spoken stretches of a mono signal at `rate`: 10 ms windows (none under four windows, and
    none at all when the rate gives an empty window), segments above max(4 x the 20th-percentile
    RMS, 0.12 x the median local peak), joined across gaps under 31 windows, at least 15 windows
    long, padded by 2 windows before and 8 after.  [any] */
[[nodiscard]] std::vector<VoiceSegment> find_voice_segments(std::span<const float> samples, std::uint32_t rate);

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
