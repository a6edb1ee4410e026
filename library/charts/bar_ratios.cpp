/*
 * Estimates how long lyric blocks last in bars. anchor_bar_ratio measures bars per line on a
 * single run, and block_bar_ratio combines the accepted measurements of the runs whose table has
 * the same content. run_end_bar and block_bar_length turn that ratio into bar positions and
 * lengths, while the span functions take lengths from blocks already placed. Content is compared
 * through ContentKey, so repeats of a block share their measurements.
 */
#include "library/charts/bar_ratios.h"

#include <algorithm>
#include <cmath>

#include "platform/saturate.h"

namespace tavrilen::library {

ContentKey content_key(const std::vector<ChartBlock>& blocks, const std::vector<BlockWords>& tables, std::uint64_t t)
{
    // Two index spaces meet here: t selects a table, and the table's own block field selects the
    // chart block.
    return {blocks[tables[t].block].group, tables[t].lines};
}

std::uint64_t snap_bar_count(std::uint64_t c) noexcept
{
    // Without the guard the largest count would wrap to 0 and come out as 4.
    const std::uint64_t up = c == UINT64_MAX ? c : c + 1;
    return std::max<std::uint64_t>(up / 4 * 4, 4);
}

std::uint64_t rounded_bars(float x) noexcept
{
    return platform::saturate_cast<std::uint64_t>(std::round(x));
}

RunRatio anchor_bar_ratio(const std::vector<BlockWords>& tables, const std::vector<HeardWord>& heard,
                          const LyricRun& run)
{
    // Lines are counted within one table, so a run that crosses blocks or has merges gives no
    // measurement.
    if (run.block != run.last_block || run.merged != 0) return {};
    const auto v = static_cast<float>(tables[run.block].word_line[run.first_pos]);
    const auto h = static_cast<float>(tables[run.last_block].word_line[run.last_pos]);
    const float w = (h - v) + 0.5F;
    if (!(w >= 1.5F)) return {};
    const std::uint64_t last = heard[run.last_matched].bar;
    const std::uint64_t first = heard[run.first_word].bar;
    // Bars are unsigned, so a run going backwards would wrap to a huge difference.
    if (last < first) return {};
    const float ratio = static_cast<float>(last - first) / w;
    return {ratio >= 0.75F && ratio <= 8.0F, ratio};
}

std::vector<float> collect_bar_ratios(const std::vector<BlockWords>& tables, const std::vector<HeardWord>& heard,
                                      const std::vector<LyricRun>& runs)
{
    std::vector<float> out;
    for (const LyricRun& r : runs)
        if (RunRatio rr = anchor_bar_ratio(tables, heard, r); rr.accepted) out.push_back(rr.ratio);
    return out;
}

std::optional<float> next_same_content_ratio(const RatioSource& src, RunCursor& cursor, std::uint64_t target)
{
    const ContentKey want = content_key(src.chart.blocks, src.tables, target);
    while (cursor.next < src.runs.size()) {
        // The cursor moves before the run is judged, so the next call resumes after this one
        // whether it was returned or skipped.
        const LyricRun& r = src.runs[cursor.next++];
        if (content_key(src.chart.blocks, src.tables, r.block) != want) continue;
        if (RunRatio rr = anchor_bar_ratio(src.tables, src.heard, r); rr.accepted) return rr.ratio;
    }
    return std::nullopt;
}

float block_bar_ratio(const RatioSource& src, std::uint64_t t)
{
    std::vector<float> ratios;
    RunCursor cursor;
    while (auto r = next_same_content_ratio(src, cursor, t)) ratios.push_back(*r);
    if (ratios.empty()) return src.default_ratio;
    if (ratios.size() <= 3) {
        float sum = 0.0F;
        for (float r : ratios) sum += r;
        return sum / static_cast<float>(ratios.size());
    }
    std::sort(ratios.begin(), ratios.end());
    // With 1.5, 2, 2.5 and 6 this picks index 2, which is 2.5; the stray 6 does not pull it up as
    // it would a mean.
    return ratios[ratios.size() / 2];
}

std::uint64_t run_end_bar(const RatioSource& src, const LyricRun& run, std::uint64_t start)
{
    const float r = block_bar_ratio(src, run.block);
    const std::uint64_t hb = src.heard[run.last_matched].bar;
    const BlockWords& last = src.tables[run.last_block];
    const std::uint64_t line_end = last.word_line[run.last_pos] + 1;
    const std::uint64_t L = last.lines;
    if (run.block == run.last_block) {
        if (line_end >= L) {
            // The run reached the last line, so the end follows the last heard bar plus half a
            // line. With r = 2, hb = 13 and start = 0, x is 15, which snaps to 16.
            const float x = (r * 0.5F + static_cast<float>(hb + 1)) - static_cast<float>(start);
            const std::uint64_t c = std::max<std::uint64_t>(rounded_bars(x), 1);
            return start + snap_bar_count(c);
        }
        const std::uint64_t c = std::max<std::uint64_t>(rounded_bars(r * static_cast<float>(L)), 1);
        // The run stopped early, so the length comes from all lines: r = 2 and 8 lines give 16
        // bars. The maximum keeps the last matched word's bar inside the span.
        return std::max(start + snap_bar_count(c), hb + 1);
    }
    // For a run ending in another block, the unheard lines of that block are added without
    // snapping: hb = 20, two lines left and r2 = 2 give 25. The comparison keeps the unsigned
    // subtraction from wrapping.
    const std::uint64_t rest = L > line_end ? L - line_end : 0;
    const float r2 = block_bar_ratio(src, run.last_block);
    return hb + rounded_bars(r2 * static_cast<float>(rest)) + 1;
}

std::uint64_t block_bar_length(const RatioSource& src, std::uint64_t t, const std::vector<BlockSpan>& spans,
                               std::size_t count)
{
    count = std::min(count, spans.size());
    if (count >= 2) {
        const ContentKey want = content_key(src.chart.blocks, src.tables, t);
        // Starts at count - 2 and goes backwards, so the latest match wins and spans[j + 1] stays
        // within the first count spans.
        for (std::size_t j = count - 1; j-- > 0;) {
            if (content_key(src.chart.blocks, src.tables, spans[j].block) == want) {
                // Length runs from start to start, so a gap before the next span belongs to this
                // one; end_bar is not consulted.
                const std::uint64_t a = spans[j].start_bar;
                const std::uint64_t b = spans[j + 1].start_bar;
                return b > a ? b - a : 0;
            }
        }
    }
    // With no earlier match, a ratio of 2 over 5 lines gives 10 bars, which snaps to 8. A length
    // taken from a span above is returned unsnapped.
    const float x = block_bar_ratio(src, t) * static_cast<float>(src.tables[t].lines);
    return snap_bar_count(std::max<std::uint64_t>(rounded_bars(x), 1));
}

std::optional<std::uint64_t> next_matching_span(const Chart& chart, const std::vector<BlockWords>& tables,
                                                const std::vector<BlockSpan>& spans, SpanCursor& cursor,
                                                std::uint64_t target)
{
    const ContentKey want = content_key(chart.blocks, tables, target);
    // The last span has no successor to measure against, so it is left out; the empty case is
    // handled apart because size() - 1 would wrap.
    const std::size_t end = std::min(cursor.end, spans.empty() ? 0 : spans.size() - 1);
    while (cursor.next < end) {
        const std::size_t i = cursor.next++;
        if (content_key(chart.blocks, tables, spans[i].block) != want) continue;
        const std::uint64_t a = spans[i].start_bar;
        const std::uint64_t b = spans[i + 1].start_bar;
        return b > a ? b - a : 0;
    }
    return std::nullopt;
}

std::vector<std::uint64_t> matching_span_lengths(const Chart& chart, const std::vector<BlockWords>& tables,
                                                 const std::vector<BlockSpan>& spans, std::uint64_t target,
                                                 std::size_t first, std::size_t end)
{
    std::vector<std::uint64_t> out;
    // The loop below tests whether a length is present, not its value, so a length of 0 is
    // collected and does not end the walk.
    SpanCursor cursor{first, end};
    while (auto len = next_matching_span(chart, tables, spans, cursor, target)) out.push_back(*len);
    return out;
}

}  // namespace tavrilen::library
