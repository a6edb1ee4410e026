// Chart block placement: lays the chart's blocks over the song's bars from the words heard in
// each bar and the bars where the vocal is loud, and divides the bars into runs, each given to
// one block's lyric group or to none.
//
// One line length per block kind is chosen by a coordinate search: every kind starts at two bars
// per sung line; up to three passes try each other length of each kind (kinds in byte order) and
// keep a change that raises the best path's score by more than 0.001. The chosen path must put
// at least 60% of its sung lines on voiced bars (a line is voiced when half its bars are). Each
// placed block is cut again where its first sung line comes back two lines or more later.
// DEBUG_CHART traces every placement of the chosen path.
#pragma once

#include <optional>
#include <vector>

#include "library/charts/block_path.h"

namespace tavrilen::library {

/** The runs of bars of the placed blocks, covering bars 0 to n - 1; none when the chart has fewer
    than two sung lines, no block fits, or the placement misses the voice. `searches`, when
    given, receives the number of path searches run.  [any] */
[[nodiscard]] std::optional<std::vector<KeyedSpan>> place_chart_blocks(
    const std::vector<ChartBlock>& blocks, const BarWords& vote_words, const VoicedBars& voiced,
    std::uint64_t n, std::uint64_t* searches = nullptr);

/** Whether at least 60% of the path's sung lines have half their bars voiced or more.  [any] */
[[nodiscard]] bool path_meets_voice(const BlockPath& path, const std::vector<BlockProfile>& profiles,
                                    const LineBars& line_bars, const VoicedBars& voiced);

/** The runs of bars of a path over n bars: gaps of one or two bars join the next block (except
    at the song's start), and a block is cut where its first sung line returns.  [any] */
[[nodiscard]] std::vector<KeyedSpan> spans_of_block_path(const BlockPath& path,
                                                         const std::vector<BlockProfile>& profiles,
                                                         const LineBars& line_bars,
                                                         const std::vector<ChartBlock>& blocks,
                                                         std::uint64_t n);

}  // namespace tavrilen::library
