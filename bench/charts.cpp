// Chord charts: parse_chart on 1 MB and 4 MB of mixed chart lines (the time should grow
// linearly: 4 MB within 4.5x of 1 MB) and on 5,000 short stanzas without headers; the host's
// song lyrics on a hit (two file times and the sections' fingerprint) and on a miss with a
// 10 KB chart (read, parse, lines per section).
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

struct LyricsSong {
    engine::testing::TempDir dir;
    Song song;
    HostState host;
    LyricsSong()
    {
        song.name = "Musica";
        song.folder = dir.path();
        std::ofstream(dir / "cifra.txt") << mixed_chart(10 * 1024);
        for (std::uint32_t i = 0; i < 12; ++i) {
            song.map.sections.push_back({i + 1, i % 2 == 0 ? "Verso" : "Refrão", i * 8, 8});
        }
    }
};

void BM_song_lyrics_hit(benchmark::State& state)
{
    LyricsSong f;
    (void)song_lyrics(f.host, f.song);
    for (auto _ : state) benchmark::DoNotOptimize(&song_lyrics(f.host, f.song));
}
BENCHMARK(BM_song_lyrics_hit)->Unit(benchmark::kMicrosecond);

void BM_song_lyrics_miss(benchmark::State& state)
{
    LyricsSong f;
    for (auto _ : state) {
        forget_song_lyrics(f.host);
        benchmark::DoNotOptimize(&song_lyrics(f.host, f.song));
    }
}
BENCHMARK(BM_song_lyrics_miss)->Unit(benchmark::kMicrosecond);

}  // namespace
