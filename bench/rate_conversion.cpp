// Playing at the project's 44.1 kHz on a device that runs at another rate.
//
//   BM_Converter/K/C         one device period of 128 frames at 48 kHz made from 44.1 kHz, C
//                            channels, by converter K: 0 ours (rate_converter.h, fixed-ratio
//                            polyphase), 1 libsoxr VHQ, 2 libsoxr HQ, 3 libsamplerate
//                            SINC_BEST_QUALITY, 4 libsamplerate SINC_MEDIUM_QUALITY. Besides the
//                            time: the share of the 2.67 ms period, THD+N of a 1 kHz and of a
//                            19 kHz sine at -6 dBFS (dB), the latency from taking a frame to
//                            hearing it (ms: the filter's delay and a queue's average fill) and
//                            whether the input frames per call vary.
//   BM_JackConversion/R/T/C  the engine on a private dummy JACK server at R Hz, 128 frames, 8
//                            playback ports, playing a 1 kHz sine on output 1 (and T - 1 tone
//                            tracks on outputs 3 and 4) for TAVRILEN_BENCH_SECONDS (default 60)
//                            of device time; C 1 = through the system host (converting), 0 =
//                            the JACK host alone (how the program opened JACK before it
//                            converted). Figures:
//                              cb_p50/p99/max_share  our callback's time (conversion and render)
//                                                    per period, as a share of the period, from
//                                                    a histogram of every call (1 us bins);
//                              cb_p99_us, cb_max_us  the same in microseconds;
//                              cb_over_period        calls longer than the period (xruns we caused);
//                              xruns                 the server's xruns while we played;
//                              eng_p50/p99/max_share the engine's own histogram of its callback
//                                                    (the whole device period, conversion
//                                                    included, against the device's period);
//                              xruns_control_same    a do-nothing client's on the same server;
//                              xruns_control_server  a do-nothing client's on a twin server
//                                                    running beside it the same graph with a
//                                                    stand-in that writes a constant in place
//                                                    of the program (the machine's own misses),
//                                                    in a process of its own (libjack serves
//                                                    one server per process);
//                              thd_n_db_median/worst THD+N of the captured sine per 0.1 s block
//                                                    (recorded at the server's frame time);
//                              dropout_blocks        blocks whose THD+N is above -90 dB;
//                              dropouts_not_at_xrun  of those, blocks with no xrun of the server in
//                                                    them or next to them (the program's dropouts);
//                              hz_error_median/spread the sine's frequency - 1000 Hz, per clean block;
//                              conversion_ms         the latency the conversion adds;
//                              realtime              1 when the server runs real-time (-R held).
//   TAVRILEN_BENCH_RT=0 starts the servers without -R. A client that a server refuses (the
//   control, the recorder, the stand-in, the twin's process) fails the run with its reason.
#include <benchmark/benchmark.h>

#include <jack/jack.h>
#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/jack_twin.h"
#include "bench/tone_folder.h"
#include "engine/callback_timing.h"
#include "engine/engine.h"
#include "engine/song_control.h"
#include "engine/testing/audio_fixtures.h"
#include "platform/audio/alsa_host.h"
#include "platform/audio/forwarding_host.h"
#include "platform/audio/jack_clients.h"
#include "platform/audio/jack_host.h"
#include "platform/audio/rate_converter.h"
#include "platform/audio/testing/jack_test_server.h"
#include "platform/audio/testing/sine_fit.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::engine;
using audio::testing::fit_sine;
using bench::ControlClient;
using bench::FrameCapture;
using bench::TwinProcess;

const char* g_program = "bench_rate_conversion";

constexpr std::uint32_t kFrom = 44100;
constexpr std::uint32_t kTo = 48000;
constexpr std::uint32_t kPeriod = 128;

// ---- Converters side by side ------------------------------------------------------------

