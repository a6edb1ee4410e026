// Lyric block path search: the sequence of block placements (which profile, at which line
// length, from which bar) that best explains the song. A path follows the chart order: the next
// block earns 1, the same block again costs 2, going back costs 2.5 and is allowed only to a
// "Tag", "Ponte", "Refrão" or "Pré-refrão"; no block is skipped. Gaps of up to 16 bars between
// placements cost 4 + 0.2 per bar, or 0.5 + 0.05 per bar when three quarters of the gap is quiet
// (a one-bar gap always costs 4.2). Only the first two profiles may start a path; starting at
// the second when the first is sung costs 2, and every voiced bar before the start or after the
// end costs 0.3. All arithmetic is 32-bit; ties keep the earlier candidate.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "library/charts/block_profiles.h"

namespace tavrilen::library {

struct BlockPlacement {
    std::uint64_t profile = 0;
    std::size_t length = 0;  ///< line length index 0 to 3
    std::uint64_t start_bar = 0;
    bool operator==(const BlockPlacement&) const = default;
};

struct BlockPath {
    float score = 0.0F;
    std::vector<BlockPlacement> placements;  ///< in bar order
};

/** A line length index per block kind (display name). */
using LengthChoice = std::map<std::string, std::size_t, std::less<>>;

/** A copy of `scores` in which every profile whose block kind is in `choice` keeps only the row
    of the chosen line length.  [any] */
[[nodiscard]] PlacementScores restrict_line_lengths(const PlacementScores& scores,
                                                    const LengthChoice& choice,
                                                    const std::vector<BlockProfile>& profiles,
                                                    const std::vector<ChartBlock>& blocks);

/** The best path, or none when there is no profile or no finite placement.  [any] */
[[nodiscard]] std::optional<BlockPath> best_block_path(const PlacementScores& scores,
                                                       const std::vector<BlockProfile>& profiles,
                                                       const LineBars& line_bars,
                                                       const VoicedBars& voiced,
                                                       const std::vector<ChartBlock>& blocks,
                                                       std::uint64_t n);

}  // namespace tavrilen::library
