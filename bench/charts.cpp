// Chord charts: parse_chart on 1 MB and 4 MB of mixed chart lines (the time should grow
// linearly: 4 MB within 4.5x of 1 MB), on 5,000 short stanzas without headers and on 60,000
// stanzas that all share one line (under 1 s: /0 the same stanza again and again, /1 the shared
// line with a line of each stanza's own, /2 the shared line sung three times before the own
// line, which makes every earlier stanza a candidate). The host's song lyrics: a hit (two file
// stamps and the sections' fingerprint), a rebuild with the chart file unchanged (typed lyrics or
// a renamed section: the parsed chart is kept) and a rebuild after the chart changed (read,
// parse, lines per section), with a 10 KB and a 300 KB chart.
//
//   build/default/bench/bench_charts --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "engine/testing/audio_fixtures.h"
#include "library/charts/chart.h"
#include "library/host/song_lyrics.h"
#include "library/host/state.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::library;

/** Headers, chord lines over lyric lines, tablature, remarks and blank lines, in turn.  */
std::string mixed_chart(std::size_t bytes)
{
    static const char* const kPieces[] = {
        "[Verso {}]\n", "  G        D/F#     Em7(9)\n", "Eu te louvo, Senhor, com todo o meu ser {}\n",
        "C9    Am7   D4  D\n", "Tua graça me alcançou (me alcançou) {}\n", "\n", "Refrão 2x\n",
        "E|-----0-----3---|\n", "Santo, santo, santo é o Senhor {}\n", "Capotraste na 2ª casa\n", "\n",
    };
    std::string out = "Tom: G\n";
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        std::string piece = kPieces[i % std::size(kPieces)];
        if (const auto at = piece.find("{}"); at != std::string::npos) piece.replace(at, 2, std::to_string(i / 40));
        out += piece;
    }
    return out;
}

std::string short_stanzas(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += "linha " + std::to_string(i % 7) + " do louvor\nsegunda linha " + std::to_string(i % 5) + "\n\n";
    }
    return out;
}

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

/** `count` stanzas without headers sharing the line "Santo, santo, santo": 0 the same stanza
    each time, 1 the shared line and a line of the stanza's own, 2 the shared line three times
    and then the own line.  */
std::string shared_line_stanzas(int count, int variant)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        const std::string own = "linha numero " + std::to_string(i) + " do louvor\n";
        if (variant == 0) out += "Santo, santo, santo\nDigno é o Cordeiro\n\n";
        if (variant == 1) out += "Santo, santo, santo\n" + own + "\n";
        if (variant == 2) out += "Santo, santo, santo\nSanto, santo, santo\nSanto, santo, santo\n" + own + "\n";
    }
    return out;
}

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

/** The lyrics rebuilt after the chart file changed: read and parsed again.  */
void BM_song_lyrics_chart_changed(benchmark::State& state)
{
    LyricsSong f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        forget_song_lyrics(f.host);
        forget_song_chart(f.host);
        benchmark::DoNotOptimize(&song_lyrics(f.host, f.song));
    }
}
BENCHMARK(BM_song_lyrics_chart_changed)->Arg(10)->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace
