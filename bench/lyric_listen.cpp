// The lyric listening job on a generated song: a 6-minute vocal at 44.1 kHz and 8 stems, heard
// by a recogniser that replays scripted runs, so the time measured is the job's own: reading
// the nine tracks, the voice windows, cutting and resampling the chunks, the part finder and
// the mapping.
//
//   Listen/1   one hearing (the first hears enough chart words)
//   Listen/2   two hearings (the first hears none)
//   ReadTracks the eight tracks the job reads (all but the drums) decoded with read_mono alone:
//              the part of the job's time that is the audio reader's
//
// Counters: runs (recognition runs per call), reader_s (read_mono of the eight tracks the job
// reads, timed beside each call), own_s (the call's time less reader_s: the job's own work),
// peak_rss_mb (the process's peak resident size).
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/testing/audio_fixtures.h"
#include "library/charts/lyric_listen.h"
#include "library/song/beats.h"
#include "library/speech/fake_recognizer.h"
#include "platform/audio/wav_file.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::library;
namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kFrames = 6 * 60 * kRate;
constexpr double kPi = 3.14159265358979;

double peak_rss_mb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

const char* const kChart =
    "[Verso]\nSanto santo santo e o senhor\nDeus forte e poderoso\n\n"
    "[Refrão]\nDigno es tu senhor\nDe receber a gloria\n";

/** Sung phrases of 3 s with half a second of breath between them, or a steady stem; stereo
    16-bit, as the stem separation writes its stems.  */
void write_track(const fs::path& path, double hz, bool phrases)
{
    std::vector<float> x(2 * kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const bool breath = phrases && std::fmod(t, 3.5) >= 3.0;
        x[2 * i] = breath ? 0.0F : static_cast<float>(0.2 * std::sin(2 * kPi * hz * t + 0.5 * std::sin(2 * kPi * 0.25 * t)));
        x[2 * i + 1] = x[2 * i];
    }
    if (!audio::write_wav_file(path, {2, kRate, audio::WavEncoding::Pcm16}, x)) std::abort();
}

struct Song {
    engine::testing::TempDir dir;
    std::vector<fs::path> tracks;
    Song()
    {
        const std::pair<const char*, double> stems[] = {
            {"Baixo.wav", 55.0},   {"Bateria.wav", 80.0}, {"Cordas.wav", 330.0}, {"Guitarra.wav", 196.0},
            {"Pad.wav", 262.0},    {"Piano.wav", 392.0},  {"Teclado.wav", 294.0}, {"Violao.wav", 247.0},
        };
        tracks.push_back(dir / "Voz.wav");
        write_track(tracks.back(), 440.0, true);
        for (const auto& [name, hz] : stems) {
            tracks.push_back(dir / name);
            write_track(tracks.back(), hz, false);
        }
    }
};

const Song& song()
{
    static const Song s;
    return s;
}

FakeScript script(bool hears_the_chart)
{
    FakeScript out;
    if (!hears_the_chart) return out;
    for (int run = 0; run < 20; ++run) {
        RecognitionRun r{"pt", {}};
        for (int w = 0; w < 30; ++w) {
            const std::int64_t t = 60 + 50 * w;
            r.segments.push_back({t, t + 20, 0.1F, {{w % 2 == 0 ? " santo" : " senhor", 0.9F}}});
        }
        out.runs.push_back({std::move(r), std::nullopt});
    }
    return out;
}

void Listen(benchmark::State& state)
{
    const Song& s = song();
    const bool one_hearing = state.range(0) == 1;
    const BeatGrid grid{120.0, 4, 0, kRate, {}};
    std::size_t runs = 0;
    double listening = 0.0;
    double reading = 0.0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        state.PauseTiming();
        const auto read_from = Clock::now();
        for (const fs::path& t : s.tracks) {
            if (t.filename() != "Bateria.wav") benchmark::DoNotOptimize(read_mono(t));
        }
        reading += std::chrono::duration<double>(Clock::now() - read_from).count();
        state.ResumeTiming();
        const auto from = Clock::now();
        auto fake = std::make_shared<FakeRecognizer>(script(one_hearing));
        LyricListenServices services;
        services.find_model = [] { return std::optional<fs::path>("modelo.bin"); };
        services.load_model = [fake](const std::string&) -> Result<SpeechModel> { return SpeechModel(fake); };
        auto out = listen_lyrics(s.tracks, grid, 180, kChart, {}, services);
        benchmark::DoNotOptimize(out);
        listening += std::chrono::duration<double>(Clock::now() - from).count();
        runs = fake->runs().size();
    }
    const auto calls = static_cast<double>(state.iterations());
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["reader_s"] = reading / calls;
    state.counters["own_s"] = (listening - reading) / calls;
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(Listen)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void ReadTracks(benchmark::State& state)
{
    const Song& s = song();
    for (auto _ : state) {
        for (const fs::path& t : s.tracks) {
            if (t.filename() != "Bateria.wav") benchmark::DoNotOptimize(read_mono(t));
        }
    }
}
BENCHMARK(ReadTracks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
