// Audio analysis: the beat grid of a 5-minute click file (decode and analysis apart, WAV and
// MP3, and the same WAV through the peer `aubiotrack -i` as a whole program), the tempo
// estimates on drums + bass + mix of 5 minutes, song parts of six 5-minute stems (decoding
// excluded) and the waveform of eight stereo 5-minute tracks (cache miss and hit).
//
//   build/default/bench/bench_analysis --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>

#include "engine/testing/audio_fixtures.h"
#include "library/analysis/beat_grid.h"
#include "library/analysis/song_parts.h"
#include "library/analysis/tempo.h"
#include "library/analysis/waveform.h"
#include "library/song/beats.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::library;
namespace fs = std::filesystem;
using engine::testing::WavFormat;

constexpr std::uint32_t kRate = 44100;
// 300 s at 44,100 samples per second: 13,230,000 samples per channel.
constexpr std::uint64_t kFiveMinutes = 300ULL * kRate;

// A fixed seed makes the noise repeat from run to run. It must not be zero, since the shifts and
// xors below would then give zero forever.
std::uint32_t noise_state = 0x2545F491U;
float noise()
{
    noise_state ^= noise_state << 13;
    noise_state ^= noise_state >> 17;
    noise_state ^= noise_state << 5;
    // Dividing by 2^31 maps the 32-bit state to 0..2, and the subtraction moves that to -1..1.
    return static_cast<float>(noise_state) / 2147483648.0F - 1.0F;
}

/** A 4/4 click at 120 bpm, the downbeat louder: 1 kHz bursts of 20 ms.  */
std::vector<float> click_track()
{
    std::vector<float> out(kFiveMinutes, 0.0F);
    // At 120 bpm a beat lasts 0.5 s, or 22,050 samples, so the track holds 600 beats.
    for (std::uint64_t beat = 0; beat * 22050 < kFiveMinutes; ++beat) {
        const float level = beat % 4 == 0 ? 0.9F : 0.5F;
        // 882 samples are 20 ms. The second condition keeps a burst from running past the end of
        // the buffer.
        for (std::uint64_t k = 0; k < 882 && beat * 22050 + k < kFiveMinutes; ++k) {
            const double t = static_cast<double>(k) / kRate;
            out[beat * 22050 + k] =
                level * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * t) * std::exp(-120.0 * t));
        }
    }
    return out;
}

/** Kick on 1 and 3, noise snare on 2 and 4 at 120 bpm.  */
std::vector<float> drum_stem()
{
    std::vector<float> out(kFiveMinutes, 0.0F);
    for (std::uint64_t beat = 0; beat * 22050 < kFiveMinutes; ++beat) {
        const std::uint64_t at = beat * 22050;
        // Each hit lasts 4,410 samples, or 100 ms. Beats count from 0, so even numbers are beats 1
        // and 3 of the bar and get the 60 Hz kick; noise is drawn only for the odd ones.
        for (std::uint64_t k = 0; k < 4410 && at + k < kFiveMinutes; ++k) {
            const double t = static_cast<double>(k) / kRate;
            out[at + k] += beat % 2 == 0 ? static_cast<float>(std::exp(-30.0 * t) * std::sin(2.0 * std::numbers::pi * 60.0 * t))
                                         : 0.4F * noise() * static_cast<float>(std::exp(-40.0 * t));
        }
    }
    return out;
}

/** A sine whose pitch changes every 8 bars (16 s), for bass, harmony and voice stems.  */
std::vector<float> tone_stem(double base_hz, float level)
{
    std::vector<float> out(kFiveMinutes);
    double phase = 0.0;
    for (std::uint64_t i = 0; i < kFiveMinutes; ++i) {
        // The integer division numbers the 16 s blocks, and odd blocks sound 1.5 times higher.
        // With a base of 55 Hz, samples 0 to 705,599 are at 55 Hz and the next 705,600 at 82.5 Hz.
        const double hz = base_hz * ((i / (16 * kRate)) % 2 == 0 ? 1.0 : 1.5);
        // Adding up the phase keeps the wave continuous where the pitch changes. Computing it from
        // the time alone would make a jump there, heard as a click and open to being taken for an
        // onset.
        phase += 2.0 * std::numbers::pi * hz / kRate;
        out[i] = level * static_cast<float>(std::sin(phase));
    }
    return out;
}

