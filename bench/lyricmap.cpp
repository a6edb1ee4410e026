// Lyric mapping stages on generated songs.
//
//   PlaceBlocks/<kinds>   place_chart_blocks over 15 block profiles and about 200 bars, with the
//                         sung blocks spread over 1 to 9 kinds; counters: searches (path searches
//                         per call), time_per_search (s), peak_rss_mb
//   BlockPath/<bars>      one best_block_path over 15 profiles
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "library/charts/block_placement.h"
#include "library/charts/testing/song_generator.h"

namespace {

using namespace tavrilen::library;
namespace gen = tavrilen::library::testing;

double peak_rss_mb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

struct Scene {
    Chart chart;
    gen::SongPlan plan;
    gen::SyntheticSong song;
};

/** 15 blocks, eight lines each, sung at two bars per line (about 200 bars); the sung blocks get
    `kinds` kinds in turn.  */
Scene scene(std::size_t kinds)
{
    Scene s;
    s.chart = parse_chart(gen::synthetic_chart_text({.blocks = 15, .lines_per_block = 8}));
    std::size_t next = 0;
    for (ChartBlock& b : s.chart.blocks) {
        bool sung = false;
        for (const ChartLine& l : b.lines) sung = sung || !l.lyrics.empty();
        if (sung) b.kind = std::string(kSectionKinds[next++ % kinds]);
    }
    s.plan = gen::plan_in_chart_order(s.chart, {.first_bar = 4, .bars_per_line = 2});
    s.plan.missed_per_mille = 100;
    s.plan.wrong_per_mille = 100;
    s.song = gen::generate_song(s.chart, s.plan);
    return s;
}

void PlaceBlocks(benchmark::State& state)
{
    const Scene s = scene(static_cast<std::size_t>(state.range(0)));
    std::uint64_t searches = 0;
    for (auto _ : state) {
        auto spans = place_chart_blocks(s.chart.blocks, s.song.vote_words, s.song.voiced, s.plan.n, &searches);
        benchmark::DoNotOptimize(spans);
    }
    state.counters["bars"] = static_cast<double>(s.plan.n);
    state.counters["searches"] = static_cast<double>(searches);
    state.counters["time_per_search"] = benchmark::Counter(
        static_cast<double>(searches) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(PlaceBlocks)->DenseRange(1, 9)->Unit(benchmark::kMillisecond);

void BlockPathSearch(benchmark::State& state)
{
    const Scene s = scene(4);
    const auto profiles = profile_chart_blocks(s.chart.blocks);
    const LineBars lb = line_bar_counts(profiles);
    const PlacementScores scores = placement_scores(profiles, lb, s.song.vote_words, s.song.voiced, s.plan.n);
    for (auto _ : state) {
        auto path = best_block_path(scores, profiles, lb, s.song.voiced, s.chart.blocks, s.plan.n);
        benchmark::DoNotOptimize(path);
    }
    state.counters["bars"] = static_cast<double>(s.plan.n);
    state.counters["profiles"] = static_cast<double>(profiles.size());
}
BENCHMARK(BlockPathSearch)->Unit(benchmark::kMillisecond);

}  // namespace
