// Start-up without saved settings on the system's own devices: a running JACK server is taken
// before ALSA (at 48 kHz too, through the conversion), the first output that opens is stored
// and plays; a start that fails is written to the log with the interfaces and the reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include "engine/testing/device_fixtures.h"
#include "engine/testing/log_capture.h"
#include "library/host/engine.h"
#include "library/host/library.h"
#include "library/song/testing/library_fixtures.h"
#include "platform/audio/alsa_host.h"
#include "platform/audio/jack_host.h"
#include "platform/audio/testing/alsa_test_config.h"
#include "platform/audio/testing/jack_test_server.h"

namespace tavrilen::library {
namespace {

using audio::testing::AlsaTestConfig;
using audio::testing::JackTestServer;
using engine::testing::LogCapture;

/** A host state with no saved settings, on the system host over `servers` (those alone) and the
    test ALSA configuration.  */
class SystemStart {
public:
    // The audio host is process-wide, so only one SystemStart may be alive at a time: a second
    // would replace the first one's host, and either destructor would remove it.
    explicit SystemStart(std::vector<std::string> servers)
    {
        audio::set_process_audio_host(audio::make_system_host(
            std::make_shared<audio::JackHost>(std::move(servers), true), std::make_shared<audio::AlsaHost>()));
        // The configuration path lies in a new temporary folder, so there are no settings to load
        // and the start has to choose an output itself.
        init_host_state(state, config_.path() / "config.json", config_.path() / "setlists");
    }
    // The state is shut down while its host is still installed and the temporary folders still
    // exist; the members are destroyed only after this body.
    ~SystemStart()
    {
        shutdown_host_state(state);
        audio::set_process_audio_host(nullptr);
        audio::note_server_names({});
    }
    // A copy would shut down and clear the process-wide host a second time.
    SystemStart(const SystemStart&) = delete;
    SystemStart& operator=(const SystemStart&) = delete;

    HostState state;

private:
    testing::DataFolderScope data_;
    testing::TempDir config_;
};

// Covers both choices in turn: only an absent server, which must end on ALSA, then a running one,
// which must win over the ALSA output that is still configured.
TEST(AutoSetup, StartsOnTheRunningJackServerElseOnAlsasDefault)
{
    AlsaTestConfig alsa;
    // The process id keeps the name from matching a server that happens to be running on the
    // machine.
    const std::string absent = "tavrilen-sem-servidor-" + std::to_string(::getpid());
    {
        SystemStart none({absent});
        start_engine_at_startup(none.state, true);
        ASSERT_TRUE(none.state.engine) << none.state.engine_error.value_or("");
        EXPECT_EQ(none.state.config.engine->master,
                  (engine::InterfaceProfile{"Saida de teste", engine::Backend::WasapiShared, 30, 0.0}));
        EXPECT_EQ(none.state.messages.back(), "Tocando por \"Saida de teste\" (saida padrao). Troque no Setup.");
    }

    // Created after the ALSA half, so that half is still checked on machines where no server can
    // be started; the skip drops only the rest.
    JackTestServer server;
    if (!server.available()) GTEST_SKIP() << server.why();
    const std::string jack = "JACK (" + server.name() + ")";
    // The absent name comes first, so the start has to get past it to reach the running server.
    // Being declared after the server, this object is also destroyed before it, and the engine
    // shuts down while the server is still up.
    SystemStart running({absent, server.name()});
    start_engine_at_startup(running.state, true);
    ASSERT_TRUE(running.state.engine) << running.state.engine_error.value_or("");
    EXPECT_FALSE(running.state.engine_error);
    const engine::InterfaceProfile want{jack, engine::Backend::Asio, 30, 0.0};
    EXPECT_EQ(running.state.config.engine->master, want);
    // Reading the file back shows that the choice was saved and not just kept in memory.
    EXPECT_EQ(load_config(running.state.config_path).config.engine->master, want);
    EXPECT_EQ(running.state.messages.back(), "Tocando por \"" + jack + "\" (saida padrao). Troque no Setup.");
    // Checks the device really opened, since the settings alone would only show what was chosen.
    const auto opened = engine::opened_devices(*running.state.engine);
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0].device, jack);
    EXPECT_EQ(opened[0].backend, engine::Backend::Asio);
}

