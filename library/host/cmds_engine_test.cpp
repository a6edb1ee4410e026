// Engine and output commands on virtual devices: listing, applying settings (routes rebuilt,
// validation joined, a failed start kept visible), stopping, the PC playback set-up, the
// second-interface offset (non-finite refused) and the test tone; guards in the table's order.
#include <gtest/gtest.h>

#include <limits>

#include "engine/transport.h"
#include "library/host/dispatch.h"
#include "library/host/testing/host_fixtures.h"
#include "platform/audio/virtual_host.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using engine::testing::wait_until;
using testing::HostWithEngine;
using testing::write_song_folder;

// Commands go through the dispatcher and not straight to a handler, so the guards that run before
// the handlers are tested too.
HostOutcome run(HostState& s, Cmd c) { return host_handle_command(s, c); }
std::string error_of(const HostOutcome& o) { return o.ok() ? std::string("ok") : o.error().message(); }

// Single-interface settings on the fixture's virtual device. Tests change a copy, or compare it
// with what automatic configuration stores.
engine::EngineSettings virtual_a_settings()
{
    return engine::settings_for_master({"Virtual A", engine::Backend::WasapiShared, 30, 0.0});
}

// Each test starts with a running engine on a virtual device and a two-second song loaded but not
// yet played.
class EngineCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_song_folder(host_.songs() / "A", 2.0);
        host_.start({"A"});
        ASSERT_TRUE(open_setlist_row(s(), 0).ok());
    }
    HostState& s() { return *host_.state; }

    /** Plays, then pauses the loaded song and waits until the transport says so.  */
    void pause_song()
    {
        ASSERT_TRUE(run(s(), cmd::Play{}).ok());
        // The command returns before the transport has changed state, so each step waits for it; a
        // pause sent too early might find nothing playing.
        ASSERT_TRUE(wait_until([&] { return transport_is_playing(*s().engine); }));
        ASSERT_TRUE(run(s(), cmd::Pause{}).ok());
        ASSERT_TRUE(wait_until([&] { return transport_is_paused(*s().engine); }));
    }

    HostWithEngine host_;
};

TEST(EngineCommandsWithoutEngine, ListDevicesNeedsNoEngineAndOffsetAndToneDo)
{
    // Declared before the host state, so the virtual devices are still there when the state is
    // destroyed.
    engine::testing::ScopedVirtualHost devices({engine::testing::engine_device("Virtual A", "virtual-a", 2, 0)});
    HostState s;
    auto listed = run(s, cmd::ListDevices{});
    ASSERT_TRUE(listed.ok());
    const auto& reply = std::get<DevicesReply>(*listed);
    EXPECT_TRUE(reply.asio_available);
    ASSERT_FALSE(reply.devices.empty());
    EXPECT_EQ(reply.devices.front().name, "Virtual A");

    const std::string no_engine = "o motor de audio nao esta rodando (configure as interfaces no Setup)";
    // The infinite offset is also invalid, so this answer shows that the engine guard comes before
    // the check of the value.
    EXPECT_EQ(error_of(run(s, cmd::SetOffset{std::numeric_limits<double>::infinity()})), no_engine);
    EXPECT_EQ(error_of(run(s, cmd::Tone{0, 0})), no_engine);
    // Stopping is accepted with no engine running, because resetting empty members does nothing.
    EXPECT_TRUE(run(s, cmd::StopEngine{}).ok());
}

TEST_F(EngineCommands, ApplyRebuildsTheRoutesOfTheModeRestartsAndReopensTheSongStopped)
{
    engine::EngineSettings settings = virtual_a_settings();
    settings.mode = engine::EngineMode::SingleInterface;
    // This route differs from the ones the mode builds, so it can tell rebuilt routes from routes
    // stored as sent.
    settings.routing.routes = {{engine::RouteSource::Click, 0, 1, -6.0F}};
    ASSERT_TRUE(run(s(), cmd::ApplyEngineSettings{settings}).ok());

    engine::EngineSettings want = settings;
    engine::set_mode(want, engine::EngineMode::SingleInterface);
    ASSERT_TRUE(s().config.engine);
    EXPECT_EQ(*s().config.engine, want);
    // Guards the test itself: if the mode's routes happened to equal the sent ones, the comparison
    // above would prove nothing.
    EXPECT_NE(s().config.engine->routing.routes, settings.routing.routes);
    // Reads the file back from disk, since the settings in memory alone wouldn't show that they
    // were saved.
    EXPECT_EQ(load_config(s().config_path).config.engine, want);
    // The restart drops the old player, so a loaded song here means that it was opened again.
    ASSERT_TRUE(s().engine && s().player && s().player->loaded);
    EXPECT_TRUE(transport_stopped(s()));
}

