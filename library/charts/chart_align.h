// Chart alignment: lays the blocks of a chart that names its sections on the song's bars, from
// the words heard in each bar, the voiced bars and, when known, the harmony of each bar.
//
// Stages, each in its own module:
//   chart_word_tables  word tables of the blocks, the heard words, word likeness
//   lyric_path         the best path of heard words through the chart text, cut into runs
//   block_spans        anchors from the runs, the unheard blocks between them, corrections
//   named_spans        harmony checks, the last block's length, names and gaps, even lengths
// When almost nothing was heard and no run formed, the blocks are split evenly from the first
// voiced bar instead. Every span of the result lies inside the song (bars 0 to n - 1) and has
// at least one bar.
//
// Pure computation on the caller's thread: no files, no threads, no state between calls. The
// DEBUG_CHART and DEBUG_PATH traces go to standard error and never change the result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "library/charts/chart_align_deps.h"
#include "library/charts/lyric_path.h"
#include "library/charts/lyric_records.h"

namespace tavrilen::library {

/** The chart's blocks as named spans in bar order; none when the chart is not placed (no lyric
    word in the chart, no heard word with a letter, or heard words that do not follow the chart).
    `harmony` is used only when it holds at least n vectors.  [any] */
[[nodiscard]] std::optional<std::vector<NamedSpan>> align_chart_blocks(
    const Chart& chart, const BarWords& bar_words, const VoicedBars& voiced, std::uint64_t n,
    std::optional<std::span<const HarmonyVector>> harmony, PathSearch form = PathSearch::best_source);

/** The even split used when few words were heard and none formed a run: "Intro" up to the first
    voiced bar, max(2 lines, 4) bars per table while four bars remain, "Final" to the end; none
    without a voiced bar.  [any] */
[[nodiscard]] std::optional<std::vector<NamedSpan>> even_block_split(const std::vector<BlockWords>& tables,
                                                                     const VoicedBars& voiced, std::uint64_t n);

/** Clips every span to bars 0 to n - 1 and drops spans left without bars.  [any] */
void clip_spans_to_song(std::vector<NamedSpan>& spans, std::uint64_t n);

}  // namespace tavrilen::library