/** One converter behind a common face: take input frames, give what it has.  */
class Converter {
public:
    virtual ~Converter() = default;
    /** Makes exactly `out_frames` frames into `out`, pulling input from `source`.  */
    virtual void period(std::size_t out_frames, float* out, const std::function<void(float*, std::size_t)>& source) = 0;
    [[nodiscard]] virtual bool fixed_calls() const = 0;  // the frames per call do not vary
};

class Ours final : public Converter {
public:
    explicit Ours(std::uint16_t ch) : c_(audio::RateConverter::create(kFrom, kTo, ch, 8192).value()) {}
    void period(std::size_t n, float* out, const std::function<void(float*, std::size_t)>& source) override
    {
        const std::size_t in = c_.input_for_output(n);
        source(c_.input_space(in).data(), in);
        c_.process_rt(in, out, n);
    }
    [[nodiscard]] bool fixed_calls() const override { return false; }

private:
    audio::RateConverter c_;
};

/** A library that takes input blocks of about one period and gives what they make, a varying
    count: the device's period is pulled from a FIFO, fed block by block until it holds the
    period; what is over waits there (latency the library's way adds in a real-time path).  */
class Queued : public Converter {
public:
    explicit Queued(std::uint16_t ch)
        : ch_(ch), fifo_(std::size_t{1} << 16), in_(kBlockIn * ch), made_(std::size_t{kRoom} * ch)
    {
    }
    void period(std::size_t n, float* out, const std::function<void(float*, std::size_t)>& source) override
    {
        while (held_ < n) {
            source(in_.data(), kBlockIn);
            const std::size_t got = convert(in_.data(), kBlockIn, made_.data(), kRoom);
            std::copy_n(made_.data(), got * ch_, fifo_.data() + held_ * ch_);
            held_ += got;
        }
        std::copy_n(fifo_.data(), n * ch_, out);
        std::copy(fifo_.data() + n * ch_, fifo_.data() + held_ * ch_, fifo_.data());
        held_ -= n;
    }
    [[nodiscard]] bool fixed_calls() const override { return true; }

protected:
    static constexpr std::size_t kBlockIn = 118;
    static constexpr std::size_t kRoom = 4096;
    virtual std::size_t convert(const float* in, std::size_t frames, float* out, std::size_t room) = 0;
    std::uint16_t ch_;

private:
    std::vector<float> fifo_;
    std::vector<float> in_;
    std::vector<float> made_;
    std::size_t held_ = 0;
};

class Soxr final : public Queued {
public:
    Soxr(std::uint16_t ch, unsigned long quality) : Queued(ch)
    {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
        s_ = soxr_create(kFrom, kTo, ch, &error, &io, &q, nullptr);
    }
    ~Soxr() override { soxr_delete(s_); }

private:
    std::size_t convert(const float* in, std::size_t frames, float* out, std::size_t room) override
    {
        std::size_t used = 0;
        std::size_t made = 0;
        soxr_process(s_, in, frames, &used, out, room, &made);
        return made;
    }
    soxr_t s_ = nullptr;
};

class Src final : public Queued {
public:
    Src(std::uint16_t ch, int type) : Queued(ch)
    {
        int error = 0;
        s_ = src_new(type, ch, &error);
    }
    ~Src() override { src_delete(s_); }

private:
    std::size_t convert(const float* in, std::size_t frames, float* out, std::size_t room) override
    {
        SRC_DATA d{};
        d.data_in = in;
        d.input_frames = static_cast<long>(frames);
        d.data_out = out;
        d.output_frames = static_cast<long>(room);
        d.src_ratio = static_cast<double>(kTo) / kFrom;
        src_process(s_, &d);
        return static_cast<std::size_t>(d.output_frames_gen);
    }
    SRC_STATE* s_ = nullptr;
};

std::unique_ptr<Converter> make_converter(int kind, std::uint16_t ch)
{
    switch (kind) {
    case 0: return std::make_unique<Ours>(ch);
    case 1: return std::make_unique<Soxr>(ch, SOXR_VHQ);
    case 2: return std::make_unique<Soxr>(ch, SOXR_HQ);
    case 3: return std::make_unique<Src>(ch, SRC_SINC_BEST_QUALITY);
    default: return std::make_unique<Src>(ch, SRC_SINC_MEDIUM_QUALITY);
    }
}