TEST_F(EngineCommands, ApplyJoinsTheProblemsAndStoresNothing)
{
    const auto before = s().config.engine;
    engine::EngineSettings bad = virtual_a_settings();
    // The wrong rate and the empty name are two separate problems, so the answer has something to
    // join.
    bad.sample_rate = 48000;
    bad.master.name.clear();
    const auto outcome = run(s(), cmd::ApplyEngineSettings{bad});
    const auto problems = engine::validate_settings(bad);
    ASSERT_GE(problems.size(), 2U);
    // The expected text is built from the validator's own output with single spaces between, and
    // covers two or three problems.
    EXPECT_EQ(error_of(outcome), problems[0] + " " + problems[1] + (problems.size() > 2 ? " " + problems[2] : ""));
    EXPECT_EQ(s().config.engine, before);

    // A NaN offset passes a range check; it must not reach config.json (where it becomes null).
    engine::EngineSettings two = virtual_a_settings();
    two.mode = engine::EngineMode::TwoInterfaces;
    // Every comparison with NaN is false, so a test for "below -200 or above 200" finds nothing
    // wrong; the handler needs its own NaN check.
    two.slave = engine::InterfaceProfile{"Virtual A", engine::Backend::WasapiShared, 30,
                                         std::numeric_limits<double>::quiet_NaN()};
    EXPECT_NE(error_of(run(s(), cmd::ApplyEngineSettings{two})).find("o offset da secundária deve ficar entre"),
              std::string::npos);
    EXPECT_EQ(s().config.engine, before);
}

TEST_F(EngineCommands, AFailedStartKeepsTheSettingsAndStopEngineClearsTheError)
{
    engine::EngineSettings gone = virtual_a_settings();
    // A well-formed name passes validation, so the failure comes from the start, after the
    // settings have been stored.
    gone.master.name = "Interface que nao existe";
    const auto outcome = run(s(), cmd::ApplyEngineSettings{gone});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(s().config.engine->master.name, "Interface que nao existe");
    EXPECT_EQ(load_config(s().config_path).config.engine, s().config.engine);
    ASSERT_TRUE(s().engine_error);
    // The same message is answered and kept in the state, so it stays visible after the reply is
    // gone.
    EXPECT_EQ(*s().engine_error, outcome.error().message());
    EXPECT_FALSE(s().engine);
    EXPECT_FALSE(s().player);

    // Stopping clears the error but not the settings, even though no engine is running.
    ASSERT_TRUE(run(s(), cmd::StopEngine{}).ok());
    EXPECT_FALSE(s().engine_error);
    EXPECT_TRUE(s().config.engine);
}

TEST_F(EngineCommands, InterfacesStayOpenWhilePausedUnlessADeviceIsLost)
{
    // Paused and not stopped: the song still holds its position, so commands that close the
    // interfaces must be refused.
    pause_song();
    const std::string reopen = "pare a musica antes (as interfaces vao ser fechadas e abertas de novo)";
    EXPECT_EQ(error_of(run(s(), cmd::ApplyEngineSettings{virtual_a_settings()})), reopen);
    EXPECT_EQ(error_of(run(s(), cmd::AutoConfigure{})), reopen);
    EXPECT_EQ(error_of(run(s(), cmd::UsePcPlaybackOutput{})), reopen);
    EXPECT_EQ(error_of(run(s(), cmd::StopEngine{})), "pare a musica antes (o motor de audio vai ser desligado)");

    auto host = audio::process_audio_host();
    ASSERT_TRUE(host.ok());
    // The process-wide audio host is the virtual one here; the cast gives access to its calls for
    // unplugging and replugging a device.
    auto* virt = dynamic_cast<audio::VirtualHost*>(host->get());
    ASSERT_NE(virt, nullptr);
    ASSERT_TRUE(virt->lose_device("virtual-a").ok());
    // The engine notices the loss on its own time, and the guard lets the command pass only once
    // the loss is known.
    ASSERT_TRUE(wait_until([&] { return engine::engine_status(*s().engine).any_lost; }));
    ASSERT_TRUE(virt->replug_device("virtual-a").ok());
    // Past the guard: the settings are stored whatever the start then says.
    engine::EngineSettings next = virtual_a_settings();
    next.preroll_ms = 500.0;
    (void)run(s(), cmd::ApplyEngineSettings{next});
    // A refusal would have left the old value, so finding 500 proves that the handler ran, whether
    // or not the start succeeded.
    EXPECT_EQ(s().config.engine->preroll_ms, 500.0);
}

