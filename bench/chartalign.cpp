// Chart alignment: the lyric path search in both forms over heard words x chart words, the
// repeat-length equalizer at its worst case, and the whole alignment on generated songs.
//
//   PathSearch/<form>/<heard>/<chart words>   time per search; counter bp_bytes = back pointers
//   Equalize/worst                            10 movable starts among 30 spans (3^10 combinations)
//   Align/<bars>/<blocks>                     align_chart_blocks end to end; counter peak_rss_mb
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "library/charts/chart_align.h"
#include "library/charts/repeat_lengths.h"
#include "library/charts/testing/song_generator.h"

namespace {

using namespace tavrilen::library;
namespace gen = tavrilen::library::testing;

// High-water mark of the whole process, converted from the KiB that Linux reports in ru_maxrss. It
// never falls, so a benchmark that runs after a larger one still shows the larger one's peak.
double peak_rss_mb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Counts only lines whose lyrics yield at least one word, so lines without sung text don't dilute
// the words-per-line figures derived from it.
std::size_t lyric_lines(const Chart& chart)
{
    std::size_t lines = 0;
    for (const ChartBlock& b : chart.blocks)
        for (const ChartLine& l : b.lines) lines += chart_text_words(l.lyrics).empty() ? 0 : 1;
    return lines;
}

/** A chart of `blocks` blocks, two lines each, with about `words` chart words.  */
Chart chart_with_words(std::size_t blocks, std::size_t words)
{
    // A first chart with one word per line shows how many lines carry lyrics; the wanted total is
    // then divided among them. With 30 blocks and 60 such lines, 300 words give 5 per line. The
    // division rounds down, and the two max calls rule out a zero divisor and empty lines.
    const Chart probe = parse_chart(gen::synthetic_chart_text({.blocks = blocks, .lines_per_block = 2, .words_per_line = 1}));
    const std::size_t per_line = std::max<std::size_t>(1, words / std::max<std::size_t>(lyric_lines(probe), 1));
    return parse_chart(gen::synthetic_chart_text({.blocks = blocks, .lines_per_block = 2, .words_per_line = per_line}));
}

/** `heard` words sung through the chart in order, again and again, six to a bar, with one in
    ten missed and one in ten heard as a filler.  */
BarWords heard_through(const Chart& chart, std::size_t heard)
{
    const std::vector<BlockWords> tables = chart_word_tables(chart);
    // Starts with one empty bar so that back() is valid for the first word.
    BarWords bars(1);
    std::uint64_t state = 12345;
    std::size_t count = 0;
    // The chart must hold at least one word: count grows only in the innermost loop, so an empty
    // chart would never end this one.
    while (count < heard) {
        for (const BlockWords& t : tables) {
            for (const std::string& w : t.words) {
                if (count == heard) break;
                // A linear congruential step with a fixed seed, wrapping modulo 2^64, so every run
                // hears the same words. The roll takes high bits because the low bits of such a
                // generator repeat with short periods.
                state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                const std::uint64_t roll = (state >> 33) % 10;
                // A missed word doesn't count towards `heard`, while a filler does, so the result
                // holds exactly `heard` entries.
                if (roll == 0) continue;
                bars.back().push_back(roll == 1 ? std::string("uou") : w);
                // A full bar opens the next at once, so the last bar can be empty: 500 words fill
                // 83 bars and leave 2 in the 84th, but 3000 fill 500 and leave an empty 501st.
                if (bars.back().size() == 6) bars.emplace_back();
                ++count;
            }
        }
    }
    return bars;
}

void BM_PathSearch(benchmark::State& state)
{
    const auto form = state.range(0) == 0 ? PathSearch::every_candidate : PathSearch::best_source;
    const auto H = static_cast<std::size_t>(state.range(1));
    const auto W = static_cast<std::size_t>(state.range(2));
    // One block per ten words, at two lines a block, aims at about five words a line for both
    // chart sizes.
    const Chart chart = chart_with_words(W / 10, W);
    const BarWords bars = heard_through(chart, H);
    const auto tables = chart_word_tables(chart);
    const auto heard = collect_heard_words(bars, bars.size());
    std::uint64_t bytes = 0;
    for (auto _ : state) benchmark::DoNotOptimize(lyric_path(tables, heard, form, &bytes));
    // Reports the words really in the tables, since rounding per line can miss the requested W.
    std::size_t words = 0;
    for (const BlockWords& t : tables) words += t.words.size();
    state.counters["bp_bytes"] = static_cast<double>(bytes);
    state.counters["chart_words"] = static_cast<double>(words);
    state.counters["tables"] = static_cast<double>(tables.size());
    state.counters["heard"] = static_cast<double>(heard.size());
}
BENCHMARK(BM_PathSearch)
    ->ArgNames({"form", "heard", "words"})
    ->ArgsProduct({{1}, {500, 3000}, {300, 3000}})
    ->Unit(benchmark::kMillisecond);
// Offering every candidate: seconds to minutes on the long charts, so one pass each.
BENCHMARK(BM_PathSearch)
    ->ArgNames({"form", "heard", "words"})
    ->ArgsProduct({{0}, {500, 3000}, {300, 3000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_PathSearchSong(benchmark::State& state)
{
    // 16 blocks, about 1,500 heard words over 250 bars.
    const Chart chart = parse_chart(gen::synthetic_chart_text({.blocks = 16, .lines_per_block = 8, .words_per_line = 16}));
    gen::SongPlan plan = gen::plan_in_chart_order(chart, {.first_bar = 4, .bars_per_line = 2});
    // Only ever lengthens the plan, so a song that needs more than 250 bars isn't cut.
    plan.n = std::max<std::uint64_t>(plan.n, 250);
    const gen::SyntheticSong song = gen::generate_song(chart, plan);
    const auto tables = chart_word_tables(chart);
    const auto heard = collect_heard_words(song.words, plan.n);
    const auto form = state.range(0) == 0 ? PathSearch::every_candidate : PathSearch::best_source;
    for (auto _ : state) benchmark::DoNotOptimize(lyric_path(tables, heard, form));
    state.counters["heard"] = static_cast<double>(heard.size());
    state.counters["bars"] = static_cast<double>(plan.n);
}
BENCHMARK(BM_PathSearchSong)->ArgName("form")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Equalize(benchmark::State& state)
{
    // Spans 0..10 alternate two contents (10 movable starts), spans 11..29 are all different.
    Chart chart;
    // Name and lyric are the same in all 21 blocks; only the group tells them apart.
    for (std::uint64_t g = 0; g < 21; ++g)
        chart.blocks.push_back(ChartBlock{.name = "Verso", .lines = {{"", "x"}}, .bars = {}, .kind = "Verso", .group = g});
    const auto tables = chart_word_tables(chart);
    std::vector<BlockSpan> spans;
    std::uint64_t pos = 0;
    for (std::uint64_t i = 0; i < 30; ++i) {
        // Lengths cycle 8, 9, 7, so spans of the same block disagree: block 0 gets 8, 7, 9, 8, 7,
        // 9. Adding before subtracting keeps the unsigned value from wrapping.
        const std::uint64_t len = 8 + (i % 3 == 1 ? 1 : 0) - (i % 3 == 2 ? 1 : 0);
        // Spans 11 to 29 map to blocks 2 to 20, each used once. Every span ends where the next
        // starts.
        spans.push_back({pos, i <= 10 ? i % 2 : i - 9, pos + len});
        pos += len;
    }
    for (auto _ : state) {
        // A fresh copy per pass, so each one starts from the uneven lengths; the copy is part of
        // the measured time.
        std::vector<BlockSpan> work = spans;
        equalize_repeat_lengths(work, work.size(), chart.blocks, tables);
        benchmark::DoNotOptimize(work);
    }
}
BENCHMARK(BM_Equalize)->Name("Equalize/worst")->Unit(benchmark::kMillisecond);

void BM_Align(benchmark::State& state)
{
    const auto bars = static_cast<std::uint64_t>(state.range(0));
    const auto blocks = static_cast<std::size_t>(state.range(1));
    const std::size_t words = bars == 150 ? 600 : 1500;
    Chart chart = parse_chart(gen::synthetic_chart_text({.blocks = blocks, .lines_per_block = 4, .words_per_line = 1}));
    const std::size_t per_line = std::max<std::size_t>(1, words / std::max<std::size_t>(lyric_lines(chart), 1));
    chart = parse_chart(gen::synthetic_chart_text({.blocks = blocks, .lines_per_block = 4, .words_per_line = per_line}));
    // Finds the most bars per line whose plan still fits in `bars`. One bar per line is accepted
    // untested, so the plan may still be longer than asked; the max below then keeps its own
    // length, and otherwise pads it up to `bars`.
    std::uint64_t per_bar_line = 1;
    while (gen::plan_in_chart_order(chart, {.first_bar = 4, .bars_per_line = per_bar_line + 1}).n <= bars) ++per_bar_line;
    gen::SongPlan plan = gen::plan_in_chart_order(chart, {.first_bar = 4, .bars_per_line = per_bar_line});
    plan.n = std::max(plan.n, bars);
    // One word in ten missed and one in ten wrong.
    plan.missed_per_mille = 100;
    plan.wrong_per_mille = 100;
    const gen::SyntheticSong song = gen::generate_song(chart, plan);
    for (auto _ : state)
        benchmark::DoNotOptimize(align_chart_blocks(chart, song.words, song.voiced, plan.n,
                                                    std::span<const HarmonyVector>(song.harmony)));
    // Counted from the generated song, because missed words make it differ from the `words` aimed
    // at.
    std::size_t heard = 0;
    for (const auto& b : song.words) heard += b.size();
    state.counters["heard"] = static_cast<double>(heard);
    state.counters["bars"] = static_cast<double>(plan.n);
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_Align)->ArgNames({"bars", "blocks"})->ArgsProduct({{150, 250}, {8, 16}})->Unit(benchmark::kMillisecond);

}  // namespace
