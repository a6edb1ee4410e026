// Loops and spoken words: building a loop's playback folder from a 60-s stereo 48 kHz loop for a
// 44,100 Hz output (and reusing it), five English words spoken in one batch, and a 6-minute
// stereo take placed on its song and saved.
//
// Run: build/<dir>/bench/bench_loops_cues. The peers are timed beside it by hand:
//   sox in.wav -r 44100 -b 16 out.wav          (the loop conversion)
//   espeak-ng -v en-us -w word.wav WORD         (one run per word, five words)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/testing/audio_fixtures.h"
#include "library/host/record_take.h"
#include "library/loops/loop_playback.h"
#include "platform/voice/speech.h"

namespace {

using namespace tavrilen;
namespace fs = std::filesystem;

struct Scratch {
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "tavrilen-bench-loops-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~Scratch() { fs::remove_all(dir); }
    fs::path dir;
};

const fs::path& loop_file(const Scratch& s)
{
    static const fs::path path = [&] {
        const fs::path p = s.dir / "Loop 90 bpm - Pad.wav";
        engine::testing::write_wav(p, engine::testing::WavFormat::Pcm16, 2, 48000,
                                   engine::testing::sine(48000 * 60, 2, 48000, 220.0, 0.4F));
        return p;
    }();
    return path;
}

Scratch& scratch()
{
    static Scratch s;
    return s;
}

void BM_PrepareLoopSongBuild(benchmark::State& state)
{
    const fs::path& loop = loop_file(scratch());
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(scratch().dir / "data");
        state.ResumeTiming();
        auto folder = library::prepare_loop_song(scratch().dir / "data", loop, 44100);
        if (!folder) state.SkipWithError(folder.error().message().c_str());
    }
}
BENCHMARK(BM_PrepareLoopSongBuild)->Unit(benchmark::kMillisecond);

void BM_PrepareLoopSongReuse(benchmark::State& state)
{
    const fs::path& loop = loop_file(scratch());
    (void)library::prepare_loop_song(scratch().dir / "data", loop, 44100);
    for (auto _ : state) {
        auto folder = library::prepare_loop_song(scratch().dir / "data", loop, 44100);
        benchmark::DoNotOptimize(folder);
    }
}
BENCHMARK(BM_PrepareLoopSongReuse)->Unit(benchmark::kMicrosecond);

void BM_SpeakFiveWords(benchmark::State& state)
{
    const std::vector<std::string> words{"one", "two", "three", "four", "chorus"};
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < words.size(); ++i) paths.push_back(scratch().dir / ("word-" + std::to_string(i) + ".wav"));
    for (auto _ : state) {
        auto spoken = platform::voice::speak_to_files(platform::voice::VoiceLang::En, words, paths);
        if (!spoken) state.SkipWithError(spoken.error().message().c_str());
    }
}
BENCHMARK(BM_SpeakFiveWords)->Unit(benchmark::kMillisecond);

void BM_PlaceTakeAndSave(benchmark::State& state)
{
    constexpr std::uint64_t kFrames = 44100ULL * 360;
    engine::Take take;
    take.channels = 2;
    take.rate = 44100;
    take.take_start = 0;
    take.samples = engine::testing::sine(kFrames, 2, 44100, 110.0, 0.5F);
    const std::vector<engine::PlanSegment> plan{{0, kFrames}};
    for (auto _ : state) {
        auto saved = library::save_take(scratch().dir, "Baixo", take, plan, kFrames, true);
        if (!saved) state.SkipWithError(saved.error().message().c_str());
    }
}
BENCHMARK(BM_PlaceTakeAndSave)->Unit(benchmark::kMillisecond);

}  // namespace
