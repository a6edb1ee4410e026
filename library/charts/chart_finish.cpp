// Stage 2 of the chart parser: title area, content groups, kinds and bar counts.
#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_map>

#include "library/charts/chart_blocks.h"
#include "library/charts/chart_words.h"
#include "library/charts/content_groups.h"
#include "library/song/text_trim.h"

namespace tavrilen::library {

namespace {

struct Work {
    RawBlock raw;
    std::optional<std::string_view> own_kind;  // the kind the block's own name names
    FoldedLines folded;                        // ids of its folded lyric lines, in order
    std::optional<std::string_view> kind;
    BlockKey group = 0;
    bool lyrics() const { return !folded.empty(); }
};

bool has_chords(const RawBlock& b)
{
    return std::any_of(b.lines.begin(), b.lines.end(), [](const ChartLine& l) { return !is_blank(l.chords); });
}

/** Drops the blocks without chords above the first named section, when the chart has chords.  */
void drop_title_area(std::vector<Work>& blocks)
{
    const bool chords = std::any_of(blocks.begin(), blocks.end(), [](const Work& w) { return has_chords(w.raw); });
    const auto first = std::find_if(blocks.begin(), blocks.end(), [](const Work& w) { return w.own_kind.has_value(); });
    if (!chords || first == blocks.end()) return;
    const auto kept = std::remove_if(blocks.begin(), first, [](const Work& w) { return !has_chords(w.raw); });
    blocks.erase(kept, first);
}

void inherit_kinds(std::vector<Work>& blocks)
{
    std::unordered_map<BlockKey, std::string_view> named_kind;
    for (const Work& b : blocks) {
        if (b.own_kind) named_kind.try_emplace(b.group, *b.own_kind);
    }
    for (Work& b : blocks) {
        if (b.kind) continue;
        if (auto it = named_kind.find(b.group); it != named_kind.end()) b.kind = it->second;
    }
}

void fill_named_kinds(std::vector<Work>& blocks)
{
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        Work& b = blocks[i];
        if (b.kind) continue;
        if (i == 0) {
            b.kind = b.lyrics() ? kSectionKinds[1] : kSectionKinds[0];
        } else if (!b.lyrics() && blocks[i - 1].lyrics()) {
            b.kind = kSectionKinds[5];
        } else {
            b.kind = blocks[i - 1].kind;
        }
    }
}

/** Kinds for a chart that names no section: the group sung most often is the chorus, a group
    that always runs into it the pre-chorus, a group sung once after the second chorus the
    bridge, other sung blocks verses.  */
void guess_song_form(std::vector<Work>& blocks)
{
    std::unordered_map<BlockKey, std::size_t> count;
    std::unordered_map<BlockKey, std::size_t> first_lines;
    for (const Work& b : blocks) {
        if (!b.lyrics()) continue;
        if (++count[b.group] == 1) first_lines[b.group] = b.folded.size();
    }
    std::optional<BlockKey> chorus;
    std::size_t best = 1;
    for (const Work& b : blocks) {  // chart order keeps the choice stable among full ties
        if (!b.lyrics()) continue;
        const std::size_t c = count[b.group];
        if (c < 2) continue;
        if (!chorus || c > best || (c == best && first_lines[b.group] > first_lines[*chorus])) {
            chorus = b.group;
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
    std::unordered_map<BlockKey, std::size_t> into_chorus;  // k with k in the group, k + 1 a chorus
    if (chorus) {
        for (std::size_t k = 0; k + 1 < blocks.size(); ++k) {
            if (blocks[k + 1].group == *chorus) ++into_chorus[blocks[k].group];
        }
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        Work& b = blocks[i];
        if (!b.lyrics()) {
            b.kind = i == 0 ? kSectionKinds[0] : i + 1 == blocks.size() ? kSectionKinds[6] : kSectionKinds[5];
            continue;
        }
        if (chorus && b.group == *chorus) {
            b.kind = kSectionKinds[3];
            continue;
        }
        const std::size_t c = count[b.group];
        const std::size_t s = into_chorus.contains(b.group) ? into_chorus[b.group] : 0;
        if (c >= 2 && s == c) {
            b.kind = kSectionKinds[2];
        } else if (c == 1 && second_chorus && i > *second_chorus) {
            b.kind = kSectionKinds[4];
        } else {
            b.kind = kSectionKinds[1];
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

}  // namespace

Chart finish_chart(std::optional<std::string> key, std::vector<RawBlock> raw)
{
    Chart chart;
    chart.key = std::move(key);
    if (raw.empty()) return chart;

    std::vector<Work> blocks;
    blocks.reserve(raw.size());
    for (RawBlock& r : raw) {
        Work w;
        if (r.name) w.own_kind = section_kind_from_header(*r.name);
        w.raw = std::move(r);
        blocks.push_back(std::move(w));
    }
    drop_title_area(blocks);

    std::unordered_map<std::string, std::uint32_t> line_ids;                  // folded line -> id
    std::unordered_map<std::string, std::optional<std::uint32_t>> by_lyrics;  // each lyric text folded once
    std::vector<FoldedLines> folded_blocks;
    folded_blocks.reserve(blocks.size());
    for (Work& b : blocks) {
        for (const ChartLine& l : b.raw.lines) {
            const auto [known, fresh] = by_lyrics.try_emplace(l.lyrics);
            if (fresh) {
                std::string folded;
                for (const std::string& w : chart_text_words(l.lyrics)) {
                    if (!folded.empty()) folded += ' ';
                    folded += w;
                }
                const auto id = static_cast<std::uint32_t>(line_ids.size());
                if (!folded.empty()) known->second = line_ids.try_emplace(std::move(folded), id).first->second;
            }
            if (known->second) b.folded.push_back(*known->second);
        }
        folded_blocks.push_back(b.folded);
    }
    const std::vector<BlockKey> groups = content_groups(folded_blocks, line_ids.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i].group = groups[i];

    for (Work& b : blocks) b.kind = b.own_kind;
    inherit_kinds(blocks);
    chart.named = std::any_of(blocks.begin(), blocks.end(), [](const Work& w) { return w.own_kind.has_value(); });
    if (chart.named) {
        fill_named_kinds(blocks);
    } else {
        guess_song_form(blocks);
    }

    chart.blocks.reserve(blocks.size());
    for (Work& b : blocks) {
        ChartBlock out;
        out.kind = std::string(b.kind.value_or(kSectionKinds[1]));
        if (b.raw.name) {
            out.bars = header_bars(*b.raw.name);
            out.name = std::move(*b.raw.name);
        } else {
            out.name = out.kind;
        }
        out.lines = std::move(b.raw.lines);
        out.group = b.group;
        chart.blocks.push_back(std::move(out));
    }
    return chart;
}

}  // namespace tavrilen::library
