/*
 * Checks the device file reader through its results and exact error texts, then checks how the
 * virtual host and the process-wide host pick their settings up from environment variables. The
 * parser cases are table driven: a valid device text is extended with one bad field and the whole
 * message is compared. The environment tests share process state, so their fixture clears the
 * variables before and after each test, and the last test also resets the process host. Changing
 * the wording of an error in the reader means changing the expected text here.
 */
#include "platform/audio/virtual_devices.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/audio/testing/audio_test_support.h"
#include "platform/audio/virtual_host.h"

namespace tavrilen::audio {
namespace {

using testing::TempDir;

// Goes through a real file because the folder used for relative paths comes from the file's own
// path. The first device sets all the fields; the second leaves optional ones out or null.
TEST(VirtualDevices, ReadsEveryFieldAndResolvesPathsAgainstTheFilesFolder)
{
    TempDir dir;
    testing::write_text(dir / "devices.json", R"({"devices": [
      {"name": "Virtual A", "id": "virtual-a", "backends": ["Asio", "WasapiShared", "WasapiExclusive"],
       "outputs": 8, "inputs": 2, "rates": [44100, 48000], "formats": ["F32", "I32", "I24", "I16"],
       "buffer_frames": [32, 8192], "clock_ppm": -12.5, "default": true,
       "capture": "a.wav", "input_file": "/abs/in.wav",
       "faults": {"lose_at_frame": 441000, "exclusive_error": "0x8889000A", "refuse_fixed_buffer": true}},
      {"name": "Bare", "id": "bare", "backends": ["WasapiShared"], "outputs": 2,
       "rates": [48000], "formats": ["I16"], "buffer_frames": null, "capture": null}]})");
    auto specs = load_virtual_devices(dir / "devices.json");
    ASSERT_TRUE(specs) << specs.error().message();
    ASSERT_EQ(specs->size(), 2U);

    const VirtualDeviceSpec& a = (*specs)[0];
    EXPECT_EQ(a.name, "Virtual A");
    EXPECT_EQ(a.id, "virtual-a");
    EXPECT_EQ(a.backends, (std::vector<Backend>{Backend::Asio, Backend::WasapiShared, Backend::WasapiExclusive}));
    EXPECT_EQ(a.outputs, 8);
    EXPECT_EQ(a.inputs, 2);
    EXPECT_EQ(a.rates, (std::vector<std::uint32_t>{44100, 48000}));
    EXPECT_EQ(a.formats, (std::vector<SampleFormat>{SampleFormat::F32, SampleFormat::I32,
                                                    SampleFormat::I24, SampleFormat::I16}));
    EXPECT_EQ(a.buffer_frames, (BufferSizeRange{32, 8192}));
    EXPECT_EQ(a.clock_ppm, -12.5);
    EXPECT_TRUE(a.is_default);
    // "a.wav" is relative and lands in the temporary folder, while the absolute input path below
    // comes back unchanged.
    EXPECT_EQ(a.capture, dir / "a.wav");
    EXPECT_EQ(a.input_file, std::filesystem::path{"/abs/in.wav"});
    // The string "0x8889000A" in the file is the numeric value of this constant.
    EXPECT_EQ(a.faults, (VirtualFaults{441000, AUDCLNT_E_DEVICE_IN_USE, true}));

    // `buffer_frames` and `capture` are null in the text while `inputs`, `default` and `faults`
    // are absent; both ways must end in the defaults.
    const VirtualDeviceSpec& bare = (*specs)[1];
    EXPECT_EQ(bare.inputs, 0);
    EXPECT_FALSE(bare.buffer_frames);
    EXPECT_FALSE(bare.capture);
    EXPECT_FALSE(bare.is_default);
    EXPECT_EQ(bare.faults, VirtualFaults{});
}

// Holds bare pointers and owns nothing, so the texts must outlive the test run. The cases use
// literals or the namespace-scope strings below, whose c_str() stays valid until exit.
struct BadFile {
    const char* name;
    const char* json;
    const char* message;
};

class VirtualDevicesBad : public ::testing::TestWithParam<BadFile> {};

// A complete valid device without its braces, so that a case can append to it and fail for its own
// reason alone.
constexpr const char* kDevice =
    R"("name": "X", "id": "x", "backends": ["Asio"], "outputs": 2, "rates": [48000], "formats": ["F32"])";

