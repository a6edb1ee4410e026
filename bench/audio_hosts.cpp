// The engine on the real hosts, on a private dummy JACK server (no sound card needed).
//
//   BM_JackPlayback/P/RT     64 stereo tracks through the JACK host, server period P frames
//                            (256 or 64), RT 1 = server started real-time (-R), 0 = not:
//                            xruns (the device underruns; target 0 at 256), track underruns,
//                            the server's DSP load (mean and max of 10 samples a second, %) and
//                            our callback's share of the period (mean and max).
//   BM_AlsaSharedPlayback    the same song through the ALSA host's shared path: the `default`
//                            PCM of a bench-only configuration, a plug PCM clocked by the dummy
//                            server through alsa-plugins' JACK PCM: underruns. Skipped without
//                            that plugin (Debian's libasound2-plugins).
//
// Each run plays TAVRILEN_BENCH_SECONDS (default 60) of the server's time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/song_control.h"
#include "platform/audio/alsa_host.h"
#include "platform/audio/forwarding_host.h"
#include "platform/audio/jack_host.h"
#include "platform/audio/testing/jack_test_server.h"
#include "bench/tone_folder.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::engine;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 44100.0;
constexpr std::size_t kTracks = 64;
constexpr std::uint64_t kTrackFrames = 10 * 44100;

double seconds()
{
    const char* text = std::getenv("TAVRILEN_BENCH_SECONDS");
    const double v = text != nullptr ? std::atof(text) : 0.0;
    return v > 0.0 ? v : 60.0;
}

const tavrilen::bench::ToneFolder& song()
{
    static const tavrilen::bench::ToneFolder folder(kTracks, kTrackFrames, 110.0, 7.0, 0.01);
    return folder;
}

/** Forwards to a real host and keeps the last output stream built, for its load figures.  */
class WatchedHost final : public audio::ForwardingHost {
public:
    using ForwardingHost::ForwardingHost;
    audio::AudioStream* last_output = nullptr;

    Result<std::unique_ptr<audio::AudioStream>> build_output_stream(
        Backend b, std::string_view id, const audio::StreamConfig& c,
        std::unique_ptr<audio::OutputCallback> cb) override
    {
        auto s = ForwardingHost::build_output_stream(b, id, c, std::move(cb));
        if (s) last_output = s->get();
        return s;
    }
};

struct Installed {
    std::shared_ptr<WatchedHost> host;
    explicit Installed(std::shared_ptr<audio::AudioHost> inner) : host(std::make_shared<WatchedHost>(std::move(inner)))
    {
        audio::set_process_audio_host(host);
    }
    ~Installed() { audio::set_process_audio_host(nullptr); }
};

/** Starts the engine on `master`, installs the 64 tracks for the run's length and plays it;
    calls `sample` every 100 ms while it plays.  */
template <class Sample>
std::unique_ptr<Engine> play(benchmark::State& state, InterfaceProfile master, Sample sample)
{
    EngineSettings settings = settings_for_master(std::move(master));
    settings.force_full_volume = false;
    auto engine = start_engine(settings);
    if (!engine) {
        state.SkipWithError(engine.error().message().c_str());
        return nullptr;
    }
    std::vector<TrackEntry> entries;
    for (std::size_t i = 0; i < kTracks; ++i) {
        entries.push_back({song().tracks[i], i == 0 ? StripKind::Click : i == 1 ? StripKind::Guide : StripKind::Vs});
    }
    const auto repeats = static_cast<std::size_t>(std::ceil(seconds() * kRate / kTrackFrames)) + 1;
    auto ready = prepare_song(**engine, std::move(entries), std::vector<PlanSegment>(repeats, {0, kTrackFrames}),
                              std::nullopt);
    if (!ready) {
        state.SkipWithError(ready.error().message().c_str());
        return nullptr;
    }
    (void)install_song(**engine, std::move(*ready));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto frames = [&] { return (*engine)->streams.front().counters()->frames.load(); };
    const std::uint64_t f0 = frames();
    (void)start_playback(**engine);
    const auto target = f0 + static_cast<std::uint64_t>(seconds() * kRate);
    while (frames() < target) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sample();
    }
    return std::move(*engine);
}

