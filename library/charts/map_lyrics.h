// Lyric mapping: the sections of a song from a pasted chord chart and what the recogniser heard
// in the song's sung vocal track.
//
// A chart that names its sections is laid on the bars by the chart alignment (or, with
// ALINHAR=0, by the in-order placement); otherwise the heard words vote for the chart's lyric
// groups, and the votes, the block placement or the harmony spread give the spans, named and
// merged into sections. Pure computation on the caller's thread; no state between calls.  [any]
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/charts/chart.h"
#include "library/charts/lyric_records.h"
#include "library/song/song_map.h"

namespace tavrilen::library {

/** The song's sections in bar order, inside bars 0 to n - 1 and none empty; none when the chart
    cannot be placed on the song. `samples` is the vocal track, sample i at frame i; `parts` may
    be null.  [any] */
[[nodiscard]] std::optional<std::vector<ChartSection>> map_lyrics(const Chart& chart,
                                                                  std::span<const SungSegment> segments,
                                                                  std::span<const float> samples,
                                                                  const BeatGrid& grid, std::uint32_t n,
                                                                  const AudioParts* parts);

/** The non-empty lyric texts of the block's lines joined with "\n".  [any] */
[[nodiscard]] std::string block_lyric_text(const ChartBlock& block);

/** The bar holding frame f (4294967295 before the first mark of a marked grid).  [any] */
[[nodiscard]] std::uint32_t bar_index_at(const BeatGrid& grid, double frame);

/** The first frame of bar b.  [any] */
[[nodiscard]] std::uint64_t bar_start_at(const BeatGrid& grid, std::uint64_t bar);

}  // namespace tavrilen::library
