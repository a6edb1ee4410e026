// Stage 2 of the chart parser: title area, content groups, kinds and bar counts.
//
// What is worked out per block sits in a small record beside the blocks (a kind is an index into
// kSectionKinds) and per group in vectors (groups are numbered densely from 0), so that a chart
// of many short blocks costs little more than the blocks themselves.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "library/charts/chart_blocks.h"
#include "library/charts/chart_words.h"
#include "library/charts/content_groups.h"
#include "library/song/text_trim.h"

namespace tavrilen::library {

namespace {

using KindIndex = std::int8_t;  // into kSectionKinds; kNoKind for none
constexpr KindIndex kNoKind = -1;

struct Work {
    KindIndex own_kind = kNoKind;  // the kind the block's own name names
    KindIndex kind = kNoKind;
    bool named = false;            // the block has a header
    std::uint32_t lines = 0;       // its folded lyric lines (repeats counted)
    bool lyrics() const { return lines > 0; }
};

KindIndex index_of(std::optional<std::string_view> kind)
{
    if (!kind) return kNoKind;
    const auto at = std::find(kSectionKinds.begin(), kSectionKinds.end(), *kind);
    return at == kSectionKinds.end() ? kNoKind : static_cast<KindIndex>(at - kSectionKinds.begin());
}

bool has_chords(const ChartBlock& b)
{
    return std::any_of(b.lines.begin(), b.lines.end(), [](const ChartLine& l) { return !is_blank(l.chords); });
}

/** Drops the blocks without chords above the first named section, when the chart has chords.  */
void drop_title_area(std::deque<ChartBlock>& blocks, std::vector<Work>& work)
{
    const bool chords = std::any_of(blocks.begin(), blocks.end(), has_chords);
    const auto first = static_cast<std::size_t>(
        std::find_if(work.begin(), work.end(), [](const Work& w) { return w.own_kind != kNoKind; }) - work.begin());
    if (!chords || first == work.size()) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < first; ++i) {
        if (!has_chords(blocks[i])) continue;
        if (kept != i) {
            blocks[kept] = std::move(blocks[i]);
            work[kept] = work[i];
        }
        ++kept;
    }
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(kept), blocks.begin() + static_cast<std::ptrdiff_t>(first));
    work.erase(work.begin() + static_cast<std::ptrdiff_t>(kept), work.begin() + static_cast<std::ptrdiff_t>(first));
}

void inherit_kinds(const std::deque<ChartBlock>& blocks, std::vector<Work>& work, std::size_t group_count)
{
    std::vector<KindIndex> named_kind(group_count, kNoKind);  // the first own kind in each group
    for (std::size_t i = 0; i < work.size(); ++i) {
        KindIndex& k = named_kind[blocks[i].group];
        if (k == kNoKind) k = work[i].own_kind;
    }
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (work[i].kind == kNoKind) work[i].kind = named_kind[blocks[i].group];
    }
}

void fill_named_kinds(std::vector<Work>& work)
{
    for (std::size_t i = 0; i < work.size(); ++i) {
        Work& b = work[i];
        if (b.kind != kNoKind) continue;
        if (i == 0) {
            b.kind = b.lyrics() ? 1 : 0;
        } else if (!b.lyrics() && work[i - 1].lyrics()) {
            b.kind = 5;
        } else {
            b.kind = work[i - 1].kind;
        }
    }
}

/** Kinds for a chart that names no section: the group sung most often is the chorus, a group
    that always runs into it the pre-chorus, a group sung once after the second chorus the
    bridge, other sung blocks verses.  */
