// Loops and spoken words: building a loop's playback folder from a 60-s stereo 48 kHz loop for a
// 44,100 Hz output (and reusing it), five English words spoken in one batch, a 6-minute stereo
// take placed on its song and saved, the voice segments of a 5-minute guide, and a song of six
// 4-minute stereo stems prepared (shift, click, guides, song.json) with a given tempo estimate.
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
#include "library/loops/cue_detection.h"
#include "library/loops/loop_playback.h"
#include "library/songmaker/song_preparation.h"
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

void BM_FindVoiceSegments(benchmark::State& state)
{
    // Five minutes of guide: a 300-ms word every four seconds over faint noise.
    constexpr std::size_t kFrames = 44100 * 300;
    std::vector<float> guide(kFrames);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < kFrames; ++i) {
        seed = seed * 1664525U + 1013904223U;
        guide[i] = 0.001F * (static_cast<float>(seed >> 8) / 16777216.0F - 0.5F);
        if (i % (4 * 44100) < 13230) guide[i] += 0.3F * static_cast<float>(std::sin(0.04 * static_cast<double>(i)));
    }
    for (auto _ : state) {
        auto segments = library::find_voice_segments(guide, 44100);
        benchmark::DoNotOptimize(segments);
    }
}
BENCHMARK(BM_FindVoiceSegments)->Unit(benchmark::kMillisecond);

void BM_PrepareFromChart(benchmark::State& state)
{
    constexpr std::uint64_t kFrames = 44100ULL * 240;
    const fs::path stems = scratch().dir / "stems";
    const fs::path song = scratch().dir / "song";
    const char* names[] = {"Bateria", "Baixo", "Voz", "Guitarra", "Piano", "Outros"};
    fs::create_directories(stems);
    for (int i = 0; i < 6; ++i) {
        engine::testing::write_wav(stems / (std::string(names[i]) + ".wav"), engine::testing::WavFormat::Pcm16, 2, 44100,
                                   engine::testing::sine(kFrames, 2, 44100, 110.0 * (i + 1), 0.2F));
    }
    library::PrepareServices services;
    // 120 bpm with the first downbeat at 3 s: one second of silence goes before every stem.
    services.estimate_tempo = [](auto, auto, auto, std::uint32_t) -> Result<library::TempoEstimate> {
        return library::TempoEstimate{120.0, 132300, 88200, 0.0, 0.9F, false};
    };
    services.detect_parts = [](auto, auto, auto, std::uint32_t, const library::BeatGrid&, std::uint32_t) {
        std::vector<library::SongPart> parts;
        const char* kinds[] = {"Intro", "Verso", "Refrão", "Verso", "Refrão", "Ponte", "Refrão", "Final"};
        for (std::uint32_t i = 0; i < 8; ++i) parts.push_back({kinds[i], kinds[i], i * 14, 14});
        return parts;
    };
    services.voice_cache = scratch().dir / "voz";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(song);
        fs::copy(stems, song);
        state.ResumeTiming();
        auto out = library::prepare_from_chart(song, {}, false, std::nullopt, services);
        if (!out) state.SkipWithError(out.error().message().c_str());
    }
}
BENCHMARK(BM_PrepareFromChart)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