TEST_F(EngineCommands, PcPlaybackOutputRoutesClickAndGuideLeftAndTheBackingTrackRight)
{
    ASSERT_TRUE(run(s(), cmd::UsePcPlaybackOutput{}).ok());
    const engine::EngineSettings& e = *s().config.engine;
    EXPECT_EQ(e.mode, engine::EngineMode::SingleInterface);
    // The fixture's only output is the default one, so its name and backend must show up in the
    // profile.
    EXPECT_EQ(e.master, (engine::InterfaceProfile{"Virtual A", engine::Backend::WasapiShared, 30, 0.0}));
    const std::vector<engine::Route> want{{engine::RouteSource::Click, 0, 0, 0.0F},
                                          {engine::RouteSource::Guide, 0, 0, 0.0F},
                                          {engine::RouteSource::VsMono, 0, 1, 0.0F}};
    EXPECT_EQ(e.routing.routes, want);
    EXPECT_FALSE(e.slave);
    EXPECT_EQ(load_config(s().config_path).config.engine, e);
    EXPECT_EQ(s().messages.back(), "Tocando por \"Virtual A\" no padrao do playback: L = clique + guia, R = VS.");
    ASSERT_TRUE(s().player && s().player->loaded);

    // Automatic configuration replaces the playback set-up completely: the result equals the plain
    // settings, with none of the left and right routes kept.
    ASSERT_TRUE(run(s(), cmd::AutoConfigure{}).ok());
    EXPECT_EQ(*s().config.engine, virtual_a_settings());
    EXPECT_EQ(s().messages.back(), "Tocando por \"Virtual A\" (saida padrao). Troque no Setup.");
}

TEST_F(EngineCommands, SetOffsetRoundsHalfAwayRefusesNonFiniteAndStoresOnlyASecondProfile)
{
    // The reference stays valid for the whole test, because SetOffset changes the running
    // transport without restarting the engine.
    auto& offset = s().engine->transport->offset_frames;
    struct Case {
        double ms;
        std::int64_t frames;
    };
    // At 44100 Hz, 10 ms is exactly 441 frames; 0.01 ms is 0.441 and rounds to 0, while 0.02 ms is
    // 0.882 and rounds to 1. The huge values stop at the int64 limits.
    const Case cases[] = {{10.0, 441},
                          {-10.0, -441},
                          {0.01, 0},
                          {0.02, 1},
                          {-0.02, -1},
                          {1e300, std::numeric_limits<std::int64_t>::max()},
                          {-1e300, std::numeric_limits<std::int64_t>::min()}};
    for (const Case& c : cases) {
        ASSERT_TRUE(run(s(), cmd::SetOffset{c.ms}).ok());
        EXPECT_EQ(offset.load(), c.frames) << c.ms;
    }
    // The offsets above reached the transport, yet no second profile was created to hold them.
    EXPECT_FALSE(s().config.engine->slave);

    // The profile is put straight into the settings in memory; the engine keeps running on one
    // interface, which is enough to test the storing.
    s().config.engine->slave = engine::InterfaceProfile{"Virtual B", engine::Backend::WasapiShared, 30, 0.0};
    ASSERT_TRUE(run(s(), cmd::SetOffset{12.5}).ok());
    EXPECT_EQ(s().config.engine->slave->offset_ms, 12.5);
    EXPECT_EQ(load_config(s().config_path).config.engine->slave->offset_ms, 12.5);

    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        const auto outcome = run(s(), cmd::SetOffset{bad});
        ASSERT_FALSE(outcome.ok());
        EXPECT_TRUE(outcome.error().message().starts_with(
            "o offset da secundária deve ficar entre -200 e 200 ms (veio "));
        // 551 is left from the 12.5 ms set above (551.25 rounded), so a refused value changed
        // neither the transport nor the profile.
        EXPECT_EQ(offset.load(), 551);
        EXPECT_EQ(s().config.engine->slave->offset_ms, 12.5);
    }
    // Being able to load the file also shows that no null offset was written into it.
    EXPECT_EQ(load_config(s().config_path).config.engine->slave->offset_ms, 12.5);
}

TEST_F(EngineCommands, ToneSelectsOneDeviceChannelOrSwitchesOff)
{
    struct Case {
        std::optional<std::uint64_t> device;
        std::uint64_t channel;
        std::uint32_t selector;
    };
    // The selector is device * 256 + channel + 1, with 0 kept for "off": device 1, channel 3 gives
    // 260. Channel 256 must be refused, as device 0 would then give 257, the same as device 1,
    // channel 0.
    const Case cases[] = {{0, 0, 1}, {1, 3, 260}, {65534, 255, 65534U * 256 + 256},
                          {65535, 0, 0}, {0, 256, 0}, {std::nullopt, 1, 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(run(s(), cmd::Tone{c.device, c.channel}).ok());
        // The cases share one transport: the first "off" case follows a selected tone, so a 0
        // there shows that the tone was really switched off.
        EXPECT_EQ(s().engine->transport->test_tone.load(), c.selector);
    }
}

}  // namespace
}  // namespace tavrilen::library
