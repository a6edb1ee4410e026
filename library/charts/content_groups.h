// Content groups of chart blocks (internal to the chart parser): block i joins the first earlier
// block with lyrics whose folded lines hold at least 70 % of the larger block's lines, m counted
// over block i's lines and compared in single precision; a block without lyrics, or with no such
// block before it, opens the next group.
//
// The search stays close to linear on charts where thousands of blocks share lines:
// - a block whose lines (as a multiset) equal an earlier block's takes that block's group, with
//   no comparison: both agree with exactly the same earlier blocks, and the later one agrees
//   with the earlier one itself;
// - only the first block of each distinct content is ever a candidate, for the same reason;
// - a candidate must hold one of the block's rarest lines: enough of them that a block lacking
//   all of them cannot reach 70 %; candidates come in chart order and the first that agrees ends
//   the search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "library/charts/chart.h"

namespace tavrilen::library {

/** The folded lyric lines of one block, as ids below the line count, in order (repeats kept).  */
using FoldedLines = std::vector<std::uint32_t>;

/** The content group of every block, numbered 0, 1, 2 ... in order of first appearance.  [any] */
[[nodiscard]] std::vector<BlockKey> content_groups(std::span<const FoldedLines> blocks, std::size_t line_count);

}  // namespace tavrilen::library