/** What a converter made of a signal: channel 0, and how far ahead of the device the input
    was taken, on average over the periods (s).  */
struct RunResult {
    std::vector<float> out;
    double read_ahead_s = 0.0;
};

/** `seconds` of what the converter makes from `signal(frame)` on every channel.  */
template <class Signal>
RunResult run_through(int kind, std::uint16_t ch, double seconds, Signal signal)
{
    auto c = make_converter(kind, ch);
    std::uint64_t at = 0;
    const auto source = [&](float* in, std::size_t frames) {
        for (std::size_t f = 0; f < frames; ++f, ++at) {
            for (std::uint16_t k = 0; k < ch; ++k) in[f * ch + k] = signal(at);
        }
    };
    RunResult r;
    std::vector<float> block(std::size_t{kPeriod} * ch);
    const auto periods = static_cast<std::size_t>(seconds * kTo / kPeriod);
    double ahead = 0.0;
    for (std::size_t p = 0; p < periods; ++p) {
        c->period(kPeriod, block.data(), source);
        for (std::size_t f = 0; f < kPeriod; ++f) r.out.push_back(block[f * ch]);
        // Input taken so far against the device time played so far, at the end of the period.
        ahead += static_cast<double>(at) / kFrom - static_cast<double>(r.out.size()) / kTo;
    }
    r.read_ahead_s = ahead / static_cast<double>(periods);
    return r;
}

double thd_n_db(int kind, double hz)
{
    const auto out = run_through(kind, 2, 1.0, [hz](std::uint64_t i) {
        return static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kFrom));
    }).out;
    // Past the start-up of the longest filter.
    return fit_sine(std::span<const float>(out).subspan(8192), hz / kTo).thd_n_db;
}

/** From the moment a frame is taken from the source to the moment it sounds, in ms: where an
    impulse at input frame 0 comes out (the peak, parabola-interpolated), plus how far ahead of
    the device the input is taken (a queue's fill, on average).  */
double latency_ms(int kind)
{
    const auto run = run_through(kind, 1, 0.25, [](std::uint64_t i) { return i == 0 ? 1.0F : 0.0F; });
    const std::vector<float>& out = run.out;
    const auto peak = std::max_element(out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    const auto i = static_cast<std::size_t>(peak - out.begin());
    double at = static_cast<double>(i);
    if (i > 0 && i + 1 < out.size()) {
        const double a = out[i - 1], b = out[i], c = out[i + 1];
        at += 0.5 * (a - c) / (a - 2 * b + c);
    }
    return (at / kTo + run.read_ahead_s) * 1000.0;
}

void BM_Converter(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const auto ch = static_cast<std::uint16_t>(state.range(1));
    auto c = make_converter(kind, ch);
    std::vector<float> out(std::size_t{kPeriod} * ch);
    float phase = 0.0F;
    const std::function<void(float*, std::size_t)> source = [&](float* in, std::size_t frames) {
        for (std::size_t i = 0; i < frames * ch; ++i) in[i] = std::sin(phase += 0.01F);
    };
    for (auto _ : state) {
        c->period(kPeriod, out.data(), source);
        benchmark::DoNotOptimize(out.data());
    }
    // Time per call over the period's length, in %: elapsed / (calls x period) x 100.
    const double period_s = static_cast<double>(kPeriod) / kTo;
    state.counters["pct_of_period"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * period_s / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["thd_n_1k_db"] = thd_n_db(kind, 1000.0);
    state.counters["thd_n_19k_db"] = thd_n_db(kind, 19000.0);
    state.counters["latency_ms"] = latency_ms(kind);
    state.counters["varying_input"] = c->fixed_calls() ? 0 : 1;
}
BENCHMARK(BM_Converter)->ArgsProduct({{0, 1, 2, 3, 4}, {2, 8}});

// ---- The engine on a dummy JACK server ----------------------------------------------------

double seconds()
{
    const char* text = std::getenv("TAVRILEN_BENCH_SECONDS");
    const double v = text != nullptr ? std::atof(text) : 0.0;
    return v > 0.0 ? v : 60.0;
}

bool want_realtime()
{
    const char* text = std::getenv("TAVRILEN_BENCH_RT");
    return text == nullptr || std::string{text} != "0";
}

/** Per-call time of a callback, in 1 us bins up to 50 ms. One writer (the callback's thread);
    read after the stream has stopped.  */
struct CallTimes {
    std::vector<std::uint32_t> bins = std::vector<std::uint32_t>(50000, 0);
    std::uint64_t calls = 0;
    std::uint64_t over_period = 0;
    std::int64_t period_ns = 0;

    [[nodiscard]] double quantile_us(double q) const
    {
        const auto want = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(calls)));
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < bins.size(); ++i) {
            seen += bins[i];
            if (seen >= want && seen > 0) return static_cast<double>(i + 1);
        }
        return static_cast<double>(bins.size());
    }
};

