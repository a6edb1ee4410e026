// Chord charts: parse_chart on 1 MB and 4 MB of mixed chart lines (the time should grow
// linearly: 4 MB within 4.5x of 1 MB), on 5,000 short stanzas without headers and on 60,000
// stanzas that all share one line (under 1 s: /0 the same stanza again and again, /1 the shared
// line with a line of each stanza's own, /2 the shared line sung three times before the own
// line, which makes every earlier stanza a candidate). The host's song lyrics: a hit (two file
// stamps and the sections' fingerprint), a rebuild with the chart file unchanged (typed lyrics or
// a renamed section: the parsed chart is kept) and a rebuild after the chart changed (read,
// parse, lines per section; a 300 KB chart is read and parsed beside the host), with a 10 KB and
// a 300 KB chart.
//
//   build/default/bench/bench_charts --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <thread>

#include "bench/chart_texts.h"
#include "engine/testing/audio_fixtures.h"
#include "library/charts/chart.h"
#include "library/host/song_chart.h"
#include "library/host/song_lyrics.h"
#include "library/host/state.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::library;
using bench::mixed_chart;
using bench::shared_line_stanzas;
using bench::short_stanzas;

void BM_parse_chart_mixed(benchmark::State& state)
{
    const std::string text = mixed_chart(static_cast<std::size_t>(state.range(0)) << 20);
    for (auto _ : state) benchmark::DoNotOptimize(parse_chart(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_parse_chart_mixed)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_parse_chart_stanzas(benchmark::State& state)
{
    const std::string text = short_stanzas(5000);
    for (auto _ : state) benchmark::DoNotOptimize(parse_chart(text));
}
BENCHMARK(BM_parse_chart_stanzas)->Unit(benchmark::kMillisecond);

void BM_parse_chart_shared_line(benchmark::State& state)
{
    const std::string text = shared_line_stanzas(60000, static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(parse_chart(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_parse_chart_shared_line)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

struct LyricsSong {
    engine::testing::TempDir dir;
    Song song;
    HostState host;
    explicit LyricsSong(std::size_t chart_kb)
    {
        song.name = "Musica";
        song.folder = dir.path();
        std::ofstream(dir / "cifra.txt") << mixed_chart(chart_kb * 1024);
        for (std::uint32_t i = 0; i < 12; ++i) {
            song.map.sections.push_back({i + 1, i % 2 == 0 ? "Verso" : "Refrão", i * 8, 8});
        }
        read_chart();
    }

    /** The lyrics with the chart in them: a long chart is read beside the host, and a sync
        takes it when it is done.  */
    const SongLyricsCache& read_chart()
    {
        while (song_chart(host, song.folder).reading) std::this_thread::yield();
        return song_lyrics(host, song);
    }
};

void BM_song_lyrics_hit(benchmark::State& state)
{
    LyricsSong f(10);
    (void)song_lyrics(f.host, f.song);
    for (auto _ : state) benchmark::DoNotOptimize(&song_lyrics(f.host, f.song));
}
BENCHMARK(BM_song_lyrics_hit)->Unit(benchmark::kMicrosecond);

/** The lyrics rebuilt with the chart file unchanged (lyrics typed, a section renamed).  */
void BM_song_lyrics_rebuild(benchmark::State& state)
{
    LyricsSong f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        forget_song_lyrics(f.host);
        benchmark::DoNotOptimize(&song_lyrics(f.host, f.song));
    }
}
BENCHMARK(BM_song_lyrics_rebuild)->Arg(10)->Arg(300)->Unit(benchmark::kMicrosecond);

/** The lyrics rebuilt after the chart file changed: read and parsed again (beside the host for
    the 300 KB chart: the time until the lyrics carry it).  */
void BM_song_lyrics_chart_changed(benchmark::State& state)
{
    LyricsSong f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        forget_song_lyrics(f.host);
        forget_song_chart(f.host);
        benchmark::DoNotOptimize(&f.read_chart());
    }
}
BENCHMARK(BM_song_lyrics_chart_changed)->Arg(10)->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace
