// The blocks the chart parser reads from the lines, before kinds, groups and bar counts are
// given (internal to the chart parser).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library/charts/chart.h"

namespace tavrilen::library {

struct RawBlock {
    std::optional<std::string> name;  // the header's name; none for a block without header
    std::vector<ChartLine> lines;
};

/** Stage 2: drops the title area, groups the blocks, gives them kinds and bar counts.  [any] */
[[nodiscard]] Chart finish_chart(std::optional<std::string> key, std::vector<RawBlock> blocks);

}  // namespace tavrilen::library
