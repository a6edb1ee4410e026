#include "library/charts/content_groups.h"

#include <algorithm>
#include <optional>
#include <queue>
#include <unordered_map>

namespace tavrilen::library {

namespace {

/** m of a block's lines found in the other block; a and b the two blocks' line counts.  */
bool agrees(std::size_t m, std::size_t a, std::size_t b)
{
    return static_cast<float>(m) >= 0.7F * static_cast<float>(std::max(a, b));
}

struct LineCount {
    std::uint32_t id = 0;
    std::uint32_t count = 0;  // how often the block holds the line
};

/** A distinct content: the first block holding it, its line count and its distinct lines.  */
struct Content {
    std::size_t block = 0;
    std::size_t size = 0;
    std::vector<std::uint32_t> lines;
};

struct LinesHash {
    std::size_t operator()(const std::vector<std::uint32_t>& ids) const noexcept
    {
        std::uint64_t h = 0xcbf29ce484222325ULL;
        for (std::uint32_t id : ids) h = (h ^ id) * 0x100000001b3ULL;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

class Grouper {
public:
    explicit Grouper(std::size_t line_count) : holders_(line_count), weight_(line_count, 0) {}

    /** The content index of the first earlier content that agrees with a new block of `size`
        lines counted in `lines`.  */
    std::optional<std::size_t> first_agreeing(std::vector<LineCount>& lines, std::size_t size)
    {
        std::size_t need = size * 7 / 10;
        need = need > 0 ? need - 1 : 0;
        while (!agrees(need, size, 0)) ++need;
        const std::size_t slack = size - need;  // line weight another block may lack

        // The rarest lines first, until lacking all of them would cost more than the slack.
        std::sort(lines.begin(), lines.end(), [&](const LineCount& a, const LineCount& b) {
            return holders_[a.id].size() < holders_[b.id].size();
        });
        std::size_t taken = 0;
        std::size_t weight = 0;
        while (taken < lines.size() && weight <= slack) weight += lines[taken++].count;

        struct Cursor {
            std::size_t content;
            std::uint32_t line;
            std::size_t at;
            bool operator>(const Cursor& o) const { return content > o.content; }
        };
        std::priority_queue<Cursor, std::vector<Cursor>, std::greater<>> next;
        for (std::size_t k = 0; k < taken; ++k) {
            const std::vector<std::size_t>& list = holders_[lines[k].id];
            if (!list.empty()) next.push({list.front(), lines[k].id, 0});
        }
        for (const LineCount& l : lines) weight_[l.id] = l.count;
        std::optional<std::size_t> found;
        std::optional<std::size_t> last;
        while (!next.empty() && !found) {
            const Cursor c = next.top();
            next.pop();
            const std::vector<std::size_t>& list = holders_[c.line];
            if (c.at + 1 < list.size()) next.push({list[c.at + 1], c.line, c.at + 1});
            if (last == c.content) continue;
            last = c.content;
            const Content& other = contents_[c.content];
            if (!agrees(size, size, other.size)) continue;  // too large even if it held every line
            std::size_t m = 0;
            for (std::uint32_t id : other.lines) m += weight_[id];
            if (agrees(m, size, other.size)) found = c.content;
        }
        for (const LineCount& l : lines) weight_[l.id] = 0;
        return found;
    }

    /** Records a new content for later blocks.  */
    void add(std::size_t block, std::size_t size, const std::vector<LineCount>& lines)
    {
        Content c{block, size, {}};
        c.lines.reserve(lines.size());
        for (const LineCount& l : lines) {
            c.lines.push_back(l.id);
            holders_[l.id].push_back(contents_.size());
        }
        contents_.push_back(std::move(c));
    }

    [[nodiscard]] const Content& content(std::size_t index) const { return contents_[index]; }
    [[nodiscard]] std::size_t count() const { return contents_.size(); }

private:
    std::vector<Content> contents_;
    std::vector<std::vector<std::size_t>> holders_;  // per line: the contents holding it, in order
    std::vector<std::uint32_t> weight_;              // per line: its count in the block searched for
};

}  // namespace

std::vector<BlockKey> content_groups(std::span<const FoldedLines> blocks, std::size_t line_count)
{
    std::vector<BlockKey> groups(blocks.size(), 0);
    Grouper grouper(line_count);
    std::unordered_map<std::vector<std::uint32_t>, std::size_t, LinesHash> content_of;  // sorted lines
    BlockKey next = 0;
    std::vector<LineCount> lines;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].empty()) {
            groups[i] = next++;
            continue;
        }
        std::vector<std::uint32_t> sorted = blocks[i];
        std::sort(sorted.begin(), sorted.end());
        const auto [at, fresh] = content_of.try_emplace(std::move(sorted), grouper.count());
        if (!fresh) {
            groups[i] = groups[grouper.content(at->second).block];
            continue;
        }
        lines.clear();
        for (std::uint32_t id : at->first) {
            if (!lines.empty() && lines.back().id == id) {
                ++lines.back().count;
            } else {
                lines.push_back({id, 1});
            }
        }
        const std::optional<std::size_t> match = grouper.first_agreeing(lines, blocks[i].size());
        groups[i] = match ? groups[grouper.content(*match).block] : next++;
        grouper.add(i, blocks[i].size(), lines);
    }
    return groups;
}

}  // namespace tavrilen::library
