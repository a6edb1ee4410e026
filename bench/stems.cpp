// Stem separation benchmarks on a 5-minute stereo song with the tiny test models (so the figures
// are the separation's own work: wall time minus the time inside model runs; wall_s and cpu_s are
// the whole call's wall and processor seconds, every thread's), the Lanczos
// resampler against libsoxr at very-high quality, the vocal spectrogram round trip against a plain
// FFTW loop, and the clean-up corrections on a 5-minute residual.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <soxr.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "engine/testing/audio_fixtures.h"
#include "library/stems/chunked_run.h"
#include "library/stems/clean_stft.h"
#include "library/stems/lanczos.h"
#include "library/stems/ort_model.h"
#include "library/stems/roformer_stft.h"
#include "library/stems/separation.h"

namespace {

using namespace tavrilen::library;
namespace fs = std::filesystem;

// Frames per channel: 5 * 60 * 44100 = 13,230,000. An interleaved stereo buffer holds twice that
// many samples.
constexpr std::size_t kSong = 5 * 60 * 44100;
const fs::path kModels{TAVRILEN_STEM_BENCH_MODELS};

// Builds a repeatable mono test signal: a sine of amplitude 0.3 that advances `step` radians per
// sample, plus noise drawn from `seed`. The same arguments give the same samples, so runs stay
// comparable. A step of 0.031 at 44,100 Hz is about 218 Hz.
std::vector<float> signal(std::size_t n, double step, std::uint32_t seed)
{
    std::vector<float> x(n);
    std::uint32_t s = seed;
    for (std::size_t i = 0; i < n; ++i) {
        // The unsigned arithmetic wraps modulo 2^32 by definition, which the generator relies on.
        // Only the upper 24 bits are used below, as the low bits of such a generator repeat after
        // short cycles.
        s = s * 1664525U + 1013904223U;
        // The noise term lies within ±0.025, so with the sine the peak stays below 0.325 and the
        // 16-bit file does not clip.
        x[i] = 0.3F * static_cast<float>(std::sin(step * static_cast<double>(i))) +
               0.05F * static_cast<float>(static_cast<double>(s >> 8) / 16777216.0 - 0.5);
    }
    return x;
}

/** A 5-minute stereo song written once per process.  */
const fs::path& song_file()
{
    // The static initialiser runs on the first call only; later benchmarks reuse the file. The
    // process id in the name keeps simultaneous runs apart.
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / ("tavrilen-bench-stems-" + std::to_string(::getpid()) + ".wav");
        // The channels differ in both pitch and noise seed, so the separation is not fed two
        // identical channels.
        const std::vector<float> l = signal(kSong, 0.031, 1);
        const std::vector<float> r = signal(kSong, 0.047, 2);
        std::vector<float> s(2 * kSong);
        for (std::size_t i = 0; i < kSong; ++i) {
            s[2 * i] = l[i];
            s[2 * i + 1] = r[i];
        }
        tavrilen::engine::testing::write_wav(p, tavrilen::engine::testing::WavFormat::Pcm16, 2, 44100, s);
        // atexit takes a plain function pointer, so this lambda cannot capture `p` and builds the
        // same name again. A change to the name above must be repeated here, or the file is left
        // behind.
        std::atexit([] { std::error_code ec; fs::remove(fs::temp_directory_path() / ("tavrilen-bench-stems-" + std::to_string(::getpid()) + ".wav"), ec); });
        return p;
    }();
    return path;
}

// ru_maxrss is in KiB on Linux, hence the division. It is the highest value since the process
// started and never falls, so a benchmark's figure can include the peak of one that ran earlier.
double peak_rss_mb()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

SeparationSetup tiny_models()
{
    SeparationSetup setup;
    // Replaces the model lookup with local paths chosen by each spec's env_var; a spec matching
    // neither name gets the four-stem model.
    setup.fetch_model = [](const ModelSpec& spec, const JobProgressFn&) -> tavrilen::Result<fs::path> {
        if (spec.env_var == "TAVRILEN_STEM_MODEL") return kModels / "six_stem.onnx";
        if (spec.env_var == "TAVRILEN_VOCAL_MODEL") return kModels / "vocal.onnx";
        return kModels / "four_stem.onnx";
    };
    return setup;
}

// User plus system time of the whole process, all threads together, so a difference of two
// readings can exceed the wall time between them.
double process_cpu_s()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Shared body of both routes. It reports its own iteration time, so its benchmarks must be
// registered with UseManualTime.
void run_route(benchmark::State& state, bool simple)
{
    const fs::path& in = song_file();
    const fs::path out = fs::temp_directory_path() / ("tavrilen-bench-stems-out-" + std::to_string(::getpid()));
    double outside = 0.0;
    double wall = 0.0;
    double cpu = 0.0;
    SeparationSetup setup = tiny_models();
    // An argument of 0 leaves the setup's default processor count in place.
    if (state.range(0) > 0) setup.processors = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        const double run_before = ort_run_seconds();
        const double cpu_before = process_cpu_s();
        const auto t0 = std::chrono::steady_clock::now();
        auto r = run_stem_separation(in, out, nullptr, false, simple, true, setup);
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu = process_cpu_s() - cpu_before;
        if (!r) state.SkipWithError(r.error().message().c_str());
        // Takes the growth of the model-run total during this call off the wall time: 10 s of wall
        // with 7 s in runs would give 3 s. cpu_s has no such deduction.
        outside = wall - (ort_run_seconds() - run_before);
        state.SetIterationTime(outside);
        std::error_code ec;
        // The output is deleted after the clocks are read, so the deletion is not counted and the
        // next iteration starts without it.
        fs::remove_all(out, ec);
    }
    // Segments per six-stem run over the song, and the overlap-add rate outside the runs.
    const std::size_t segments = stem_segment_count(kSong) + (simple ? stem_segment_count(kSong + 16317) : 2 * stem_segment_count(kSong));
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["wall_minus_run_s"] = outside;
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = cpu;
    state.counters["processors"] = setup_processors(setup);
    const double added = static_cast<double>(segments) * (simple ? 12.0 : 4.0) * kStemSegment;
    state.counters["overlap_add_samples_per_s"] = added / outside;
    state.counters["peak_rss_MB"] = peak_rss_mb();
}

