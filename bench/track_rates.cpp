// Song tracks as the engine reads and buffers them: a track file at 48 kHz beside one at the
// project's 44.1 kHz, and the track rings' page release while playing.
//
//   BM_TrackFileRate/R       a 1500 Hz beep of 100 ms every 0.5 s, written at R Hz, for 30 s:
//                              hz, hz_error        the beep's frequency in an offline render
//                                                  (phase drift of a fit over its middle 80 ms),
//                                                  and that less 1500;
//                              beep_interval_s     the mean time from one beep's onset to the next;
//                              onset_error_frames  the largest distance of an onset from its
//                                                  place on the 0.5 s grid at 44.1 kHz;
//                              read_us_per_period  the track reader's processor time for one
//                                                  period of 128 frames at 44.1 kHz (decoding,
//                                                  and converting at 48 kHz): what the file's
//                                                  rate costs, off the audio callback;
//                            then the engine on a virtual device playing 8 such tracks in real
//                            time for TAVRILEN_BENCH_SECONDS (default 10):
//                              cb_p50_us, cb_p99_us, cb_max_us  its callback's time per period;
//                              reader_us_per_period  the track-reader thread's processor time
//                                                  per period of 128 frames, for the eight.
//   BM_RingPages/K           24 stereo tracks played in real time on a virtual device, counted
//                            over TAVRILEN_BENCH_SECONDS (default 10) once every ring has gone
//                            round once (25 s after the play begins), K 0: as the engine plays
//                            them, K 1: with every call that gives pages back dropped (this
//                            program stands in for madvise and counts the calls), which is how a
//                            build that gives read ring pages back while playing compares with
//                            one that does not; the two agree when none is given back. Figures:
//                            madvise_per_s, faults_per_s
//                            (minor page faults of the process), the callback's cb_p50_us,
//                            cb_p99_us, cb_max_us and over_half periods, and rss_mib at the end.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/tone_folder.h"
#include "engine/callback_timing.h"
#include "engine/engine.h"
#include "engine/feeder.h"
#include "engine/offline_render.h"
#include "engine/rate_matched_reader.h"
#include "engine/song_control.h"
#include "engine/testing/audio_fixtures.h"
#include "platform/audio/testing/audio_test_support.h"
#include "platform/audio/testing/sine_fit.h"
#include "platform/audio/virtual_host.h"

namespace {

std::atomic<bool> g_keep_pages{false};
std::atomic<std::uint64_t> g_madvise_calls{0};

}  // namespace

// Stands in for the C library's madvise in this program: counts the calls, and drops the ones
// that give pages back while g_keep_pages is set.
extern "C" int madvise(void* addr, size_t length, int advice) noexcept
{
    g_madvise_calls.fetch_add(1, std::memory_order_relaxed);
    if (advice == MADV_DONTNEED && g_keep_pages.load(std::memory_order_relaxed)) return 0;
    return static_cast<int>(::syscall(SYS_madvise, addr, length, advice));
}

