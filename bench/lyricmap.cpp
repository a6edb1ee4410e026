// Lyric mapping stages on generated songs.
//
//   PlaceBlocks/<kinds>   place_chart_blocks over 15 block profiles and about 200 bars, with the
//                         sung blocks spread over 1 to 9 kinds; counters: searches (path searches
//                         per call), time_per_search (s), peak_rss_mb
//   BlockPath/<bars>      one best_block_path over 15 profiles
//   MapLyrics/<way>/<bars>/<blocks>/<words>
//                         map_lyrics end to end on a 44.1 kHz vocal: way 0 the alignment, 1 the
//                         in-order placement (ALINHAR=0), 2 an unnamed chart (votes, then the
//                         block placement); counters: bars, heard (words), vote_ratio (guessed
//                         over voiced bars, below 0.6 the placement runs), sections, input_mb (the
//                         vocal's samples), peak_rss_mb (the process's peak so far: run one case
//                         per process, with --benchmark_filter, to read it for that case)
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "library/charts/block_placement.h"
#include "library/charts/lyric_votes.h"
#include "library/charts/map_lyrics.h"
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

/** A song of about `bars` bars singing a chart of `blocks` blocks over and over in chart order,
    two bars a line, with about `words` heard words (a tenth missed, a tenth heard wrong).  */
struct MapScene {
    Chart chart;
    gen::SongPlan plan;
    gen::SyntheticSong song;
    std::vector<float> vocal;
    AudioParts parts;
    BeatGrid grid{.bpm = 120, .beats_per_bar = 4, .first_beat = 0, .sample_rate = 44100, .bars = {}};
};

/** The chart's blocks over and over in chart order from bar 4, each followed by `gap` bars.  */
gen::SongPlan cycle_plan(const Chart& chart, std::uint64_t bars, std::uint64_t gap)
{
    gen::SongPlan plan;
    plan.missed_per_mille = 100;
    plan.wrong_per_mille = 100;
    std::uint64_t pos = 4;
    for (std::size_t b = 0;; b = (b + 1) % chart.blocks.size()) {
        const gen::PlannedBlock p{b, pos, 2};
        const std::uint64_t len = gen::planned_block_bars(chart, p);
        if (pos + len + 4 > bars) break;
        plan.blocks.push_back(p);
        pos += len + gap;
    }
    plan.n = bars;
    return plan;
}

/** `sung_between`: a block's length of wordless singing follows every block (the vocal is loud
    from the first block to the end of the last), so the votes cover about half the voiced bars
    and the block placement runs.  */
MapScene map_scene(std::size_t blocks, std::uint64_t bars, std::uint64_t words, bool sung_between)
{
    MapScene s;
    const gen::ChartShape shape{.blocks = blocks, .lines_per_block = 4, .words_per_line = 4};
    Chart probe = parse_chart(gen::synthetic_chart_text(shape));
    std::uint64_t sung_lines = 0;
    const std::uint64_t gap = sung_between ? 8 : 0;
    for (const gen::PlannedBlock& p : cycle_plan(probe, bars, gap).blocks)
        for (const ChartLine& l : probe.blocks[p.block].lines) sung_lines += l.lyrics.empty() ? 0 : 1;
    gen::ChartShape sized = shape;
    // A tenth of the sung words go unheard.
    const std::uint64_t sung_words = words * 10 / 9;
    sized.words_per_line = std::max<std::uint64_t>(1, (sung_words + sung_lines - 1) / std::max<std::uint64_t>(sung_lines, 1));
    s.chart = parse_chart(gen::synthetic_chart_text(sized));
    s.plan = cycle_plan(s.chart, bars, gap);
    s.song = gen::generate_song(s.chart, s.plan);
    s.vocal.assign(bars * s.plan.frames_per_bar, 0.0f);
    const std::uint64_t sung_from = s.plan.blocks.front().start_bar;
    const std::uint64_t sung_to = s.plan.blocks.back().start_bar + gen::planned_block_bars(s.chart, s.plan.blocks.back());
    for (std::uint64_t b = 0; b < bars; ++b) {
        if (!s.song.voiced[b] && !(sung_between && b >= sung_from && b < sung_to)) continue;
        for (std::uint64_t i = 0; i < s.plan.frames_per_bar; ++i)
            s.vocal[b * s.plan.frames_per_bar + i] = (i % 100 < 50) ? 0.3f : -0.3f;
    }
    s.parts.harmony = s.song.harmony;
    return s;
}

/** Guessed over voiced bars, as the vote way counts them.  */
double vote_ratio(const MapScene& s)
{
    GroupWordSets sets;
    for (const ChartBlock& b : s.chart.blocks) {
        for (const ChartLine& l : b.lines)
            for (const std::string& w : chart_text_words(l.lyrics))
                if (char_count(w) > 2) sets[b.group].insert(w);
    }
    std::vector<BlockKey> keys;
    for (const auto& [k, set] : sets) keys.push_back(k);
    VoicedBars loud(s.plan.n);
    for (std::uint64_t b = 0; b < s.plan.n; ++b) loud[b] = s.vocal[b * s.plan.frames_per_bar] != 0.0f;
    BarGuesses g = vote_bar_groups(s.song.vote_words, loud, sets, keys, word_spread(sets));
    clean_guesses(g);
    const auto guessed = std::count_if(g.begin(), g.end(), [](const auto& k) { return k.has_value(); });
    const auto voiced = std::count(loud.begin(), loud.end(), true);
    return static_cast<double>(guessed) / static_cast<double>(std::max<std::ptrdiff_t>(voiced, 1));
}

void MapLyrics(benchmark::State& state)
{
    const int way = static_cast<int>(state.range(0));
    MapScene s = map_scene(static_cast<std::size_t>(state.range(2)), static_cast<std::uint64_t>(state.range(1)),
                           static_cast<std::uint64_t>(state.range(3)), way == 2);
    s.chart.named = way != 2;
    if (way == 1) ::setenv("ALINHAR", "0", 1);
    std::size_t sections = 0;
    for (auto _ : state) {
        auto r = map_lyrics(s.chart, s.song.segments, s.vocal, s.grid, static_cast<std::uint32_t>(s.plan.n),
                            way == 2 ? nullptr : &s.parts);
        sections = r ? r->size() : 0;
        benchmark::DoNotOptimize(r);
    }
    ::unsetenv("ALINHAR");
    state.counters["bars"] = static_cast<double>(s.plan.n);
    state.counters["heard"] = static_cast<double>(s.song.segments.size());
    if (way == 2) state.counters["vote_ratio"] = vote_ratio(s);
    state.counters["sections"] = static_cast<double>(sections);
    state.counters["input_mb"] = static_cast<double>(s.vocal.size() * sizeof(float)) / (1024.0 * 1024.0);
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(MapLyrics)
    ->ArgNames({"way", "bars", "blocks", "words"})
    ->ArgsProduct({{0, 1, 2}, {150, 250}, {8, 16}, {600, 1500}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