void BM_SimpleRoute(benchmark::State& state) { run_route(state, true); }
void BM_CleanRoute(benchmark::State& state) { run_route(state, false); }

const std::vector<float>& song48()
{
    static const std::vector<float> x = signal(5 * 60 * 48000, 0.02, 3);
    return x;
}

// One mono signal is resampled twice to stand for stereo. Each pass turns 14,400,000 samples into
// about 13,230,000.
void BM_LanczosSingleThread(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(resample_lanczos(song48(), 48000, 44100));
        benchmark::DoNotOptimize(resample_lanczos(song48(), 48000, 44100));  // two channels
    }
}

void BM_LanczosThreads(benchmark::State& state)
{
    // hardware_concurrency may return 0 when the count is unknown; at least one thread is then
    // requested.
    const unsigned threads = std::max(std::thread::hardware_concurrency(), 1U);
    for (auto _ : state) {
        benchmark::DoNotOptimize(resample_lanczos_parallel(song48(), 48000, 44100, threads));
        benchmark::DoNotOptimize(resample_lanczos_parallel(song48(), 48000, 44100, threads));
    }
    state.counters["threads"] = threads;
}

void BM_SoxrVeryHigh(benchmark::State& state)
{
    const std::vector<float>& in = song48();
    // Allocated once outside the timed loop, with 16 samples of slack beyond the Lanczos length so
    // that a slightly longer soxr result still fits.
    std::vector<float> out(lanczos_output_length(in.size(), 48000, 44100) + 16);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    for (auto _ : state) {
        for (int ch = 0; ch < 2; ++ch) {
            std::size_t done = 0;
            soxr_oneshot(48000, 44100, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, &io, &q, nullptr);
            benchmark::DoNotOptimize(done);
        }
    }
}

void BM_VocalSpectrogramRoundTrip(benchmark::State& state)
{
    // The transform state and input are prepared before the loop, so only the forward and inverse
    // passes are timed.
    const RoformerStft st = roformer_stft_new();
    const std::vector<float> chunk = signal(kRoformerChunk, 0.05, 4);
    for (auto _ : state) {
        auto spec = roformer_stft(st, chunk);
        benchmark::DoNotOptimize(roformer_istft(st, spec));
    }
}

/** The same number of 2048-point transforms, forward and back, with nothing around them.  */
void BM_PlainFftwLoop(benchmark::State& state)
{
    float* in = fftwf_alloc_real(2048);
    // A real transform of 2048 points yields 2048 / 2 + 1 = 1025 complex bins.
    fftwf_complex* mid = fftwf_alloc_complex(1025);
    float* back = fftwf_alloc_real(2048);
    fftwf_plan f = fftwf_plan_dft_r2c_1d(2048, in, mid, FFTW_ESTIMATE);
    fftwf_plan b = fftwf_plan_dft_c2r_1d(2048, mid, back, FFTW_ESTIMATE);
    for (std::size_t i = 0; i < 2048; ++i) in[i] = static_cast<float>(i % 17) * 0.01F;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kRoformerFrames; ++i) {
            fftwf_execute(f);
            // The inverse may overwrite `mid`, which does no harm because the forward plan refills
            // it on each pass. FFTW does not normalise, so `back` is 2048 times `in`: back[7] is
            // about 0.07 * 2048 = 143.4.
            fftwf_execute(b);
        }
        benchmark::DoNotOptimize(back[7]);
    }
    fftwf_destroy_plan(f);
    fftwf_destroy_plan(b);
    fftwf_free(in);
    fftwf_free(mid);
    fftwf_free(back);
}

void BM_LimitResidualAndSteadyPart(benchmark::State& state)
{
    // The thread count is fixed when the state is built, so each registered argument gets its own.
    const CleanStft st = clean_stft_new(static_cast<unsigned>(state.range(0)));
    const std::vector<float> residual = signal(kSong, 0.03, 5);
    const std::vector<float> reference = signal(kSong, 0.07, 6);
    for (auto _ : state) {
        benchmark::DoNotOptimize(limit_residual(st, residual, reference));
        benchmark::DoNotOptimize(steady_part(st, reference));
    }
    state.counters["peak_rss_MB"] = peak_rss_mb();
}

}  // namespace

// The argument is the processor count the separation is given (0: all the system reports).
BENCHMARK(BM_SimpleRoute)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CleanRoute)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LanczosSingleThread)->Iterations(1)->Unit(benchmark::kMillisecond);
// Measured by wall clock, since the main thread's processor time would miss work done on other
// threads.
BENCHMARK(BM_LanczosThreads)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoxrVeryHigh)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VocalSpectrogramRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFftwLoop)->Unit(benchmark::kMillisecond);
// The argument is the clean-up's thread count.
BENCHMARK(BM_LimitResidualAndSteadyPart)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)
    ->UseRealTime()->MeasureProcessCPUTime();
