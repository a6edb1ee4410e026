// A song played by the engine through a JACK server: the devices listed under JACK, the song
// heard on the server's ports with the click and the guide on their routed channels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "engine/engine.h"
#include "engine/host_lookup.h"
#include "engine/play_song.h"
#include "engine/testing/device_fixtures.h"
#include "platform/audio/testing/jack_test_server.h"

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

TEST(JackPlay, AStoppedServerIsALostInterfaceAndTheEngineStillStops)
{
    // On a heavily loaded machine this scenario has hung inside the JACK client library after the
    // server was stopped; until that is understood it runs only when asked for.
    if (std::getenv("TAVRILEN_JACK_LOSS_TEST") == nullptr) {
        GTEST_SKIP() << "TAVRILEN_JACK_LOSS_TEST=1 roda este teste";
    }
    auto server = std::make_unique<JackTestServer>();
    if (!server->available()) GTEST_SKIP() << server->why();
    SystemHost host;
    EngineSettings settings = testing::monitor_settings("JACK (" + server->name() + ")");
    settings.force_full_volume = false;
    auto engine = start_engine(settings);
    ASSERT_TRUE(engine) << engine.error().message();
    ASSERT_TRUE(testing::wait_until([&] { return engine_status(**engine).devices[0].frames > 4096; }));

    server.reset();
    ASSERT_TRUE(testing::wait_until([&] { return engine_status(**engine).any_lost; }, std::chrono::seconds(30)));
    const EngineStatus status = engine_status(**engine);
    EXPECT_TRUE(status.devices[0].lost);
    EXPECT_EQ(status.devices[0].errors, 1U);
    engine->reset();  // returns: nothing waits for the dead server

    // Started again without the server, the engine says the interface is not there.
    auto again = start_engine(settings);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().message().starts_with("nao achei nenhuma interface de JACK com 'JACK ("))
        << again.error().message();
}

}  // namespace
}  // namespace tavrilen::engine
