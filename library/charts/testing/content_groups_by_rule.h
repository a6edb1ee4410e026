// The content groups of chart blocks by the plain rule, every block compared with every earlier
// one: the reference the parser's grouping is checked against in tests and fuzz programs.
#pragma once

#include <span>
#include <vector>

#include "library/charts/chart.h"
#include "library/charts/content_groups.h"

namespace tavrilen::library::testing {

/** The groups by the rule, in quadratic time (small inputs only).  */
[[nodiscard]] std::vector<BlockKey> content_groups_by_rule(std::span<const FoldedLines> blocks);

/** Each block's lyric lines folded as the parser folds them (chart_text_words joined by one
    space, empty lines left out), as ids of the distinct folded lines.  */
[[nodiscard]] std::vector<FoldedLines> folded_chart_lines(const Chart& chart);

}  // namespace tavrilen::library::testing