// Writes all input files in its constructor. `dir` comes first because the paths are made from it.
// When the MP3 cannot be encoded, click_mp3 stays empty and the MP3 benchmark reports that instead
// of running.
struct Files {
    engine::testing::TempDir dir;
    fs::path click_wav;
    std::optional<fs::path> click_mp3;
    std::vector<fs::path> stereo_tracks;

    Files()
    {
        const auto click = click_track();
        click_wav = dir / "click.wav";
        engine::testing::write_wav(click_wav, WavFormat::Pcm16, 1, kRate, click);
        const engine::testing::EncodeTrack track{1, kRate, click};
        if (engine::testing::encode_audio(dir / "click.mp3", "mp3", "libmp3lame", std::span(&track, 1))) {
            click_mp3 = dir / "click.mp3";
        }
        for (int i = 0; i < 8; ++i) {
            // Eight different pitches, 110 Hz to 880 Hz in steps of 110, so the tracks differ from
            // one another.
            const auto mono = tone_stem(110.0 * (i + 1), 0.3F);
            std::vector<float> stereo(2 * mono.size());
            // Interleaves the channels: mono sample k goes to 2k (left) and 2k + 1 (right).
            for (std::size_t k = 0; k < mono.size(); ++k) stereo[2 * k] = stereo[2 * k + 1] = mono[k];
            stereo_tracks.push_back(dir / ("track" + std::to_string(i) + ".wav"));
            engine::testing::write_wav(stereo_tracks.back(), WavFormat::Pcm16, 2, kRate, stereo);
        }
    }
};

// Built on the first call and shared by the benchmarks, so a filtered run that needs no files
// writes none.
Files& files()
{
    static Files f;
    return f;
}

void BM_DetectBeatsInFile_Wav(benchmark::State& state)
{
    (void)files();  // written once, before the first timing
    for (auto _ : state) {
        auto d = detect_beats_in_file(files().click_wav);
        if (!d) state.SkipWithError(d.error().message().c_str());
        benchmark::DoNotOptimize(d);
    }
}
// Here and below, wall time decides the iteration count and is the time to compare, so work done
// outside the calling thread counts as well.
BENCHMARK(BM_DetectBeatsInFile_Wav)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding alone. Together with the analysis benchmark below it shows how the time of the whole
// WAV run divides.
void BM_ReadMono_ClickWav(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(read_mono(files().click_wav));
}
BENCHMARK(BM_ReadMono_ClickWav)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DetectBeatGrid_Analysis(benchmark::State& state)
{
    // Decoded once outside the loop, so that only the grid detection is timed.
    const auto mono = read_mono(files().click_wav);
    for (auto _ : state) benchmark::DoNotOptimize(detect_beat_grid(mono->samples, mono->sample_rate));
}
BENCHMARK(BM_DetectBeatGrid_Analysis)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DetectBeatsInFile_Mp3(benchmark::State& state)
{
    if (!files().click_mp3) {
        state.SkipWithError("no MP3 encoder in this FFmpeg");
        // SkipWithError does not leave the function; without this return the loop setup would go
        // on towards an empty path.
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(detect_beats_in_file(*files().click_mp3));
}
BENCHMARK(BM_DetectBeatsInFile_Mp3)->Unit(benchmark::kMillisecond)->UseRealTime();

/** The peer, as a whole program on the same WAV: `aubiotrack -i FILE`.  */
void BM_Peer_Aubiotrack(benchmark::State& state)
{
    if (std::system("command -v aubiotrack >/dev/null 2>&1") != 0) {
        state.SkipWithError("aubiotrack is not installed (scripts/setup-deps installs aubio-tools)");
        return;
    }
    // Each run pays for a shell, the program's start and its own decoding, so its counterpart is
    // BM_DetectBeatsInFile_Wav, not the analysis alone.
    const std::string command = "aubiotrack -i '" + files().click_wav.string() + "' >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("aubiotrack failed");
    }
}
// Wall time is essential here: the work happens in a child process, whose CPU time is not counted
// as this thread's.
BENCHMARK(BM_Peer_Aubiotrack)->Unit(benchmark::kMillisecond)->UseRealTime();