void guess_song_form(const std::deque<ChartBlock>& blocks, std::vector<Work>& work, std::size_t group_count)
{
    std::vector<std::size_t> count(group_count, 0);
    std::vector<std::size_t> first_lines(group_count, 0);
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (!work[i].lyrics()) continue;
        if (++count[blocks[i].group] == 1) first_lines[blocks[i].group] = work[i].lines;
    }
    std::optional<BlockKey> chorus;
    std::size_t best = 1;
    for (std::size_t i = 0; i < work.size(); ++i) {  // chart order keeps the choice stable among full ties
        if (!work[i].lyrics()) continue;
        const BlockKey g = blocks[i].group;
        const std::size_t c = count[g];
        if (c < 2) continue;
        if (!chorus || c > best || (c == best && first_lines[g] > first_lines[*chorus])) {
            chorus = g;
            best = c;
        }
    }
    std::optional<std::size_t> second_chorus;
    if (chorus) {
        int seen = 0;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].group == *chorus && ++seen == 2) {
                second_chorus = i;
                break;
            }
        }
    }
    std::vector<std::size_t> into_chorus(group_count, 0);  // k with k in the group, k + 1 a chorus
    if (chorus) {
        for (std::size_t k = 0; k + 1 < blocks.size(); ++k) {
            if (blocks[k + 1].group == *chorus) ++into_chorus[blocks[k].group];
        }
    }
    for (std::size_t i = 0; i < work.size(); ++i) {
        Work& b = work[i];
        const BlockKey g = blocks[i].group;
        if (!b.lyrics()) {
            b.kind = i == 0 ? 0 : i + 1 == work.size() ? 6 : 5;
            continue;
        }
        if (chorus && g == *chorus) {
            b.kind = 3;
            continue;
        }
        const std::size_t c = count[g];
        if (c >= 2 && into_chorus[g] == c) {
            b.kind = 2;
        } else if (c == 1 && second_chorus && i > *second_chorus) {
            b.kind = 4;
        } else {
            b.kind = 1;
        }
    }
}

/** The number written before the first word "compasso..." of a header, when it is one.  */
std::optional<std::uint32_t> header_bars(std::string_view name)
{
    const std::vector<std::string> words = chart_text_words(name);
    for (std::size_t p = 1; p < words.size(); ++p) {
        if (words[p].size() < 8 || !words[p].starts_with("compasso")) continue;
        const std::string& n = words[p - 1];
        if (n.empty() || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), value);
        if (ec != std::errc{} || end != n.data() + n.size()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

/** Each block's folded lyric lines as ids (into `work` as their count) and the blocks' content
    groups (into the blocks); the number of groups.  */
std::size_t group_blocks(std::deque<ChartBlock>& blocks, std::vector<Work>& work)
{
    std::unordered_map<std::string, std::uint32_t> line_ids;                  // folded line -> id
    std::unordered_map<std::string, std::optional<std::uint32_t>> by_lyrics;  // each lyric text folded once
    std::vector<FoldedLines> folded(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        for (const ChartLine& l : blocks[i].lines) {
            const auto [known, fresh] = by_lyrics.try_emplace(l.lyrics);
            if (fresh) {
                std::string text;
                for (const std::string& w : chart_text_words(l.lyrics)) {
                    if (!text.empty()) text += ' ';
                    text += w;
                }
                const auto id = static_cast<std::uint32_t>(line_ids.size());
                if (!text.empty()) known->second = line_ids.try_emplace(std::move(text), id).first->second;
            }
            if (known->second) folded[i].push_back(*known->second);
        }
        work[i].lines = static_cast<std::uint32_t>(folded[i].size());
    }
    by_lyrics = {};
    const std::vector<BlockKey> groups = content_groups(folded, line_ids.size());
    std::size_t group_count = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        blocks[i].group = groups[i];
        group_count = std::max<std::size_t>(group_count, groups[i] + 1);
    }
    return group_count;
}

}  // namespace

Chart finish_chart(ReadBlocks read)
{
    Chart chart;
    chart.key = std::move(read.key);
    std::deque<ChartBlock>& blocks = read.blocks;
    if (blocks.empty()) return chart;

    std::vector<Work> work(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        work[i].named = read.named[i];
        if (work[i].named) work[i].own_kind = index_of(section_kind_from_header(blocks[i].name));
    }
    read.named = {};
    drop_title_area(blocks, work);

    const std::size_t group_count = group_blocks(blocks, work);
    for (Work& b : work) b.kind = b.own_kind;
    inherit_kinds(blocks, work, group_count);
    chart.named = std::any_of(work.begin(), work.end(), [](const Work& w) { return w.own_kind != kNoKind; });
    if (chart.named) {
        fill_named_kinds(work);
    } else {
        guess_song_form(blocks, work, group_count);
    }

    // One block at a time out of the deque into the chart's exact room.
    chart.blocks.reserve(blocks.size());
    for (const Work& w : work) {
        ChartBlock b = std::move(blocks.front());
        blocks.pop_front();
        b.kind = std::string(kSectionKinds[static_cast<std::size_t>(w.kind == kNoKind ? 1 : w.kind)]);
        if (w.named) {
            b.bars = header_bars(b.name);
        } else {
            b.name = b.kind;
        }
        chart.blocks.push_back(std::move(b));
    }
    return chart;
}

}  // namespace tavrilen::library
