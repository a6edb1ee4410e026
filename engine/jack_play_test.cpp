// A song played by the engine through a JACK server: the devices listed under JACK, the song
// heard on the server's ports with the click and the guide on their routed channels, a server
// at 48 kHz heard through the conversion, a period change the song plays through; and the
// engine's stop returning whatever the server does (stopped, killed, frozen), with stop and
// pause shown once the server is gone.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "engine/engine.h"
#include "engine/host_lookup.h"
#include "engine/play_song.h"
#include "engine/song_control.h"
#include "engine/testing/log_capture.h"
#include "engine/testing/device_fixtures.h"
#include "platform/audio/testing/jack_test_server.h"
#include "platform/audio/testing/sine_fit.h"

namespace tavrilen::engine {
namespace {

using audio::testing::JackTestClient;
using audio::testing::JackTestServer;

StripKind by_name(std::string_view name)
{
    if (name.starts_with("Click")) return StripKind::Click;
    if (name.starts_with("Guia")) return StripKind::Guide;
    return StripKind::Vs;
}

/** The system host (JACK and ALSA) as the process's host for the life of the fixture.  */
struct SystemHost {
    SystemHost() { audio::set_process_audio_host(audio::make_system_host()); }
    ~SystemHost()
    {
        audio::set_process_audio_host(nullptr);
        audio::note_server_names({});
    }
};

TEST(JackPlay, ClickAndGuideReachTheirRoutedChannelsOnTheServer)
{
    JackTestServer server;
    if (!server.available()) GTEST_SKIP() << server.why();
    SystemHost host;
    testing::TempDir dir;
    const std::uint64_t frames = 44100 * 3;
    const auto folder = testing::write_song(dir / "song", frames);
    testing::write_wav(folder / "Click.wav", testing::WavFormat::Float32, 1, 44100,
                       std::vector<float>(frames, 0.25F));
    testing::write_wav(folder / "Guia.wav", testing::WavFormat::Float32, 1, 44100,
                       std::vector<float>(frames, -0.5F));

    EngineSettings settings = testing::monitor_settings("JACK (" + server.name() + ")");
    settings.force_full_volume = false;
    settings.routing.routes = {{RouteSource::Click, 0, 0, 0.0F}, {RouteSource::Guide, 0, 1, 0.0F}};

    JackTestClient recorder(server.name(), JackTestClient::Mode::Record, 2, 44100 * 6);
    ASSERT_TRUE(recorder.ok());
    Result<PlaySongReport> report{Error{"nao tocou"}};
    std::thread player([&] { report = play_song_folder({folder, settings, by_name, 2.0}); });
    std::vector<std::string> ours;
    // Ports exist before the stream starts; they connect once its client is active.
    EXPECT_TRUE(testing::wait_until([&] {
        ours = recorder.ports_matching(":saida_[0-9]+$");
        return ours.size() == 2 && recorder.connect(ours);
    }));
    player.join();
    ASSERT_TRUE(report) << report.error().message();

    // The JACK listing named the server from the settings.
    const DeviceList list = list_output_devices();
    ASSERT_FALSE(list.devices.empty());
    EXPECT_EQ(list.devices.front(), (OutputDevice{"JACK (" + server.name() + ")", server.id(), Backend::Asio}));

    ASSERT_EQ(report->status.devices.size(), 1U);
    EXPECT_FALSE(report->status.any_lost);
    EXPECT_EQ(report->status.track_underruns, 0U);
    EXPECT_GE(report->status.devices[0].frames, 44100U * 2);

    // Past the pre-roll and the fade in, every frame heard holds the click left, the guide right.
    std::size_t full = 0;
    for (std::size_t i = 0; i < recorder.frames(); ++i) {
        if (recorder.channel(0)[i] == 0.25F) {
            EXPECT_EQ(recorder.channel(1)[i], -0.5F) << "frame " << i;
            ++full;
        }
    }
    EXPECT_GT(full, 44100U);
}

TEST(JackPlay, AServerAt48kPlaysTheSongsSineThroughTheConversion)
{
    JackTestServer server(256, 48000);
    if (!server.available()) GTEST_SKIP() << server.why();
    SystemHost host;
    testing::TempDir dir;
    const std::uint64_t frames = 44100 * 4;
    std::vector<float> sine(frames);
    for (std::uint64_t i = 0; i < frames; ++i) {
        sine[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 44100.0));
    }
    const auto folder = dir / "song";
    std::filesystem::create_directories(folder);
    testing::write_wav(folder / "Click.wav", testing::WavFormat::Float32, 1, 44100, sine);