class TimedOutput final : public audio::OutputCallback {
public:
    TimedOutput(std::unique_ptr<audio::OutputCallback> inner, std::shared_ptr<CallTimes> times)
        : inner_(std::move(inner)), times_(std::move(times))
    {
    }
    void fill_rt(const audio::OutputBuffer& b, const audio::OutputTime& t) noexcept override
    {
        const auto start = std::chrono::steady_clock::now();
        inner_->fill_rt(b, t);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        CallTimes& c = *times_;
        ++c.bins[std::min<std::size_t>(static_cast<std::size_t>(ns / 1000), c.bins.size() - 1)];
        ++c.calls;
        if (ns > c.period_ns) ++c.over_period;
    }
    void on_error(const audio::StreamError& e) noexcept override { inner_->on_error(e); }

private:
    std::unique_ptr<audio::OutputCallback> inner_;
    std::shared_ptr<CallTimes> times_;
};

/** The JACK host with every output callback timed.  */
class TimedJackHost final : public audio::ForwardingHost {
public:
    TimedJackHost(std::string server, std::shared_ptr<CallTimes> times)
        : ForwardingHost(std::make_shared<audio::JackHost>(std::vector<std::string>{std::move(server)}, true)),
          times_(std::move(times))
    {
    }
    Result<std::unique_ptr<audio::AudioStream>> build_output_stream(Backend b, std::string_view id,
                                                                    const audio::StreamConfig& c,
                                                                    std::unique_ptr<audio::OutputCallback> cb) override
    {
        times_->period_ns = static_cast<std::int64_t>(1e9 * kPeriod / c.sample_rate);
        return ForwardingHost::build_output_stream(b, id, c, std::make_unique<TimedOutput>(std::move(cb), times_));
    }

private:
    std::shared_ptr<CallTimes> times_;
};

constexpr std::uint64_t kSongFrames = 10 * 44100;  // 10 000 whole cycles of 1 kHz: it loops seamlessly

struct Song {
    bench::ToneFolder tones{63, kSongFrames, 110.0, 7.0, 0.01};
    std::filesystem::path sine = tones.dir / "Click.wav";
    Song()
    {
        std::vector<float> s(kSongFrames);
        for (std::uint64_t i = 0; i < kSongFrames; ++i) {
            s[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 44100.0));
        }
        tavrilen::engine::testing::write_wav(sine, tavrilen::engine::testing::WavFormat::Float32, 1, 44100, s);
    }
};

const Song& song()
{
    static const Song s;
    return s;
}

struct Installed {
    explicit Installed(std::shared_ptr<audio::AudioHost> host) { audio::set_process_audio_host(std::move(host)); }
    ~Installed() { audio::set_process_audio_host(nullptr); }
};

