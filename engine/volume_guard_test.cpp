/*
 * Runs the volume guard against a virtual audio host and compares both the report texts and the
 * state left on the host. A table of cases covers one endpoint with different volumes, mutes and
 * backends; two separate tests cover mixer sessions and a lost device. The guard takes no host
 * argument and looks it up itself, so each test sets up its scoped host before the call.
 */
#include "engine/volume_guard.h"

#include <gtest/gtest.h>

#include "engine/testing/device_fixtures.h"

namespace tavrilen::engine {
namespace {

using testing::engine_device;
using testing::ScopedVirtualHost;
using Texts = std::vector<std::string>;

// `changes` also decides the state expected afterwards: an empty list means the endpoint keeps
// `volume` and `muted` as set, any text means it ends at full volume and unmuted.
struct GuardCase {
    const char* name;
    float volume;
    bool muted;
    OutputDevice device;
    Texts changes;
};

class VolumeGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(VolumeGuard, RaisesAndUnmutesTheEndpoint)
{
    const GuardCase& c = GetParam();
    ScopedVirtualHost host({engine_device("Placa", "placa")});
    ASSERT_TRUE(host->set_endpoint_volume("placa", c.volume));
    ASSERT_TRUE(host->set_endpoint_mute("placa", c.muted));
    const VolumeGuardReport report = guard_windows_volume({c.device});
    EXPECT_EQ(report.changes, c.changes);
    EXPECT_TRUE(report.failures.empty());
    // For "half" 0.5 must end at 1, while for "asioHasNoEndpoint" both 0.25 and the mute must
    // survive.
    EXPECT_EQ(*host->endpoint_volume("placa"), c.changes.empty() ? c.volume : 1.0F);
    EXPECT_EQ(*host->endpoint_mute("placa"), c.changes.empty() && c.muted);
}

const OutputDevice kShared{"Placa", "placa", Backend::WasapiShared};

// 0.998 is 99.8 %, which prints as 100 without decimals. "{outro-id}" does not contain "placa", so
// the last two rows hang on the name: "Placa" matches, "Outra" finds nothing and stays at 0.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, VolumeGuard,
    ::testing::Values(
        GuardCase{"full", 1.0F, false, kShared, {}},
        GuardCase{"justBelowFullCounts", 0.998F, false, kShared, {"Placa: volume 100% -> 100%"}},
        GuardCase{"atThresholdLeftAlone", 0.999F, false, kShared, {}},
        GuardCase{"half", 0.5F, false, kShared, {"Placa: volume 50% -> 100%"}},
        GuardCase{"mutedAtFull", 1.0F, true, kShared, {"Placa: estava no mudo"}},
        GuardCase{"both", 0.25F, true, {"Placa", "placa", Backend::WasapiExclusive},
                  {"Placa: volume 25% -> 100%", "Placa: estava no mudo"}},
        GuardCase{"asioHasNoEndpoint", 0.25F, true, {"Placa", "placa", Backend::Asio}, {}},
        GuardCase{"sharedFoundByName", 0.5F, false, {"Placa", "{outro-id}", Backend::WasapiShared},
                  {"Placa: volume 50% -> 100%"}},
        GuardCase{"sharedWithoutEndpoint", 0.5F, false, {"Outra", "{outro-id}", Backend::WasapiShared}, {}}),
    [](const auto& i) { return std::string{i.param.name}; });

TEST(VolumeGuardSessions, OnlyThisProcesssSessionsAreRaised)
{
    ScopedVirtualHost host({engine_device("Placa", "placa")});
    const std::uint32_t self = audio::current_process_id();
    const auto quiet = *host->add_session("placa", self, 0.25F, false);
    const auto muted = *host->add_session("placa", self, 1.0F, true);
    // Both quiet and muted, so without the process id check it would add two more texts.
    const auto other = *host->add_session("placa", self + 1, 0.1F, true);
    const VolumeGuardReport report = guard_windows_volume({kShared});
    EXPECT_EQ(report.changes, (Texts{"Placa: volume do Tavrilen no mixer 25% -> 100%",
                                     "Placa: Tavrilen estava no mudo no mixer"}));
    const auto sessions = host->sessions("placa");
    ASSERT_TRUE(sessions);
    for (const audio::AudioSession& s : *sessions) {
        if (s.id == quiet || s.id == muted) {
            EXPECT_EQ(s.volume, 1.0F);
            EXPECT_FALSE(s.muted);
        }
        if (s.id == other) {
            EXPECT_EQ(s.volume, 0.1F);
            EXPECT_TRUE(s.muted);
        }
    }
}

TEST(VolumeGuardSessions, ADeviceThatFailsDoesNotStopTheOthers)
{
    ScopedVirtualHost host({engine_device("Placa", "placa"), engine_device("Outra", "outra")});
    ASSERT_TRUE(host->set_endpoint_volume("outra", 0.5F));
    ASSERT_TRUE(host->lose_device("placa"));
    // The lost device goes first, to show that the loop continues. Being exclusive, it yields its
    // id without a lookup, so the guard reaches the host and gets the error; a shared entry
    // matching no endpoint would be skipped silently.
    const VolumeGuardReport report =
        guard_windows_volume({{"Placa", "placa", Backend::WasapiExclusive},
                              {"Outra", "outra", Backend::WasapiShared}});
    EXPECT_EQ(report.failures,
              (Texts{"Placa: nao consegui ajustar o volume (o dispositivo 'Placa' foi desconectado)"}));
    EXPECT_EQ(report.changes, (Texts{"Outra: volume 50% -> 100%"}));
}

}  // namespace
}  // namespace tavrilen::engine
