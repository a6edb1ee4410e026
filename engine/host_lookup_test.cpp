/*
 * Checks device listing and lookup against virtual devices, so the results do not depend on the
 * machine's hardware. ScopedVirtualHost supplies the process's audio host, which the functions
 * under test fetch themselves, so it has to stay in scope while they run. The lookup tests list
 * the devices first and then search that list for a profile.
 */
#include "engine/host_lookup.h"

#include <gtest/gtest.h>

#include "engine/testing/device_fixtures.h"

namespace tavrilen::engine {
namespace {

using testing::engine_device;
using testing::ScopedVirtualHost;

// The three devices differ in what they offer. The desk, with 8 outputs and 2 inputs, keeps the
// backends engine_device() gives it and is expected under all three; the phones have no input and
// no Asio; the microphone has no output, so it shows up only among the inputs.
std::vector<audio::VirtualDeviceSpec> mixed_devices()
{
    auto desk = engine_device("Focusrite USB", "focus-1", 8, 2);
    auto phones = engine_device("Fones HDMI", "hdmi-2", 2, 0);
    phones.backends = {Backend::WasapiShared, Backend::WasapiExclusive};
    phones.is_default = true;
    auto mic = engine_device("Microfone", "mic-3", 0, 4);
    mic.backends = {Backend::WasapiShared};
    return {desk, phones, mic};
}

TEST(DeviceListing, AsioThenSharedThenEveryEndpointAgainAsExclusive)
{
    ScopedVirtualHost host(mixed_devices());
    const DeviceList list = list_output_devices();
    const std::vector<OutputDevice> expected{
        {"Focusrite USB", "focus-1", Backend::Asio},
        {"Focusrite USB", "focus-1", Backend::WasapiShared},
        {"Fones HDMI", "hdmi-2", Backend::WasapiShared},
        {"Focusrite USB", "focus-1", Backend::WasapiExclusive},
        {"Fones HDMI", "hdmi-2", Backend::WasapiExclusive},
    };
    EXPECT_EQ(list.devices, expected);
    EXPECT_TRUE(list.warnings.empty());
    // The phones win although the Focusrite is listed first, because they are marked as the
    // default.
    EXPECT_EQ(automatic_output_device(), (OutputDevice{"Fones HDMI", "hdmi-2", Backend::WasapiShared}));

    const InputListing inputs = list_input_devices();
    const std::vector<InputDevice> expected_inputs{
        {Backend::Asio, "Focusrite USB", "focus-1", 2},
        {Backend::WasapiShared, "Focusrite USB", "focus-1", 2},
        {Backend::WasapiShared, "Microfone", "mic-3", 4},
    };
    EXPECT_EQ(inputs.devices, expected_inputs);
}

TEST(DeviceListing, AHostThatCannotBeCreatedBecomesWarnings)
{
    const char* previous = std::getenv("TAVRILEN_VIRTUAL_DEVICES");
    ::setenv("TAVRILEN_VIRTUAL_DEVICES", "/nonexistent/devices.json", 1);
    // Drops the current host so that the next call has to create one, this time from a file that
    // does not exist.
    audio::set_process_audio_host(nullptr);
    const DeviceList list = list_output_devices();
    const InputListing inputs = list_input_devices();
    // Restored before the expectations, because a failing ASSERT leaves the test at once and later
    // tests would inherit the bad path.
    if (previous != nullptr) {
        ::setenv("TAVRILEN_VIRTUAL_DEVICES", previous, 1);
    } else {
        ::unsetenv("TAVRILEN_VIRTUAL_DEVICES");
    }
    audio::set_process_audio_host(nullptr);

    EXPECT_TRUE(list.devices.empty());
    ASSERT_EQ(list.warnings.size(), 3U);
    EXPECT_TRUE(list.warnings[0].starts_with("JACK: nao consegui listar (")) << list.warnings[0];
    EXPECT_TRUE(list.warnings[1].starts_with("ALSA compartilhado: nao consegui listar ("));
    EXPECT_TRUE(list.warnings[2].starts_with("ALSA exclusivo: nao consegui listar ("));
    // Two, not three: inputs are never listed for exclusive mode.
    ASSERT_EQ(inputs.warnings.size(), 2U);
    EXPECT_TRUE(inputs.warnings[0].starts_with("entradas JACK: dispositivos virtuais invalidos"))
        << inputs.warnings[0];
}

// One row of the lookup table; exactly one of expected_id and message is set.
struct LookupCase {
    const char* name;
    InterfaceProfile profile;
    const char* expected_id;  // null: the lookup fails with `message`
    const char* message;
};

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, FindsByNameOrIdWithinTheBackend)
{
    ScopedVirtualHost host(mixed_devices());
    const LookupCase& c = GetParam();
    const auto found = lookup_interface(list_output_devices(), c.profile);
    if (c.expected_id != nullptr) {
        ASSERT_TRUE(found) << found.error().message();
        EXPECT_EQ(found->id, c.expected_id);
        EXPECT_EQ(found->backend, c.profile.backend);
    } else {
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().message(), c.message);
    }
}

