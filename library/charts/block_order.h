// Block placement in chart order: walks the chart's blocks in the order written, finds where
// each sung block starts among the heard words, learns bar lengths from the blocks already
// placed, and gives the blocks as named spans in bar order.
//
// Pure computation on the caller's thread; the DEBUG_CHART trace goes to standard error and a
// trace that cannot be written is dropped.  [any]
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "library/charts/chart.h"
#include "library/charts/lyric_records.h"

namespace tavrilen::library {

/** The blocks as named spans inside bars 0 to n - 1, none empty; none when they cannot be
    placed. `heard` is the alignment form of the heard words.  [any] */
[[nodiscard]] std::optional<std::vector<NamedSpan>> place_blocks_in_order(const std::vector<ChartBlock>& blocks,
                                                                          const BarWords& heard,
                                                                          const VoicedBars& voiced, std::uint64_t n);

}  // namespace tavrilen::library
