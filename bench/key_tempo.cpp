// Key and tempo work on whole songs: the program's own time stretch and the key render through
// the stretcher on a 5-minute stereo WAV, and the preparation job on 8 tracks of 60 s with 1 and 4
// workers (mono tracks). The 5-minute file is left in /tmp/tavrilen-bench-key-tempo/cinco_minutos.wav for the
// side-by-side with the command-line stretcher:
//   time rubberband -2 -t 0.8333333 cinco_minutos.wav out.wav   (and -3, and -t 1.25)
//   time rubberband -3 -p 2 -t 0.9090909 cinco_minutos.wav out.wav
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "library/song/audio_file.h"
#include "library/song/prepared.h"
#include "library/stems/key_preparation.h"
#include "library/stems/stretch.h"
#include "library/stems/track_render.h"

namespace {

using namespace tavrilen::library;
namespace fs = std::filesystem;

// Times key and tempo work at three levels: a stretch in memory, a render from file to file, and a
// whole preparation job with several tracks. The audio is synthetic, written under bench_dir() on
// first use and reused by later runs, so a change to song_audio shows only after that folder is
// deleted. Both fixtures go through bench_dir(), which also sets APPDATA for the process, and the
// benchmarks call them before the work that is timed.
constexpr std::uint32_t kRate = 44100;

// The lambda runs once, on the first call. Code that looks up APPDATA afterwards gets the
// benchmark's own folder, even if the variable was already set.
fs::path bench_dir()
{
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / "tavrilen-bench-key-tempo";
        // Creates the parent folder as well, which the WAV files need.
        fs::create_directories(d / "dados");
        ::setenv("APPDATA", (d / "dados").c_str(), 1);
        return d;
    }();
    return dir;
}

/** Drums and a chord: hits every 250 ms over a sustained tone, stereo or mono.  */
std::vector<float> song_audio(double seconds, std::uint32_t seed, std::uint32_t channels = 2)
{
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> s(frames * channels);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t in_beat = i % 11025;
        // A linear congruential generator that relies on unsigned wraparound. The same seed gives
        // the same samples.
        x = x * 1664525U + 1013904223U;
        // The upper 24 bits fit a float exactly. Dividing by 2^23 gives 0 to just under 2, so the
        // noise lies from -1 to just under 1.
        const float noise = static_cast<float>(x >> 8) / 8388608.0F - 1.0F;
        // The hit falls to about 37% after 900 frames, some 20 ms. Its peak of 0.6 plus the
        // chord's 0.3 stays below full scale.
        const float hit = 0.6F * noise * std::exp(-static_cast<float>(in_beat) / 900.0F);
        const float t = static_cast<float>(i) / kRate;
        const float chord = 0.15F * (std::sin(2 * 3.14159265F * 220.0F * t) + std::sin(2 * 3.14159265F * 277.2F * t));
        s[channels * i] = hit + chord;
        // A quieter hit makes the channels differ. In mono this index would run past the end of
        // the vector.
        if (channels == 2) s[2 * i + 1] = 0.8F * hit + chord;
    }
    return s;
}

// An existing file is taken as it is, without a check of its contents.
const fs::path& five_minutes()
{
    static const fs::path path = [] {
        const fs::path p = bench_dir() / "cinco_minutos.wav";
        if (!fs::exists(p)) (void)save_wav_file(p, song_audio(300.0, 7), 2, kRate);
        return p;
    }();
    return path;
}

// Arguments are hundredths: 80 means a factor of 0.8. The decoded audio is static, so both factors
// share it and reading stays outside the loop.
void BM_TimeStretch(benchmark::State& state)
{
    const double factor = static_cast<double>(state.range(0)) / 100.0;
    static const AudioBuffer audio = *read_audio_file(five_minutes());
    for (auto _ : state) benchmark::DoNotOptimize(time_stretch(audio, factor));
    // Seconds of audio handled per second of measured time: 3 iterations are 900 s of audio, so 9
    // s of work would show 100.
    state.counters["x_tempo_real"] = benchmark::Counter(300.0 * static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TimeStretch)->Arg(80)->Arg(120)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TransposeTrack(benchmark::State& state)
{
    const fs::path out = bench_dir() / "transposto.wav";
    std::atomic<std::uint64_t> done{0};
    for (auto _ : state) {
        if (!transpose_track_file(five_minutes(), out, 2, 1.1, false, done).ok()) state.SkipWithError("render");
    }
    // Read back after the loop, so it isn't timed. Samples are interleaved stereo, hence the
    // division by 2, and 0 means the output could not be read.
    auto back = read_audio_file(out);
    state.counters["frames_out"] = back ? static_cast<double>(back->samples.size() / 2) : 0.0;
    state.counters["frames_want"] = static_cast<double>(stretched_length(300ULL * kRate, 1.1));
    state.counters["x_tempo_real"] = benchmark::Counter(300.0 * static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TransposeTrack)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

const Song& eight_track_song()
{
    static const Song song = [] {
        Song s;
        s.name = "Oito";
        s.folder = bench_dir() / "oito";
        fs::create_directories(s.folder);
        s.transpose = 2;
        s.speed = 1.1;
        const char* names[] = {"Baixo.wav", "Guitarra.wav", "Teclado.wav", "Piano.wav",
                               "Bateria.wav", "Percussao.wav", "Vozes.wav", "Cordas.wav"};
        std::uint32_t seed = 1;
        for (const char* n : names) {
            SongTrack t;
            t.file = n;
            t.path = s.folder / n;
            t.role = TrackRole::vs();
            if (!fs::exists(t.path)) (void)save_wav_file(t.path, song_audio(60.0, seed, 1), 1, kRate);
            // Advances even when the file already exists, so a track keeps its seed (1 for the
            // first, 8 for the last) whichever files are missing.
            ++seed;
            s.tracks.push_back(t);
        }
        return s;
    }();
    return song;
}

void BM_PreparationJob(benchmark::State& state)
{
    const Song& song = eight_track_song();
    PreparationSetup setup;
    // Workers = processors - 1.
    setup.processors = static_cast<unsigned>(state.range(0)) + 1;
    for (auto _ : state) {
        // The cache is emptied with the clock stopped. Left in place, files from the run with 1
        // worker could spare the run with 4 workers its rendering.
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(prepared_cache_folder(), ec);
        state.ResumeTiming();
        if (!run_key_preparation(song, {}, setup).ok()) state.SkipWithError("preparation");
    }
    state.counters["workers"] = static_cast<double>(state.range(0));
}
// Wall time is needed here, because the default CPU time covers the benchmark's own thread and
// would miss work done by other threads.
BENCHMARK(BM_PreparationJob)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
