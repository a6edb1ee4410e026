/*
 * Assigns voice segments to song sections by comparing frame positions. find_guide_cues reads a
 * file, finds its segments and hands them to match_cues_to_sections; first_cue_per_section then
 * takes segments and matches as parallel lists and keeps one clip per section.
 */
#include "library/loops/cue_detection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "library/song/arrangement.h"
#include "library/song/beats.h"
#include "platform/saturate.h"

namespace tavrilen::library {

std::vector<CueMatch> match_cues_to_sections(std::span<const VoiceSegment> segments, const SongMap& map,
                                             std::uint32_t reach_bars)
{
    std::vector<CueMatch> out(segments.size());
    if (!map.grid) return out;
    const BeatGrid& grid = *map.grid;
    std::vector<std::uint64_t> starts;
    starts.reserve(map.sections.size());
    // Parallel to map.sections, so an index found here also picks the section.
    for (const Section& s : map.sections) starts.push_back(bar_start(grid, s.start_bar));

    for (std::size_t k = 0; k < segments.size(); ++k) {
        const std::uint64_t s = segments[k].start;
        const std::uint64_t e = segments[k].end;
        const double bar = bar_len_at(grid, s);
        const auto reach = platform::saturate_cast<std::uint64_t>(bar * static_cast<double>(reach_bars));
        const auto half = platform::saturate_cast<std::uint64_t>(
            bar / static_cast<double>(std::max<std::uint32_t>(grid.beats_per_bar, 1)) * 0.5);
        const std::uint64_t ends = s > UINT64_MAX - half ? UINT64_MAX : s + half;
        // A section qualifies if it starts no more than half a beat before `limit`, the segment's
        // end capped at half a beat after its start. With half a beat at 11,025 frames, a segment
        // from 0 to 20,000 has its limit at 11,025, and a section at 0 just passes.
        const std::uint64_t limit = std::max(s, std::min(e, ends));
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const std::uint64_t st = starts[i];
            const bool after_limit = (st > UINT64_MAX - half ? UINT64_MAX : st + half) >= limit;
            const std::uint64_t ahead = st > s ? st - s : 0;
            if (!after_limit || ahead > reach) continue;
            // Compares starts, so the sections need not be in time order; with equal starts the
            // first listed stays.
            if (!best || st < starts[*best]) best = i;
        }
        if (best) out[k] = CueMatch{true, map.sections[*best].id};
    }
    return out;
}

Result<GuideCues> find_guide_cues(const std::filesystem::path& path, const SongMap& map)
{
    auto audio = read_mono(path);
    if (!audio) return std::move(audio).error();
    GuideCues out;
    out.segments = find_voice_segments(audio->samples, audio->sample_rate);
    out.matches = match_cues_to_sections(out.segments, map, 4);
    return out;
}

std::vector<CueClip> first_cue_per_section(std::span<const VoiceSegment> segments, std::span<const CueMatch> matches)
{
    std::vector<CueClip> out;
    std::set<std::uint32_t> seen;
    const std::size_t n = std::min(segments.size(), matches.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The order of the tests matters: insert runs only for a found match, so the default 0 of
        // an unmatched segment does not use up a section with id 0.
        if (!matches[i].found || !seen.insert(matches[i].section).second) continue;
        out.push_back(CueClip{matches[i].section, segments[i].start, segments[i].end});
    }
    return out;
}

}  // namespace tavrilen::library