    EngineSettings settings = testing::monitor_settings("JACK (" + server.name() + ")");
    settings.force_full_volume = false;
    settings.routing.routes = {{RouteSource::Click, 0, 0, 0.0F}};

    JackTestClient recorder(server.name(), JackTestClient::Mode::Record, 1, 48000 * 8);
    ASSERT_TRUE(recorder.ok());
    Result<PlaySongReport> report{Error{"nao tocou"}};
    std::thread player([&] { report = play_song_folder({folder, settings, by_name, 2.5}); });
    EXPECT_TRUE(testing::wait_until([&] {
        const auto ours = recorder.ports_matching(":saida_1$");
        return ours.size() == 1 && recorder.connect(ours);
    }));
    player.join();
    ASSERT_TRUE(report) << report.error().message();
    ASSERT_EQ(report->status.devices.size(), 1U);
    const OpenedDevice& opened = report->status.devices[0].info;
    EXPECT_EQ(opened.sample_rate, 44100U);
    EXPECT_EQ(opened.device_rate, 48000U);
    EXPECT_GT(opened.conversion_ms, 0.0);
    EXPECT_LE(opened.conversion_ms, 2.0);
    EXPECT_EQ(opened.buffer_frames, 256U);  // the server's own period

    // The sine sounds at the server's rate: cut the recording into 0.1 s blocks past the fade in
    // and fit each at exactly 1 kHz. A period the busy machine's server missed spoils its block
    // only, so the verdict is the median block.
    const std::vector<float>& heard = recorder.channel(0);
    const std::size_t recorded = recorder.frames();
    std::size_t start = 0;
    while (start < recorded && std::fabs(heard[start]) < 0.4F) ++start;
    start += 4800;
    constexpr std::size_t kBlock = 4800;
    std::vector<double> thd;
    double best = 0.0;
    std::size_t best_at = 0;
    for (std::size_t at = start; at + kBlock < recorded && thd.size() < 15; at += kBlock) {
        const auto fit = audio::testing::fit_sine(std::span<const float>(heard).subspan(at, kBlock), 1000.0 / 48000);
        if (fit.amplitude < 0.1) break;  // the song stopped
        thd.push_back(fit.thd_n_db);
        if (fit.thd_n_db < best) best = fit.thd_n_db, best_at = at;
    }
    ASSERT_GE(thd.size(), 10U) << "a second and more of the sine";
    std::nth_element(thd.begin(), thd.begin() + thd.size() / 2, thd.end());
    EXPECT_LT(thd[thd.size() / 2], -90.0);
    const double hz =
        audio::testing::measured_frequency(std::span<const float>(heard).subspan(best_at, kBlock), 1000.0 / 48000) *
        48000;
    EXPECT_NEAR(hz, 1000.0, 0.01);
}

/** Drops the engine on another thread and answers how long that took. A stop that hangs ends
    the run at once, saying so (after `before_abort`), rather than holding the suite until its
    time-out.  */
std::chrono::steady_clock::duration drop_engine(std::unique_ptr<Engine>& engine,
                                                const std::function<void()>& before_abort = {})
{
    const auto start = std::chrono::steady_clock::now();
    std::promise<void> dropped;
    std::thread stopper([&] {
        engine.reset();
        dropped.set_value();
    });
    if (dropped.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fputs("a parada do motor nao voltou em 60 s\n", stderr);
        if (before_abort) before_abort();
        std::abort();
    }
    stopper.join();
    return std::chrono::steady_clock::now() - start;
}

/** An engine playing on `server`'s interface, past its first blocks.  */
std::unique_ptr<Engine> engine_on(const JackTestServer& server)
{
    EngineSettings settings = testing::monitor_settings("JACK (" + server.name() + ")");
    settings.force_full_volume = false;
    auto engine = start_engine(settings);
    EXPECT_TRUE(engine) << engine.error().message();
    if (!engine) return nullptr;
    EXPECT_TRUE(testing::wait_until([&] { return engine_status(**engine).devices[0].frames > 4096; },
                                    std::chrono::seconds(30)));
    return std::move(*engine);
}

/** Asks `server` for a new period, as jack_bufsize does; whether it took it.  */
bool change_period(const std::string& server, std::uint32_t frames)
{
    auto client = audio::detail::open_jack_client("teste-periodo", server);
    if (!client) return false;
    const bool changed = jack_set_buffer_size(*client, frames) == 0;
    audio::detail::close_jack_client(*client);
    return changed;
}

/** The largest absolute sample among the last `frames` the client recorded.  */
float recent_peak(const JackTestClient& recorder, std::size_t frames)
{
    const std::size_t end = recorder.frames();
    float peak = 0.0F;
    for (std::size_t i = end > frames ? end - frames : 0; i < end; ++i) {
        peak = std::max(peak, std::fabs(recorder.channel(0)[i]));
    }
    return peak;
}

TEST(JackPlay, APeriodChangeKeepsTheSongPlayingAtTheNewSize)
{
    for (const std::uint32_t rate : {44100U, 48000U}) {
        SCOPED_TRACE(rate);
        JackTestServer server(256, rate);
        if (!server.available()) GTEST_SKIP() << server.why();
        SystemHost host;
        testing::LogCapture log;
        testing::TempDir dir;
        const auto folder = testing::write_song(dir / "song", 44100 * 60);
        auto engine = engine_on(server);
        ASSERT_TRUE(engine);
        Engine& e = *engine;
        ASSERT_TRUE(load_song(e, {{folder / "VS.wav", StripKind::Vs}}, std::nullopt));
        ASSERT_TRUE(start_playback(e));
        set_test_tone(*e.transport, ToneTarget{0, 0});
        JackTestClient recorder(server.name(), JackTestClient::Mode::Record, 1, rate * 30);
        ASSERT_TRUE(recorder.ok());
        ASSERT_TRUE(testing::wait_until([&] {
            const auto ours = recorder.ports_matching(":saida_1$");
            return ours.size() == 1 && recorder.connect(ours);
        }));
        const double conversion = engine_status(e).devices[0].info.conversion_ms * 44.1;

        for (const std::uint32_t period : {128U, 1024U, 256U}) {
            SCOPED_TRACE(period);
            ASSERT_TRUE(change_period(server.name(), period));
            EXPECT_TRUE(testing::wait_until([&] { return engine_status(e).devices[0].info.buffer_frames == period; }));
            // The dummy server's playback ports report two periods (it runs asynchronously).
            const double latency = 2.0 * period * 44100.0 / rate + conversion;
            EXPECT_TRUE(testing::wait_until([&] { return std::abs(static_cast<double>(e.output_latency->load()) - latency) <= 1.0; }))
                << e.output_latency->load() << " frames, not " << latency;
            // The song goes on and the sound with it.
            const std::uint64_t position = e.transport->position.load();
            EXPECT_TRUE(testing::wait_until([&] { return e.transport->position.load() > position + 44100 / 4; }));
            EXPECT_EQ(e.transport->state.load(), static_cast<std::uint8_t>(TransportState::Playing));
            EXPECT_TRUE(testing::wait_until([&] { return recent_peak(recorder, rate / 10) > 0.05F; }));
            EXPECT_FALSE(engine_status(e).any_lost);
        }
        const std::string text = log.text();
        for (const char* line : {"o buffer passou a 128 frames; o som continua", "o buffer passou a 1024 frames"}) {
            const auto at = text.find(line);
            EXPECT_NE(at, std::string::npos) << line;
            EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "once: " << line;
        }
    }
}

TEST(JackPlay, StopAndPauseTakeEffectOnceTheServerIsGone)
{
    for (const bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "pause" : "stop");
        auto server = std::make_unique<JackTestServer>();
        if (!server->available()) GTEST_SKIP() << server->why();
        SystemHost host;
        testing::TempDir dir;
        const auto folder = testing::write_song(dir / "song", 44100 * 60);
        auto engine = engine_on(*server);
        ASSERT_TRUE(engine);
        Engine& e = *engine;
        ASSERT_TRUE(load_song(e, {{folder / "VS.wav", StripKind::Vs}}, std::nullopt));
        ASSERT_TRUE(start_playback(e));
        ASSERT_TRUE(testing::wait_until([&] { return e.transport->position.load() > 44100 / 2; }));

        server->end_with(SIGKILL);
        ASSERT_TRUE(testing::wait_until([&] { return engine_status(e).any_lost; }, std::chrono::seconds(30)));
        if (pause) {
            pause_playback(*e.transport);
        } else {
            stop_playback(*e.transport);
        }
        const auto expected = pause ? TransportState::Paused : TransportState::Stopped;
        EXPECT_TRUE(testing::wait_until([&] { return e.transport->state.load() == static_cast<std::uint8_t>(expected); }));
        if (pause) {
            EXPECT_GT(e.transport->position.load(), 44100U / 2) << "a pause keeps its place";
        } else {
            EXPECT_EQ(e.transport->position.load(), 0U);
        }
        EXPECT_TRUE(engine_status(e).any_lost) << "the interface stays lost";
        engine.reset();
    }
}

