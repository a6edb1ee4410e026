// Equal lengths for repeated blocks. After the block spans are laid, a start one bar off makes
// one repeat a bar longer and its neighbour a bar shorter. The starts that lie between two
// repeated spans (at most 10 of them) are each tried one bar back, unmoved and one bar forward;
// the combination under which the repeats of each content agree best in length is kept, when it
// agrees strictly better than the spans as they are.
#pragma once

#include <cstdint>
#include <vector>

#include "library/charts/bar_ratios.h"

namespace tavrilen::library {

/** Evens the lengths of repeated spans in place (the first `count` spans); writes the trace
    "mesmo bloco, mesmo tamanho" under DEBUG_CHART when it changes them.  [any] */
void equalize_repeat_lengths(std::vector<BlockSpan>& spans, std::size_t count, const std::vector<ChartBlock>& blocks,
                             const std::vector<BlockWords>& tables);

/** Sum over the repeated spans of the smallest length difference to another span of the same
    key (spans 0 to a - 2 have lengths).  [any] */
[[nodiscard]] std::int64_t repeat_length_mismatch(const std::vector<bool>& repeated,
                                                  const std::vector<ContentKey>& keys,
                                                  const std::vector<std::int64_t>& starts);

/** Whether span b has another span (0 to a - 2) with its key and exactly its length.  [any] */
[[nodiscard]] bool has_same_length_twin(std::size_t b, const std::vector<ContentKey>& keys,
                                        const std::vector<std::int64_t>& starts);

}  // namespace tavrilen::library
