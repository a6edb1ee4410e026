// The blocks the chart parser reads from the lines, before kinds, groups and bar counts are
// given (internal to the chart parser).
//
// A chart of tens of thousands of short blocks (a header on every line) must not take many
// times its text in memory: the blocks are kept in a deque, which grows without moving what it
// holds (a vector would need its blocks twice over while it grows), and only at the very end
// move into the chart, one at a time.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "library/charts/chart.h"

namespace tavrilen::library {

struct ReadBlocks {
    std::optional<std::string> key;  // the key line's key
    std::deque<ChartBlock> blocks;   // names as written (empty without a header); lines; no kinds yet
    std::vector<bool> named;         // per block: it has a header
};

/** Stage 2: drops the title area, groups the blocks, gives them kinds and bar counts.  [any] */
[[nodiscard]] Chart finish_chart(ReadBlocks read);

}  // namespace tavrilen::library