// The name fields become test name suffixes, so they must be unique and alphanumeric. In idOnly,
// "hdmi-2" is not part of "fones hdmi", so only the id can match.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lookup,
    ::testing::Values(
        LookupCase{"lowerCaseQuery", {"focusrite", Backend::Asio, 30, 0}, "focus-1", nullptr},
        LookupCase{"idOnly", {"HDMI-2", Backend::WasapiShared, 30, 0}, "hdmi-2", nullptr},
        LookupCase{"emptyNamePicksFirst", {"", Backend::WasapiExclusive, 30, 0}, "focus-1", nullptr},
        LookupCase{"exclusiveFindsTheEndpoint",
                   {"Fones", Backend::WasapiExclusive, 30, 0}, "hdmi-2", nullptr},
        LookupCase{"otherBackendsDoNotCount", {"Fones", Backend::Asio, 30, 0}, nullptr,
                   "nao achei nenhuma interface de JACK com 'Fones' no nome. Disponiveis: "
                   "Focusrite USB"},
        LookupCase{"listsEveryNameOfTheBackend",
                   {"Behringer", Backend::WasapiShared, 30, 0}, nullptr,
                   "nao achei nenhuma interface de ALSA compartilhado com 'Behringer' no nome. "
                   "Disponiveis: Focusrite USB | Fones HDMI"}),
    [](const auto& i) { return std::string{i.param.name}; });

TEST(Lookup, NoEntryOfTheBackendAtAll)
{
    // The name matches, but only under WasapiShared, so the Asio lookup has no names to offer and
    // gives the hint instead.
    auto only_shared = engine_device("Placa", "p", 2, 0);
    only_shared.backends = {Backend::WasapiShared};
    ScopedVirtualHost host({only_shared});
    const auto found = lookup_interface(list_output_devices(), {"Placa", Backend::Asio, 30, 0});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(),
              "nao achei nenhuma interface de JACK com 'Placa' no nome. Disponiveis: nenhuma (a "
              "interface esta conectada e com o driver instalado?)");
    EXPECT_EQ(unicode_lower("ÇÃO MAIÚSCULA İ"), "ção maiúscula i̇");
}

TEST(FindOutputDevice, ByIdentityAndNeverForExclusive)
{
    ScopedVirtualHost host(mixed_devices());
    auto found = find_output_device({"Fones HDMI", "hdmi-2", Backend::WasapiShared});
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->outputs, 2);
    // The id exists and the desk is offered in exclusive mode, yet the entry is refused by its
    // backend alone.
    EXPECT_EQ(find_output_device({"X", "focus-1", Backend::WasapiExclusive}).error().message(),
              "ALSA exclusivo indisponivel neste programa");
    EXPECT_EQ(find_output_device({"Sumiu", "gone", Backend::Asio}).error().message(),
              "dispositivo 'Sumiu' nao encontrado (desconectado?)");
    // The entry that was found above now fails, which shows that each lookup asks the host again.
    ASSERT_TRUE(host->lose_device("hdmi-2"));
    EXPECT_EQ(find_output_device({"Fones HDMI", "hdmi-2", Backend::WasapiShared}).error().message(),
              "dispositivo 'Fones HDMI' nao encontrado (desconectado?)");
}

}  // namespace
}  // namespace tavrilen::engine
