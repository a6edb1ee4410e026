/*
 * Places the chart's word tables on the song's bars, starting from the runs of matched words. Each
 * run first gives a provisional anchor, and the anchors are spaced and adjusted among themselves
 * before any span is laid. Spans are then appended in table order, with unheard tables fitted
 * around the anchors, because a length estimate is handed the spans laid so far. Corrections that
 * compare neighbouring spans follow, and evening out repeats comes last.
 */
#include "library/charts/block_spans.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "library/charts/chart_trace.h"
#include "library/charts/repeat_lengths.h"
#include "platform/saturate.h"

namespace tavrilen::library {

namespace {

// Bars are unsigned, so a plain difference below zero would wrap to a huge bar number; sub0(3, 5)
// is 0.
std::uint64_t sub0(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// A provisional span that keeps the index of its run, since later passes go back to the run's
// first word and position.
struct Anchor {
    BlockSpan span;
    std::size_t run = 0;
};

void trace(const std::string& line)
{
    if (trace_enabled(kDebugChart)) write_trace(line);
}

bool any_word_in_bars(const BarWords& words, std::uint64_t from, std::uint64_t to)
{
    for (std::uint64_t b = from; b < to && b < words.size(); ++b)
        if (!words[b].empty()) return true;
    return false;
}

// Looser than any_word_in_bars: bars whose words all fail word_has_letter still count as empty
// here.
bool any_lettered_word_in_bars(const BarWords& words, std::uint64_t from, std::uint64_t to)
{
    for (std::uint64_t b = from; b < to && b < words.size(); ++b)
        for (const std::string& w : words[b])
            if (word_has_letter(w)) return true;
    return false;
}

/** The chart block before table t's block is an "Instrumental" without lyric words. */
bool after_written_instrumental(const Chart& chart, const BlockWords& t)
{
    // The first chart block has nothing before it, and t.block - 1 would wrap.
    if (t.block == 0) return false;
    const ChartBlock& before = chart.blocks[t.block - 1];
    return before.kind == "Instrumental" && !block_has_lyric_words(before);
}

// Both arguments are table indexes, as in BlockSpan::block, whereas BlockWords::block indexes
// chart.blocks.
bool same_content(const Chart& chart, const std::vector<BlockWords>& tables, std::uint64_t a, std::uint64_t b)
{
    return content_key(chart.blocks, tables, a) == content_key(chart.blocks, tables, b);
}

}  // namespace

std::uint64_t long_words_in_bars(const BarWords& words, std::uint64_t from, std::uint64_t to)
{
    std::uint64_t count = 0;
    for (std::uint64_t b = from; b < to && b < words.size(); ++b)
        for (const std::string& w : words[b]) count += char_count(w) > 2 ? 1 : 0;
    return count;
}

std::uint64_t voiced_in_bars(const VoicedBars& voiced, std::uint64_t from, std::uint64_t to)
{
    std::uint64_t count = 0;
    for (std::uint64_t b = from; b < to && b < voiced.size(); ++b) count += voiced[b] ? 1 : 0;
    return count;
}

float default_bar_ratio(const std::vector<BlockWords>& tables, const std::vector<HeardWord>& heard,
                        const std::vector<LyricRun>& runs)
{
    std::vector<float> ratios = collect_bar_ratios(tables, heard, runs);
    if (ratios.empty()) return 2.0F;
    std::sort(ratios.begin(), ratios.end());
    // With an even count this takes the higher middle value, so the result is a measured ratio and
    // not an average: 1.5, 2, 2.5, 3 gives 2.5.
    return ratios[ratios.size() / 2];
}

BlockLayout lay_block_spans(const AlignInputs& in)
{
    BlockLayout out;
    out.default_ratio = default_bar_ratio(in.tables, in.heard, in.runs);
    const RatioSource src{in.chart, in.tables, in.heard, in.runs, out.default_ratio};
    auto bar = [&](std::uint64_t w) { return in.heard[w].bar; };

    // Anchors, one per merged run.
    std::vector<Anchor> anchors;
    // The first bar after the previous run's last matched word; no later start may be estimated
    // before it.
    std::uint64_t lower = 0;
    for (std::size_t ri = 0; ri < in.runs.size(); ++ri) {
        const LyricRun& run = in.runs[ri];
        const BlockWords& t = in.tables[run.block];
        const float r = block_bar_ratio(src, run.block);
        const std::uint64_t w = bar(run.first_word);
        const std::uint64_t line = t.word_line[run.first_pos];
        const float place = t.word_place[run.first_pos];
        std::uint64_t start = std::max(lower, sub0(w, rounded_bars(r * static_cast<float>(line))));
        while (start < w && start < in.voiced.size() && !in.voiced[start]) ++start;
        // Lines count from zero, so this applies when the run begins on the third line or later.
        // Wordless bars are then passed over, because they may belong to the written instrumental.
        if (line > 1 && after_written_instrumental(in.chart, t))
            while (start < w && words_in_bar(in.bar_words, start).empty()) ++start;
        // The word's fractional place within its line, in whole bars: half a line at 2 bars a line
        // is 1.
        const std::uint64_t back =
            platform::saturate_cast<std::uint64_t>(std::floor(r * (place - static_cast<float>(line))));
        // Once a step is refused, start stays the same and the remaining steps are refused too.
        // The test against lower also keeps start - 1 from wrapping at bar 0.
        for (std::uint64_t k = 0; k < back; ++k)
            if (start > lower && is_voiced(in.voiced, start - 1)) --start;
        anchors.push_back({{start, run.block, run_end_bar(src, run, start)}, ri});
        lower = bar(run.last_matched) + 1;
    }

    // Spacing: at least four bars between anchor starts.
    for (std::size_t i = 1; i < anchors.size(); ++i)
        anchors[i].span.start_bar = std::max(anchors[i].span.start_bar, anchors[i - 1].span.start_bar + 4);

    // A start one bar after its first word, between two odd gaps, moves onto that word's bar.
    for (std::size_t i = 1; i + 1 < anchors.size(); ++i) {
        BlockSpan& cur = anchors[i].span;
        BlockSpan& prev = anchors[i - 1].span;
        const LyricRun& run = in.runs[anchors[i].run];
        const std::uint64_t w = bar(run.first_word);
        const std::uint64_t next = anchors[i + 1].span.start_bar;
        // The third test keeps the four-bar spacing after the move. For starts 8, 17, 24 and a
        // first word in bar 16, the gaps 9 and 7 become 8 and 8.
        if (cur.start_bar == w + 1 && run.first_pos == 0 && w >= prev.start_bar + 4 &&
            (cur.start_bar - prev.start_bar) % 2 == 1 && sub0(next, cur.start_bar) % 2 == 1) {
            trace(fmt::format("    compassos pares: a parte {} comeca no compasso da primeira palavra, {}, nao em {}\n",
                              run.block, w, cur.start_bar));
            cur.start_bar = w;
            cur.end_bar = run_end_bar(src, run, w);
            prev.end_bar = std::min(prev.end_bar, std::max(prev.start_bar + 4, w));
        }
    }
    // Taken after the anchor passes but before spans are laid, so later moves of a span don't
    // change these bars.
    for (const Anchor& a : anchors)
        if (in.runs[a.run].first_pos == 0) out.first_word_starts.push_back(a.span.start_bar);

    // Spans: unheard tables before each anchor, then the anchor.
    std::vector<BlockSpan>& S = out.spans;
    // Spans and flags grow together, so one index serves both lists.
    auto add = [&](BlockSpan s, bool anchored) {
        S.push_back(s);
        out.anchored.push_back(anchored ? 1 : 0);
    };
    // The first table not yet covered by a run or passed over; tables from g up to an anchor's
    // table are the unheard ones.
    std::uint64_t g = 0;
    for (std::size_t ai = 0; ai < anchors.size(); ++ai) {
        const LyricRun& run = in.runs[anchors[ai].run];
        std::uint64_t s = anchors[ai].span.start_bar;
        std::uint64_t e = anchors[ai].span.end_bar;
        const std::uint64_t b = anchors[ai].span.block;
        if (g < b) {
            std::uint64_t pos = 0;
            // Before the first anchor the estimates are counted back from it: lengths 8 and 8
            // before bar 20 start at bar 4. Between anchors, laying starts at the previous span's
            // end instead, at least four bars after its start.
            if (ai == 0) {
                std::uint64_t sum = 0;
                for (std::uint64_t k = g; k < b; ++k) sum += block_bar_length(src, k, S, S.size());
                pos = sub0(s, sum);
            } else if (!S.empty()) {
                pos = std::max(S.back().start_bar + 4, std::min(S.back().end_bar, s));
            }
            for (std::uint64_t k = g; k < b; ++k) {
                const std::uint64_t L = block_bar_length(src, k, S, S.size());
                std::uint64_t len = 0;
                if (k + 1 < b) {
                    len = std::min(L, sub0(s, pos));
                } else {
                    const std::uint64_t x = pos + L;
                    const bool has_twin = std::any_of(S.begin(), S.end(), [&](const BlockSpan& sp) {
                        return same_content(in.chart, in.tables, sp.block, k);
                    });
                    // The anchor gives way to the estimate when they differ by one bar, the run
                    // began inside its block, its first word lies at least three bars after x, and
                    // an earlier span has the same content as table k.
                    if ((x > s ? x - s : s - x) == 1 && run.first_pos != 0 && bar(run.first_word) + 1 >= x + 4 &&
                        has_twin) {
                        trace(fmt::format("    bloco do mesmo tamanho: a parte {} comeca em {}, nao em {}\n", b, x, s));
                        s = x;
                        e = run_end_bar(src, run, x);
                    }
                    // The last unheard table normally stretches to the anchor. More than five long
                    // words in the leftover bars suggest other singing there, so it keeps its
                    // estimate: from bar 8 with length 8 and the anchor at 20, five words give 12
                    // bars, six give 8.
                    if (x < s)
                        len = long_words_in_bars(in.bar_words, x, s) > 5 ? std::min(L, s - pos) : s - pos;
                    else
                        len = sub0(s, pos);
                }
                // With under four bars left before the anchor the table gets no span, and pos
                // stays where it is.
                if (s >= pos + 4) {
                    add({pos, k, std::min(pos + len, s)}, false);
                    pos = std::min(pos + len, s);
                }
            }
        } else if (!S.empty()) {
            const BlockWords& t = in.tables[b];
            const std::uint64_t p = S.back().end_bar;
            const float rb = block_bar_ratio(src, b);
            // Where the second writing of the words would begin if the block started right at p: p
            // = 4, repeat_line 2 and 2 bars a line give bar 8. It can fall on either side of s,
            // hence the signed difference.
            const auto expected = static_cast<std::int64_t>(p + rounded_bars(rb * static_cast<float>(t.repeat_line)));
            const std::int64_t off = expected - static_cast<std::int64_t>(s);
            // The start moves back if it lies within five bars of that point and the gap has no
            // lettered word and is at least half voiced. Doubling the count avoids rounding: a gap
            // of 5 bars needs 3 voiced.
            if (t.repeats && !after_written_instrumental(in.chart, t) && p < s && off > -6 && off < 6 &&
                !any_lettered_word_in_bars(in.bar_words, p, s) && 2 * voiced_in_bars(in.voiced, p, s) >= s - p) {
                trace(fmt::format("    a voz pegou a segunda metade: a parte {} comeca em {}, nao em {}\n", b, p, s));
                s = p;
                e = p + std::max<std::uint64_t>(block_bar_length(src, b, S, S.size()), 4);
            }
        }
        add({s, b, std::max(s + 4, e)}, true);
        // A merged run can cover several tables, so g jumps past its last one and never moves
        // back.
        g = std::max(run.last_block + 1, g);
    }

    // Trailing tables, while their bars are at least half voiced.
    if (!S.empty()) {
        std::uint64_t pos = S.back().end_bar;
        for (std::uint64_t k = g; k < in.tables.size(); ++k) {
            const std::uint64_t len = std::min(block_bar_length(src, k, S, S.size()), sub0(in.n, pos));
            // A table that fails is skipped without advancing pos, so the next one is tried at the
            // same bar.
            if (len > 3 && 2 * voiced_in_bars(in.voiced, pos, pos + len) >= len) {
                add({pos, k, pos + len}, false);
                pos += len;
            }
        }
    }

    // A span after a block of known length starts that length after it when nothing was heard
    // in between.
    for (std::size_t i = 2; i < S.size(); ++i) {
        const BlockSpan& p = S[i - 1];
        for (std::size_t j = 0; j + 2 <= i; ++j) {
            // Looks for the first earlier pair of neighbouring anchored spans whose first block
            // matches the one before span i; the distance between their starts is the known
            // length.
            if (!(out.anchored[j] && out.anchored[j + 1] && same_content(in.chart, in.tables, S[j].block, p.block)))
                continue;
            const std::uint64_t L = sub0(S[j + 1].start_bar, S[j].start_bar);
            const std::uint64_t x = S[i - 1].start_bar + L;
            // Moves of one or two bars are not made. With L = 8 and the previous start at 16, x is
            // 24, so a start at 28 moves there if bars 24 to 27 hold no words.
            if (x + 2 < S[i].start_bar && !any_word_in_bars(in.bar_words, x, S[i].start_bar)) {
                trace(fmt::format("    bloco conhecido: a parte depois do compasso {} comeca em {} ({} compassos), nao em {}\n",
                                  S[i - 1].start_bar, x, L, S[i].start_bar));
                S[i].start_bar = x;
                S[i - 1].end_bar = std::min(S[i - 1].end_bar, x);
            }
            // The first matching pair decides, even when it leads to no move.
            break;
        }
    }

    equalize_repeat_lengths(S, S.size(), in.chart.blocks, in.tables);
    return out;
}

}  // namespace tavrilen::library