// The member initialisers run before the constructor body, so drums and bass are complete when the
// mix adds them. The sum may go beyond 1.0; it stays in floats and is not clipped.
struct Stems {
    std::vector<float> drums = drum_stem();
    std::vector<float> bass = tone_stem(55.0, 0.4F);
    std::vector<float> mix;
    Stems()
    {
        mix.resize(kFiveMinutes);
        for (std::size_t i = 0; i < mix.size(); ++i) mix[i] = drums[i] + bass[i];
    }
};

Stems& stems()
{
    static Stems s;
    return s;
}

void BM_EstimateTempo(benchmark::State& state)
{
    Stems& s = stems();  // made once, before the first timing
    for (auto _ : state) benchmark::DoNotOptimize(estimate_tempo(s.drums, s.bass, s.mix, kRate));
}
BENCHMARK(BM_EstimateTempo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EstimateGrid(benchmark::State& state)
{
    // The same stems as BM_EstimateTempo, so the two times can be compared directly.
    Stems& s = stems();
    for (auto _ : state) benchmark::DoNotOptimize(estimate_grid(s.drums, s.bass, s.mix, kRate));
}
BENCHMARK(BM_EstimateGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DetectParts_SixStems(benchmark::State& state)
{
    Stems& s = stems();
    // These tones and the bass change pitch at the same samples, every 16 s, which gives the song
    // clear changes of harmony.
    const auto guitar = tone_stem(220.0, 0.2F);
    const auto keys = tone_stem(330.0, 0.2F);
    const auto other = tone_stem(440.0, 0.1F);
    const auto vocal = tone_stem(261.6, 0.3F);
    PartSignals signals;
    signals.accompaniment = {s.bass, guitar, keys, other};
    signals.vocal = vocal;
    signals.drums = s.drums;
    // Written by hand at the stems' 120 bpm instead of detected, so the loop times detect_parts
    // alone.
    const BeatGrid grid{120.0, 4, 0, kRate, {}};
    for (auto _ : state) benchmark::DoNotOptimize(detect_parts(signals, grid, 150));
}
BENCHMARK(BM_DetectParts_SixStems)->Unit(benchmark::kMillisecond)->UseRealTime();

WaveSource eight_tracks()
{
    WaveSource source;
    source.paths = files().stereo_tracks;
    return source;
}

void BM_WaveformPeaks_Miss(benchmark::State& state)
{
    // Making the source also writes the files if no earlier benchmark did, which keeps that work
    // out of the timing.
    const WaveSource source = eight_tracks();
    for (auto _ : state) {
        // Must stay inside the loop, or only the first pass would be a miss. The reset is
        // therefore part of the measured time.
        detail::reset_waveform_cache();
        benchmark::DoNotOptimize(waveform_peaks(source, 4000));
    }
}
BENCHMARK(BM_WaveformPeaks_Miss)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WaveformPeaks_Hit(benchmark::State& state)
{
    const WaveSource source = eight_tracks();
    (void)waveform_peaks(source, 4000);
    // The untimed call above fills the cache. Source and bin count must stay the same in both
    // calls, or the loop would time a miss.
    for (auto _ : state) benchmark::DoNotOptimize(waveform_peaks(source, 4000));
}
BENCHMARK(BM_WaveformPeaks_Hit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
