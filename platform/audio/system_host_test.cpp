// The system host's automatic output: a reachable JACK server first, else ALSA's default when it
// opens, else the first other shared output that opens.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/audio/alsa_host.h"
#include "platform/audio/audio_host.h"
#include "platform/audio/jack_host.h"
#include "platform/audio/testing/alsa_test_config.h"
#include "platform/audio/testing/jack_test_server.h"

namespace tavrilen::audio {
namespace {

using testing::AlsaTestConfig;
using testing::JackTestServer;

/** A server name nothing runs under.  */
std::string absent_server() { return "tavrilen-sem-servidor-" + std::to_string(::getpid()); }

// Builds a new host with its own JACK and ALSA parts on each call, so an expectation doesn't
// depend on a host made for an earlier one.
std::shared_ptr<AudioHost> system_host(std::vector<std::string> servers)
{
    return make_system_host(std::make_shared<JackHost>(std::move(servers), true), std::make_shared<AlsaHost>());
}

TEST(SystemHost, AutomaticOutputIsARunningJackServerElseAlsasDefault)
{
    // Must be alive while the hosts are used, since it points ALSA_CONFIG_PATH at the test
    // configuration and its destructor puts the old setting back.
    AlsaTestConfig config;
    const AutomaticOutput alsa_default{Backend::WasapiShared, DeviceInfo{"Saida de teste", "default", 2, 0}};
    EXPECT_EQ(system_host({absent_server()})->automatic_output(), alsa_default);

    JackTestServer server;
    // The ALSA fallback above has been checked by now, so a machine without a JACK server still
    // tests that half.
    if (!server.available()) GTEST_SKIP() << server.why();
    // The absent name comes first in the list, so the host has to go past it to reach the running
    // server.
    EXPECT_EQ(system_host({absent_server(), server.name()})->automatic_output(),
              (AutomaticOutput{Backend::Asio, DeviceInfo{"JACK (" + server.name() + ")", server.id(), 2, 2}}));
    // With the server gone, the same name must lead back to ALSA's default.
    server.stop();
    EXPECT_EQ(system_host({server.name()})->automatic_output(), alsa_default);
}

TEST(SystemHost, ABrokenAlsaDefaultGivesWayToTheFirstOutputThatOpens)
{
    // The replacement default refers to card 77, which is expected not to exist; its hint keeps it
    // listed among the devices.
    AlsaTestConfig config("pcm.!default {\n type hw\n card 77\n hint { show on description \"Padrao quebrado\" }\n}\n");
    const auto host = system_host({absent_server()});
    const auto shared = host->output_devices(Backend::WasapiShared);
    // These two stop the test before front() is called on a missing or empty list.
    ASSERT_TRUE(shared);
    ASSERT_FALSE(shared->empty());
    EXPECT_EQ(shared->front().id, "default");  // listed first, but it does not open
    EXPECT_FALSE(host->supported_output_configs(Backend::WasapiShared, "default"));

    const auto chosen = host->automatic_output();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->backend, Backend::WasapiShared);
    // The next shared output that opens, from the test configuration, is picked instead of the
    // default.
    EXPECT_EQ(chosen->device.id, "tavrilen_arquivo");
}

}  // namespace
}  // namespace tavrilen::audio