void BM_JackPlayback(benchmark::State& state)
{
    song();
    for (auto _ : state) {
        audio::testing::JackTestServer server(static_cast<std::uint32_t>(state.range(0)), 44100, state.range(1) != 0);
        if (!server.available()) {
            state.SkipWithError(server.why().c_str());
            return;
        }
        Installed installed(std::make_shared<audio::JackHost>(std::vector<std::string>{server.name()}, true));
        double load_sum = 0;
        double load_max = 0;
        int load_n = 0;
        auto engine = play(state, {"JACK (" + server.name() + ")", Backend::Asio, 30, 0.0}, [&] {
            if (installed.host->last_output == nullptr) return;
            if (auto l = audio::jack_load(*installed.host->last_output)) {
                load_sum += l->dsp_load_percent;
                load_max = std::max<double>(load_max, l->dsp_load_percent);
                ++load_n;
            }
        });
        if (!engine) return;
        const EngineStatus st = engine_status(*engine);
        const auto l = audio::jack_load(*installed.host->last_output);
        state.counters["xruns"] = static_cast<double>(st.devices[0].underruns);
        state.counters["track_underruns"] = static_cast<double>(st.track_underruns);
        state.counters["dsp_load_mean_pct"] = load_n > 0 ? load_sum / load_n : 0.0;
        state.counters["dsp_load_max_pct"] = load_max;
        state.counters["callback_share_mean"] = l ? l->callback_share_mean : 0.0;
        state.counters["callback_share_max"] = l ? l->callback_share_max : 0.0;
        state.counters["seconds"] = static_cast<double>(st.devices[0].frames) / kRate;
        engine.reset();
    }
}
BENCHMARK(BM_JackPlayback)
    ->Args({256, 0})->Args({64, 0})->Args({256, 1})->Args({64, 1})
    ->Iterations(1)->Unit(benchmark::kSecond);

constexpr std::string_view kAlsaBenchConfig = R"(
pcm.default {
    type plug
    slave.pcm "tavrilen_jack"
    hint { show on description "Saida compartilhada" }
}
pcm.tavrilen_jack {
    type jack
    playback_ports { 0 system:playback_1 1 system:playback_2 }
}
)";

void BM_AlsaSharedPlayback(benchmark::State& state)
{
    song();
    if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_jack.so")) {
        state.SkipWithError("sem o PCM JACK do alsa-plugins (libasound2-plugins)");
        return;
    }
    for (auto _ : state) {
        audio::testing::JackTestServer server(256, 44100, state.range(0) != 0);
        if (!server.available()) {
            state.SkipWithError(server.why().c_str());
            return;
        }
        const auto conf = song().dir / "alsa.conf";
        std::ofstream{conf} << kAlsaBenchConfig;
        ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        ::setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
        {
            Installed installed(std::make_shared<audio::AlsaHost>());
            auto engine = play(state, {"Saida compartilhada", Backend::WasapiShared, 30, 0.0}, [] {});
            if (engine) {
                const EngineStatus st = engine_status(*engine);
                state.counters["underruns"] = static_cast<double>(st.devices[0].underruns);
                state.counters["track_underruns"] = static_cast<double>(st.track_underruns);
                state.counters["buffer_frames"] = static_cast<double>(
                    engine->streams.front().report().buffer_frames.value_or(0));
                state.counters["seconds"] = static_cast<double>(st.devices[0].frames) / kRate;
            }
        }
        ::unsetenv("ALSA_CONFIG_PATH");
        ::unsetenv("JACK_DEFAULT_SERVER");
    }
}
BENCHMARK(BM_AlsaSharedPlayback)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