TEST(JackPlay, AServerThatStopsOrDiesIsALostInterfaceAndTheEngineStillStops)
{
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        auto server = std::make_unique<JackTestServer>();
        if (!server->available()) GTEST_SKIP() << server->why();
        SystemHost host;
        auto engine = engine_on(*server);
        ASSERT_TRUE(engine);

        server->end_with(signal);
        ASSERT_TRUE(testing::wait_until([&] { return engine_status(*engine).any_lost; }, std::chrono::seconds(30)));
        const EngineStatus status = engine_status(*engine);
        EXPECT_TRUE(status.devices[0].lost);
        EXPECT_EQ(status.devices[0].errors, 1U);
        EXPECT_LT(drop_engine(engine), std::chrono::seconds(20)) << "nothing waits for the dead server";
        const std::string name = server->name();
        server.reset();

        // Started again without the server, the engine says the interface is not there.
        auto again = start_engine(testing::monitor_settings("JACK (" + name + ")"));
        ASSERT_FALSE(again);
        EXPECT_TRUE(again.error().message().starts_with("nao achei nenhuma interface de JACK com 'JACK ("))
            << again.error().message();
    }
}

TEST(JackPlay, TheEngineStopsWhileTheServerIsFrozen)
{
    JackTestServer server;
    if (!server.available()) GTEST_SKIP() << server.why();
    SystemHost host;
    auto engine = engine_on(server);
    ASSERT_TRUE(engine);

    ::kill(server.pid(), SIGSTOP);  // alive, but answers nothing
    const auto thaw = [&] { ::kill(server.pid(), SIGCONT); };
    EXPECT_LT(drop_engine(engine, thaw), std::chrono::seconds(20));
    thaw();
}

}  // namespace
}  // namespace tavrilen::engine