// `extra` starts with a comma, or is empty for a valid file. It may repeat a key of kDevice; the
// expected messages rely on the later value replacing the earlier one.
std::string one_device(const std::string& extra)
{
    return std::string{R"({"devices": [{)"} + kDevice + extra + "}]}";
}

TEST_P(VirtualDevicesBad, GivesAClearMessage)
{
    // Parsing opens no files, so the base folder need not exist.
    auto r = parse_virtual_devices(GetParam().json, "/base");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), GetParam().message);
}

// The required 'outputs' is still present, so the misspelt key is what gets reported and not a
// missing field.
const std::string kUnknown = one_device(R"(, "ouputs": 3)");
const std::string kBackend = one_device(R"(, "backends": ["Wasapi"])");
// Refused by the u16 reader, before the limit of 256 channels is looked at.
const std::string kNegative = one_device(R"(, "inputs": -1)");
const std::string kWideRange = one_device(R"(, "buffer_frames": [64, 32])");
const std::string kFormat = one_device(R"(, "formats": ["F32", "F24"])");
const std::string kRates = one_device(R"(, "rates": [])");
// Replaces the 2 outputs with 0; 'inputs' is absent and defaults to 0, which leaves no channel in
// either direction.
const std::string kSilent = one_device(R"(, "outputs": 0)");
// 0x1 parses correctly but has the failure bit clear, so the refusal comes from the last check and
// not from the number parser.
const std::string kFault = one_device(R"(, "faults": {"exclusive_error": "0x1"})");
// A number in quotes is not converted: the field wants a JSON number.
const std::string kPpm = one_device(R"(, "clock_ppm": "10")");
// Both devices are valid on their own, so the failure can come just from comparing ids, and it
// names device 2.
const std::string kTwice = std::string{R"({"devices": [{)"} + kDevice + "}, {" + kDevice + "}]}";

// The first member of a case becomes its test name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualDevicesBad,
    ::testing::Values(
        BadFile{"NotJson", "{\"devices\": [", "JSON invalido: EOF while parsing a list at line 1 column 13"},
        BadFile{"NotAnObject", "[]", "invalid type: sequence, expected a map with \"devices\""},
        BadFile{"NoDevices", "{}", "falta o campo 'devices'"},
        BadFile{"DevicesNotAList", "{\"devices\": {}}", "campo 'devices': invalid type: map, expected a sequence"},
        BadFile{"MissingName", R"({"devices": [{"id": "x"}]})", "dispositivo 1: falta o campo 'name'"},
        BadFile{"UnknownKey", kUnknown.c_str(), "dispositivo 1 ('X'): campo desconhecido 'ouputs'"},
        BadFile{"Backend", kBackend.c_str(),
                "dispositivo 1 ('X'): campo 'backends': item 1: backend desconhecido 'Wasapi' "
                "(use Asio, WasapiShared ou WasapiExclusive)"},
        BadFile{"Negative", kNegative.c_str(),
                "dispositivo 1 ('X'): campo 'inputs': invalid value: integer `-1`, expected u16"},
        BadFile{"Range", kWideRange.c_str(),
                "dispositivo 1 ('X'): campo 'buffer_frames': faixa 64-32 invalida (1 <= minimo <= maximo <= 65536)"},
        BadFile{"Format", kFormat.c_str(), "dispositivo 1 ('X'): campo 'formats': item 2: formato desconhecido 'F24'"},
        BadFile{"NoRates", kRates.c_str(), "dispositivo 1 ('X'): campo 'rates': lista vazia"},
        BadFile{"NoChannels", kSilent.c_str(), "dispositivo 1 ('X'): sem saidas nem entradas"},
        BadFile{"Fault", kFault.c_str(),
                "dispositivo 1 ('X'): campo 'faults': campo 'exclusive_error': 0x1 nao e um codigo de falha"},
        BadFile{"Ppm", kPpm.c_str(),
                "dispositivo 1 ('X'): campo 'clock_ppm': invalid type: string \"10\", expected f64"},
        BadFile{"SameId", kTwice.c_str(), "dispositivo 2 ('X'): id 'x' repetido"}),
    [](const auto& info) { return std::string{info.param.name}; });