namespace {

using namespace tavrilen;
using namespace tavrilen::engine;
using Clock = std::chrono::steady_clock;

constexpr double kBeepHz = 1500.0;
constexpr double kBeepS = 0.100;
constexpr double kBeepEvery = 0.5;
constexpr double kFileS = 30.0;
constexpr double kPeriodFrames = 128.0;

double seconds()
{
    const char* text = std::getenv("TAVRILEN_BENCH_SECONDS");
    const double v = text != nullptr ? std::atof(text) : 0.0;
    return v > 0.0 ? v : 10.0;
}

/** The beeps at `rate`, each under a raised-cosine attack and release of 2 ms.  */
std::vector<float> beeps(std::uint32_t rate)
{
    std::vector<float> out(static_cast<std::size_t>(kFileS * rate), 0.0F);
    for (double start = 0.0; start + kBeepS < kFileS; start += kBeepEvery) {
        const auto first = static_cast<std::size_t>(std::ceil(start * rate));
        for (std::size_t i = first; i < out.size(); ++i) {
            const double t = static_cast<double>(i) / rate - start;
            if (t >= kBeepS) break;
            const double edge = std::min({1.0, t / 0.002, (kBeepS - t) / 0.002});
            const double env = 0.5 - 0.5 * std::cos(M_PI * edge);
            out[i] = static_cast<float>(0.5 * env * std::sin(2.0 * M_PI * kBeepHz * t));
        }
    }
    return out;
}

/** Processor time of this thread, in microseconds.  */
double thread_cpu_us()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

/** Processor time of this process's threads named `name`, in microseconds.  */
double named_threads_cpu_us(const std::string& name)
{
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0.0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string n;
        std::getline(comm, n);
        if (n != name.substr(0, 15)) continue;  // the system keeps 15 characters of a name
        std::ifstream stat(task.path() / "stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = all.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(all.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        if (fields.size() < 13) continue;
        total += (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / tick * 1e6;
    }
    return total;
}

double rss_mib()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0.0;
}

/** The engine on a virtual stereo device at 44.1 kHz (real time) playing `tracks` from the
    start, counted over `run_s` seconds after the first `warm_s`: its callback's times, and the
    track reader's processor time (us).  */
struct PlayFigures {
    CallbackTimes times;
    double reader_us = 0.0;
    double frames = 0.0;
    std::string error;
};

PlayFigures play(const std::vector<std::filesystem::path>& tracks, double warm_s, double run_s,
                 const std::function<void()>& before, const std::function<void()>& after)
{
    PlayFigures out;
    auto devices = audio::VirtualHost::create({audio::testing::device_spec("Virtual A", "virtual-a", 2, 0, 44100)});
    if (!devices) {
        out.error = devices.error().message();
        return out;
    }
    audio::set_process_audio_host(*devices);
    {
        auto engine = start_engine(settings_for_master({"Virtual A", Backend::WasapiShared, 10, 0.0}));
        if (!engine) {
            out.error = engine.error().message();
            audio::set_process_audio_host(nullptr);
            return out;
        }
        std::vector<TrackEntry> entries;
        for (const auto& t : tracks) entries.push_back({t, StripKind::Vs});
        auto ready = prepare_song(**engine, std::move(entries), std::nullopt, std::nullopt);
        if (!ready) {
            out.error = ready.error().message();
        } else {
            (void)install_song(**engine, std::move(*ready));
            // Until the rings hold their read-ahead: the reader's work while playing is what counts.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const auto frames = [&] { return (*engine)->streams.front().counters()->frames.load(); };
            (void)start_playback(**engine);
            std::this_thread::sleep_for(std::chrono::duration<double>(warm_s));
            const std::uint64_t f0 = frames();
            const CallbackTimes t0 = engine_callback_times(**engine);
            const double r0 = named_threads_cpu_us("leitor-de-faixas");
            before();
            const auto until = Clock::now() + std::chrono::duration<double>(run_s);
            while (Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            after();
            out.reader_us = named_threads_cpu_us("leitor-de-faixas") - r0;
            out.times = callback_times_between(t0, engine_callback_times(**engine));
            out.frames = static_cast<double>(frames() - f0);
        }
    }
    audio::set_process_audio_host(nullptr);
    return out;
}

void put_callback_figures(benchmark::State& state, const CallbackTimes& t)
{
    state.counters["cb_p50_us"] = static_cast<double>(t.p50_ns) / 1000.0;
    state.counters["cb_p99_us"] = static_cast<double>(t.p99_ns) / 1000.0;
    state.counters["cb_max_us"] = static_cast<double>(t.max_ns) / 1000.0;
    state.counters["cb_periods"] = static_cast<double>(t.periods);
    state.counters["over_half"] = static_cast<double>(t.over_half);
}

void BM_TrackFileRate(benchmark::State& state)
{
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    engine::testing::TempDir dir;
    const auto path = dir / "Beep.wav";
    engine::testing::write_wav(path, engine::testing::WavFormat::Pcm24, 1, rate, beeps(rate));
    for (auto _ : state) {
        // What the listener hears: the offline render at the project's rate.
        std::vector<float> heard;
        EngineSettings settings = settings_for_master({"Principal", Backend::Asio, 30, 0});
        settings.routing.routes = {{RouteSource::VsL, 0, 0}};
        auto summary = render_offline({{{path, StripKind::Vs}}, std::nullopt, settings},
                                      [&](std::size_t device, std::span<const float> block) -> Result<void> {
                                          for (std::size_t i = 0; device == 0 && i < block.size(); i += 2) {
                                              heard.push_back(block[i]);
                                          }
                                          return ok();
                                      });
        if (!summary) {
            state.SkipWithError(summary.error().message().c_str());
            return;
        }
        std::vector<double> onsets;
        for (std::size_t i = 0; i < heard.size(); ++i) {
            if (std::fabs(heard[i]) >= 0.05F && (onsets.empty() || static_cast<double>(i) > onsets.back() + 4410.0)) {
                onsets.push_back(static_cast<double>(i));
            }
        }
        double onset_error = 0.0;
        for (std::size_t k = 0; k < onsets.size(); ++k) {
            // The first sample at the threshold lies a fixed few frames into each beep.
            onset_error = std::max(onset_error, std::fabs((onsets[k] - onsets[0]) - static_cast<double>(k) * 22050.0));
        }
        const auto middle = static_cast<std::size_t>(onsets.size() > 2 ? onsets[2] + 0.01 * 44100 : 0);
        const double hz =
            audio::testing::measured_frequency(std::span<const float>(heard).subspan(middle, 3528), kBeepHz / 44100) *
            44100;
        state.counters["hz"] = hz;
        state.counters["hz_error"] = hz - kBeepHz;
        state.counters["beep_interval_s"] =
            onsets.size() > 1 ? (onsets.back() - onsets.front()) / static_cast<double>(onsets.size() - 1) / 44100 : 0;
        state.counters["onset_error_frames"] = onset_error;

        // The reader alone: decoding, and converting when the file is at another rate.
        auto reader = open_reader(path);
        if (!reader) {
            state.SkipWithError(reader.error().message().c_str());
            return;
        }
        RateMatchedReader track = RateMatchedReader::open(std::move(*reader), 44100);
        std::vector<float> chunk;
        double frames = 0.0;
        const double cpu0 = thread_cpu_us();
        for (;;) {
            chunk.clear();
            auto got = track.read(chunk);
            if (!got || *got == 0) break;
            frames += static_cast<double>(*got);
        }
        state.counters["read_us_per_period"] = (thread_cpu_us() - cpu0) / (frames / kPeriodFrames);

        // The engine playing eight of them in real time.
        std::vector<std::filesystem::path> eight(8, path);
        const PlayFigures p = play(eight, 0.0, seconds(), [] {}, [] {});
        if (!p.error.empty()) {
            state.SkipWithError(p.error.c_str());
            return;
        }
        put_callback_figures(state, p.times);
        state.counters["reader_us_per_period"] = p.frames > 0 ? p.reader_us / (p.frames / kPeriodFrames) : 0.0;
    }
}
BENCHMARK(BM_TrackFileRate)->Arg(44100)->Arg(48000)->Iterations(1)->Unit(benchmark::kSecond);

// Counted once every ring has gone round once (its capacity is twice the read-ahead): from then
// on a ring whose pages are kept faults no more, and one that gives them back faults every page
// it writes again.
constexpr double kRingSeconds = 2.0 * kReadAheadSeconds;

void BM_RingPages(benchmark::State& state)
{
    const bool keep = state.range(0) != 0;
    static const bench::ToneFolder tones(24, 240 * 44100, 110.0, 7.0, 0.05);
    for (auto _ : state) {
        rusage r0{};
        std::uint64_t calls0 = 0;
        rusage r1{};
        std::uint64_t calls1 = 0;
        const double run_s = seconds();
        const PlayFigures p = play(
            tones.tracks, kRingSeconds + 5.0, run_s,
            [&] {
                g_keep_pages.store(keep);
                ::getrusage(RUSAGE_SELF, &r0);
                calls0 = g_madvise_calls.load();
            },
            [&] {
                ::getrusage(RUSAGE_SELF, &r1);
                calls1 = g_madvise_calls.load();
                state.counters["rss_mib"] = rss_mib();
                g_keep_pages.store(false);
            });
        if (!p.error.empty()) {
            state.SkipWithError(p.error.c_str());
            return;
        }
        state.counters["madvise_per_s"] = static_cast<double>(calls1 - calls0) / run_s;
        state.counters["faults_per_s"] = static_cast<double>(r1.ru_minflt - r0.ru_minflt) / run_s;
        state.counters["reader_us_per_s"] = p.reader_us / run_s;
        put_callback_figures(state, p.times);
    }
}
BENCHMARK(BM_RingPages)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
