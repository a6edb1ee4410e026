/*
 * Gives every block the group of the first earlier block that shares enough of its lines, or the
 * next free number when none does. folded_chart_lines prepares the input, turning each distinct
 * folded line into an id so that lines compare as integers.
 */
#include "library/charts/testing/content_groups_by_rule.h"

#include <algorithm>
#include <map>
#include <string>

#include "library/charts/chart_words.h"

namespace tavrilen::library::testing {

std::vector<BlockKey> content_groups_by_rule(std::span<const FoldedLines> blocks)
{
    std::vector<BlockKey> groups(blocks.size(), 0);
    BlockKey next = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const FoldedLines& b = blocks[i];
        bool joined = false;
        for (std::size_t j = 0; j < i && !b.empty() && !joined; ++j) {
            const FoldedLines& other = blocks[j];
            if (other.empty()) continue;
            std::size_t m = 0;
            // Counts the lines of b, repeats included, so the order matters: {1, 1} against {1, 2}
            // gives 2, the reverse gives 1.
            for (std::uint32_t id : b) m += std::find(other.begin(), other.end(), id) != other.end() ? 1 : 0;
            const std::size_t larger = std::max(b.size(), other.size());
            // Measured against the longer block: with 4 lines, 3 must be shared, since 2 stays
            // below 2.8.
            if (static_cast<float>(m) >= 0.7F * static_cast<float>(larger)) {
                groups[i] = groups[j];
                joined = true;
            }
        }
        // A block without lines never enters the loop above and so always opens a group of its
        // own.
        if (!joined) groups[i] = next++;
    }
    return groups;
}

std::vector<FoldedLines> folded_chart_lines(const Chart& chart)
{
    std::map<std::string, std::uint32_t> ids;
    std::vector<FoldedLines> out;
    for (const ChartBlock& b : chart.blocks) {
        FoldedLines lines;
        for (const ChartLine& l : b.lines) {
            std::string folded;
            for (const std::string& w : chart_text_words(l.lyrics)) folded += (folded.empty() ? "" : " ") + w;
            if (folded.empty()) continue;
            // The size is read before the insertion, so new lines get 0, 1, 2 and so on; a known
            // line keeps its id.
            lines.push_back(ids.try_emplace(folded, static_cast<std::uint32_t>(ids.size())).first->second);
        }
        // Pushed even when empty, so that list i belongs to block i.
        out.push_back(std::move(lines));
    }
    return out;
}

}  // namespace tavrilen::library::testing