// Environment variables belong to the whole process, so a value left behind would change the tests
// that run later.
class VirtualEnvironment : public ::testing::Test {
protected:
    // The names are string_views, which promise no terminating zero, hence the temporary
    // std::string before c_str().
    void SetUp() override
    {
        ::unsetenv(std::string{kVirtualDevicesVariable}.c_str());
        ::unsetenv(std::string{kVirtualSpeedVariable}.c_str());
    }
    void TearDown() override { SetUp(); }
};

TEST_F(VirtualEnvironment, WithoutAFileTheDefaultPairIsListedForEveryBackend)
{
    auto host = VirtualHost::from_environment();
    ASSERT_TRUE(host) << host.error().message();
    for (Backend b : kAllBackends) {
        auto list = (*host)->output_devices(b);
        ASSERT_TRUE(list);
        EXPECT_EQ(*list, (std::vector<DeviceInfo>{{"Virtual A", "virtual-a", 8, 2},
                                                  {"Virtual B", "virtual-b", 8, 2}}));
    }
    EXPECT_EQ((*host)->default_output_device(Backend::WasapiShared)->id, "virtual-a");
    EXPECT_EQ((*host)->speed(), 1.0);
}

// Each step repairs the previous fault and brings in the next: no file, then a missing input WAV,
// then a bad speed, then a working setup.
TEST_F(VirtualEnvironment, ABadFileOrSpeedIsReportedNotUsed)
{
    TempDir dir;
    const auto path = dir / "devices.json";
    ::setenv(std::string{kVirtualDevicesVariable}.c_str(), path.c_str(), 1);
    auto missing = VirtualHost::from_environment();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "dispositivos virtuais invalidos: nao consegui ler '" +
                                             path.string() + "': No such file or directory");

    // The file now parses, and "in.wav" resolves to the temporary folder, where nothing by that
    // name exists. The failure therefore comes from building the host, and its message has another
    // shape than the parser's.
    testing::write_text(path, one_device(R"(, "input_file": "in.wav")"));
    auto no_input = VirtualHost::from_environment();
    ASSERT_FALSE(no_input);
    EXPECT_EQ(no_input.error().message(),
              "dispositivos virtuais invalidos: dispositivo 'X': input_file: nao consegui abrir '" +
                  (dir / "in.wav").string() + "': No such file or directory");

    // A valid device file isolates the speed variable as the one thing left to refuse.
    testing::write_text(path, one_device(""));
    ::setenv(std::string{kVirtualSpeedVariable}.c_str(), "fast", 1);
    auto speed = VirtualHost::from_environment();
    ASSERT_FALSE(speed);
    EXPECT_EQ(speed.error().message(),
              "dispositivos virtuais invalidos: TAVRILEN_VIRTUAL_SPEED='fast' invalido (um numero "
              "maior que 0 e ate 10000)");

    ::setenv(std::string{kVirtualSpeedVariable}.c_str(), "25", 1);
    auto good = VirtualHost::from_environment();
    ASSERT_TRUE(good) << good.error().message();
    EXPECT_EQ((*good)->speed(), 25.0);
    EXPECT_EQ((*good)->output_devices(Backend::Asio)->size(), 1U);
}

TEST_F(VirtualEnvironment, TheProcessHostIsCreatedOnceAndCanBeReplaced)
{
    // Drops a host that an earlier test may have created, so the next call has to build one from
    // the cleared environment.
    set_process_audio_host(nullptr);
    auto system = process_audio_host();  // no variable: the real devices, never virtual ones
    ASSERT_TRUE(system) << system.error().message();
    EXPECT_EQ((*system)->name(), "sistema");
    // Without this the system host created above would be handed out again and the variable set
    // next would have no effect.
    set_process_audio_host(nullptr);
    ::setenv(std::string{kVirtualDevicesVariable}.c_str(), "", 1);
    auto first = process_audio_host();
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ((*first)->name(), "virtual");
    // Compares pointers: a second call must return the same object, not an equal one.
    EXPECT_EQ(process_audio_host()->get(), first->get());

    auto mine = VirtualHost::create({testing::device_spec("Mine", "mine")});
    ASSERT_TRUE(mine);
    set_process_audio_host(*mine);
    EXPECT_EQ(process_audio_host()->get(), mine->get());
    // Leaves no test host behind for later tests in this process.
    set_process_audio_host(nullptr);
}

}  // namespace
}  // namespace tavrilen::audio
