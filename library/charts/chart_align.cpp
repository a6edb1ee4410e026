/*
 * Places a chart's blocks on the song's bars, by following the heard words through the chart text
 * or by an even split when too little was heard. The block tables and heard words are built first
 * because everything later reads them, and an empty one ends the work. The counts of runs, matched
 * words and heard words then choose the branch. Both branches pass through the same clipping
 * before the result is returned.
 */
#include "library/charts/chart_align.h"

#include <algorithm>

#include "library/charts/block_spans.h"
#include "library/charts/named_spans.h"

namespace tavrilen::library {

std::optional<std::vector<NamedSpan>> even_block_split(const std::vector<BlockWords>& tables, const VoicedBars& voiced,
                                                       std::uint64_t n)
{
    // Bars past the voiced list are unvoiced, so the search ends with the list.
    const std::uint64_t last = std::min<std::uint64_t>(n, voiced.size());
    std::uint64_t f = 0;
    while (f < last && !voiced[f]) ++f;
    if (f >= last) return std::nullopt;
    std::vector<NamedSpan> out;
    if (f > 0) out.push_back({0, f, "Intro"});
    std::uint64_t pos = f;
    for (const BlockWords& t : tables) {
        if (pos + 4 > n) break;
        const std::uint64_t len = std::min(std::max<std::uint64_t>(2 * t.lines, 4), n - pos);
        out.push_back({pos, len, fixed_section_name(t.kind)});
        pos += len;
    }
    if (pos < n) out.push_back({pos, n - pos, "Final"});
    return out;
}

void clip_spans_to_song(std::vector<NamedSpan>& spans, std::uint64_t n)
{
    // The start is tested first because n - start_bar is unsigned and would wrap for a span that
    // begins at or past n.
    for (NamedSpan& s : spans) s.bars = s.start_bar >= n ? 0 : std::min(s.bars, n - s.start_bar);
    std::erase_if(spans, [](const NamedSpan& s) { return s.bars == 0; });
}

std::optional<std::vector<NamedSpan>> align_chart_blocks(const Chart& chart, const BarWords& bar_words,
                                                         const VoicedBars& voiced, std::uint64_t n,
                                                         std::optional<std::span<const HarmonyVector>> harmony,
                                                         PathSearch form)
{
    const std::vector<BlockWords> tables = chart_word_tables(chart);
    if (tables.empty()) return std::nullopt;
    const std::vector<HeardWord> heard = collect_heard_words(bar_words, n);
    if (heard.empty()) return std::nullopt;

    const PathRuns found = find_lyric_runs(chart, tables, heard, form);
    const std::size_t R = found.runs.size();
    const std::uint64_t H = heard.size();
    const std::uint64_t M = found.matched;
    std::optional<std::vector<NamedSpan>> result;
    // Fewer than ten heard words are too little evidence to reject the chart, so the split is
    // tried. With ten or more and no run, or one run holding under a sixth of them, nothing is
    // placed: 5 matched of 31 gives 30 < 31 and is refused, 5 of 30 is kept.
    if (R == 0 && H < 10) {
        result = even_block_split(tables, voiced, n);
    } else if (R == 0 || (R == 1 && 6 * M < H)) {
        return std::nullopt;
    } else {
        const AlignInputs in{chart, tables, heard, found.runs, bar_words, voiced, n};
        std::span<const HarmonyVector> usable;
        // A list shorter than n is dropped whole, so the naming stage gets harmony for each bar or
        // an empty span.
        if (harmony && harmony->size() >= n) usable = *harmony;
        result = name_block_spans(in, lay_block_spans(in), usable);
    }
    if (result) clip_spans_to_song(*result, n);
    return result;
}

}  // namespace tavrilen::library