// Runs the same start against servers at two rates and compares the stored name, the message and
// the open stream with the output expected for each.
TEST(AutoSetup, TakesTheFirstOutputThatOpensWhateverRateTheServerRuns)
{
    AlsaTestConfig alsa;
    struct Case {
        std::uint32_t rate;
        bool on_jack;  // else ALSA's default
    };
    // 48 kHz is converted; no conversion fits 32 kHz, so the server does not open and the
    // next output does.
    for (const Case c : {Case{48000, true}, Case{32000, false}}) {
        // Adds the rate to any failure message, as both cases run the same checks.
        SCOPED_TRACE(c.rate);
        JackTestServer server(256, c.rate);
        // The skip returns from the whole test, so a server missing at the first rate leaves the
        // second untried as well.
        if (!server.available()) GTEST_SKIP() << server.why();
        const std::string jack = "JACK (" + server.name() + ")";
        SystemStart start({server.name()});
        start_engine_at_startup(start.state, true);
        ASSERT_TRUE(start.state.engine) << start.state.engine_error.value_or("");
        EXPECT_FALSE(start.state.engine_error);
        const std::string name = c.on_jack ? jack : "Saida de teste";
        EXPECT_EQ(start.state.config.engine->master.name, name);
        EXPECT_EQ(load_config(start.state.config_path).config.engine->master.name, name);
        EXPECT_EQ(start.state.messages.back(), "Tocando por \"" + name + "\" (saida padrao). Troque no Setup.");
        const auto opened = engine::opened_devices(*start.state.engine);
        ASSERT_EQ(opened.size(), 1U);
        // The engine side stays at 44100 in both cases; only device_rate tells them apart, 48000
        // when the JACK stream is converted and 0 on the ALSA output.
        EXPECT_EQ(opened[0].sample_rate, 44100U);
        EXPECT_EQ(opened[0].device_rate, c.on_jack ? 48000U : 0U);
    }
}

// Makes two starts fail, one with a chosen interface that is absent and one with no devices at
// all, and looks for each one's own error text in the log.
TEST(AutoSetup, AFailedStartIsLoggedWithTheInterfacesAndTheReason)
{
    testing::DataFolderScope data;
    // Set up before either start so that a single capture holds both warnings.
    LogCapture log;
    std::string missing_error;
    std::string none_error;
    {
        engine::testing::ScopedVirtualHost devices({engine::testing::engine_device("Virtual A", "virtual-a", 2, 0)});
        HostState s;
        testing::TempDir config;
        init_host_state(s, config.path() / "config.json", config.path() / "setlists");
        // The only device present is "Virtual A", so the named interface cannot be found. The
        // error expected below also shows that the start does not quietly move to the device that
        // is there.
        s.config.engine = engine::settings_for_master({"Placa Sumida", engine::Backend::Asio, 30, 0.0});
        start_engine_at_startup(s, true);
        ASSERT_TRUE(s.engine_error);
        // Copied out because the state ends with this block while the log is compared after it.
        missing_error = *s.engine_error;
        shutdown_host_state(s);
    }
    {
        engine::testing::ScopedVirtualHost devices({});
        HostState s;
        testing::TempDir config;
        init_host_state(s, config.path() / "config.json", config.path() / "setlists");
        start_engine_at_startup(s, true);
        ASSERT_TRUE(s.engine_error);
        none_error = *s.engine_error;
        shutdown_host_state(s);
    }
    const std::string text = log.text();
    // The log names the Asio backend as JACK, the label used for it on this system.
    EXPECT_NE(text.find(" warning engine::engine: falha de audio em Placa Sumida (JACK): " + missing_error + "\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(none_error, kNoOutput);
    // With nothing chosen there is no interface to name, so the log says "(saida padrao)" instead.
    EXPECT_NE(text.find(" warning engine::engine: falha de audio em (saida padrao): " + none_error + "\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace tavrilen::library