void BM_JackConversion(benchmark::State& state)
{
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto tracks = static_cast<std::size_t>(state.range(1));
    const bool converting = state.range(2) != 0;
    song();
    const auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "BM_JackConversion: %s\n", why.c_str());
        state.SkipWithError(why.c_str());
    };
    for (auto _ : state) {
        audio::testing::JackTestServer server(kPeriod, rate, want_realtime(), 8);
        if (!server.available()) {
            fail(server.why());
            return;
        }
        TwinProcess twin(g_program, kPeriod, rate, want_realtime());
        if (!twin.ready()) {
            fail(twin.why());
            return;
        }
        auto times = std::make_shared<CallTimes>();
        auto jack = std::make_shared<TimedJackHost>(server.name(), times);
        Installed installed(converting ? audio::make_system_host(jack, std::make_shared<audio::AlsaHost>())
                                       : std::shared_ptr<audio::AudioHost>(jack));
        ControlClient same(server.name());
        const double run_s = seconds();
        FrameCapture capture(server.name(), static_cast<std::size_t>((run_s + 5.0) * rate));
        if (!same.why().empty() || !capture.why().empty()) {
            fail(same.why().empty() ? capture.why() : same.why());
            return;
        }

        EngineSettings settings = settings_for_master({"JACK (" + server.name() + ")", Backend::Asio, 30, 0.0});
        settings.force_full_volume = false;
        settings.routing.routes = {{RouteSource::Click, 0, 0, 0.0F}, {RouteSource::VsL, 0, 2, 0.0F},
                                   {RouteSource::VsR, 0, 3, 0.0F}};
        auto engine = start_engine(settings);
        if (!engine) {
            state.SkipWithError(engine.error().message().c_str());
            return;
        }
        if (!capture.connect_from("tavrilen:saida_1")) {
            fail("nao liguei o gravador");
            return;
        }
        std::vector<TrackEntry> entries{{song().sine, StripKind::Click}};
        for (std::size_t i = 1; i < tracks; ++i) entries.push_back({song().tones.tracks[i - 1], StripKind::Vs});
        const auto repeats = static_cast<std::size_t>(std::ceil(run_s * 44100.0 / kSongFrames)) + 2;
        auto ready = prepare_song(**engine, std::move(entries), std::vector<PlanSegment>(repeats, {0, kSongFrames}),
                                  std::nullopt);
        if (!ready) {
            state.SkipWithError(ready.error().message().c_str());
            return;
        }
        (void)install_song(**engine, std::move(*ready));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto frames = [&] { return (*engine)->streams.front().counters()->frames.load(); };
        (void)start_playback(**engine);
        const std::uint64_t underruns_before = engine_status(**engine).devices[0].underruns;
        same.start_counting();
        twin.start_counting();
        const CallbackTimes engine_before = engine_callback_times(**engine);
        const std::uint64_t f0 = frames();
        const auto target = f0 + static_cast<std::uint64_t>(run_s * 44100.0);
        while (frames() < target) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const EngineStatus st = engine_status(**engine);
        const OpenedDevice opened = (*engine)->streams.front().report();
        const std::size_t recorded = capture.end();
        const std::uint64_t xrun_count = same.xruns();
        const std::uint64_t twin_xruns = twin.xruns();
        const CallbackTimes engine_times = callback_times_between(engine_before, engine_callback_times(**engine));
        engine->reset();

        // The captured sine in 0.1 s blocks, from 1 s after it starts to the end of the run. A
        // block whose THD+N is above -90 dB is a dropout; one next to a block in which the
        // server had an xrun is the server's (its notice reaches the clients late on a busy
        // machine), the others would be the program's.
        const std::vector<float>& heard = capture.data();
        std::size_t start = 0;
        while (start < recorded && std::fabs(heard[start]) < 0.4F) ++start;
        start += rate;
        const std::size_t block = rate / 10;
        std::vector<double> thd;
        std::vector<double> hz;
        std::size_t dropouts = 0;
        std::size_t unexplained = 0;
        for (std::size_t at = start; at + 2 * block < recorded; at += block) {
            const auto piece = std::span<const float>(heard).subspan(at, block);
            const auto fit = fit_sine(piece, 1000.0 / rate);
            thd.push_back(fit.thd_n_db);
            if (fit.thd_n_db < -90.0) {
                hz.push_back(audio::testing::measured_frequency(piece, 1000.0 / rate) * rate);
                continue;
            }
            ++dropouts;
            bool near_xrun = false;
            for (std::uint64_t k = 0; k < xrun_count && !near_xrun; ++k) {
                const std::int64_t x = capture.index_of(same.time(k));
                near_xrun = x + std::int64_t(block) >= std::int64_t(at) && x <= std::int64_t(at + 2 * block);
            }
            if (!near_xrun) ++unexplained;
        }
        std::vector<double> sorted = thd;
        std::sort(sorted.begin(), sorted.end());
        std::sort(hz.begin(), hz.end());

        const double period_us = 1e6 * kPeriod / rate;
        state.counters["cb_p50_share"] = times->quantile_us(0.50) / period_us;
        state.counters["cb_p99_share"] = times->quantile_us(0.99) / period_us;
        state.counters["cb_max_share"] = times->quantile_us(1.0) / period_us;
        state.counters["cb_p99_us"] = times->quantile_us(0.99);
        state.counters["cb_max_us"] = times->quantile_us(1.0);
        state.counters["cb_calls"] = static_cast<double>(times->calls);
        state.counters["cb_over_period"] = static_cast<double>(times->over_period);
        state.counters["xruns"] = static_cast<double>(st.devices[0].underruns - underruns_before);
        state.counters["xruns_control_same"] = static_cast<double>(same.xruns());
        state.counters["xruns_control_server"] = static_cast<double>(twin_xruns);
        const auto engine_share = [&](std::uint64_t ns) {
            return engine_times.period_ns == 0 ? 0.0 : static_cast<double>(ns) / static_cast<double>(engine_times.period_ns);
        };
        state.counters["eng_p50_share"] = engine_share(engine_times.p50_ns);
        state.counters["eng_p99_share"] = engine_share(engine_times.p99_ns);
        state.counters["eng_max_share"] = engine_share(engine_times.max_ns);
        state.counters["eng_period_us"] = static_cast<double>(engine_times.period_ns) / 1000.0;
        state.counters["track_underruns"] = static_cast<double>(st.track_underruns);
        state.counters["thd_n_db_median"] = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
        state.counters["thd_n_db_worst"] = sorted.empty() ? 0.0 : sorted.back();
        state.counters["blocks"] = static_cast<double>(thd.size());
        state.counters["dropout_blocks"] = static_cast<double>(dropouts);
        state.counters["dropouts_not_at_xrun"] = static_cast<double>(unexplained);
        state.counters["hz_error_median"] = hz.empty() ? 0.0 : hz[hz.size() / 2] - 1000.0;
        state.counters["hz_error_spread"] = hz.empty() ? 0.0 : hz.back() - hz.front();
        state.counters["conversion_ms"] = opened.conversion_ms;
        state.counters["device_rate"] = opened.device_rate != 0 ? opened.device_rate : opened.sample_rate;
        state.counters["realtime"] = same.realtime() ? 1 : 0;
        state.counters["seconds"] = static_cast<double>(st.devices[0].frames - f0) / 44100.0;
    }
}
BENCHMARK(BM_JackConversion)
    ->Args({44100, 1, 0})->Args({48000, 1, 0})->Args({44100, 1, 1})->Args({48000, 1, 1})
    ->Args({44100, 64, 1})->Args({48000, 64, 1})
    ->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], tavrilen::bench::kTwinFlag) == 0) {
        return tavrilen::bench::run_twin_process(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)),
                                                 static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                                                 std::strcmp(argv[4], "1") == 0);
    }
    g_program = argv[0];
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
