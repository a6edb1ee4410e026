/*
 * Exercises the virtual host through its public calls: listings, configuration checks, volumes,
 * sessions, exclusive clients, injected faults and device loss. Most tests start from a small set
 * of devices that differ in direction and backend, so that one wrong filter shows up as a missing
 * or extra id. Streams and exclusive clients hold a claim on the output while they live, so the
 * scope of the variables holding them is part of what is being tested. Error messages are compared
 * in full, which ties these tests to the exact wording in the host.
 */
#include "platform/audio/virtual_host.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "platform/audio/testing/audio_test_support.h"

namespace tavrilen::audio {
namespace {

using testing::device_spec;

// Uses EXPECT because gtest's ASSERT macros need a function returning void; the message shows why
// the specs were refused.
std::shared_ptr<VirtualHost> make_host(std::vector<VirtualDeviceSpec> specs)
{
    auto host = VirtualHost::create(std::move(specs));
    EXPECT_TRUE(host) << host.error().message();
    return *host;
}

// Keeps the order of the listing, so comparisons check the order of devices as well as which ones
// appear.
std::vector<std::string> ids(const Result<std::vector<DeviceInfo>>& list)
{
    std::vector<std::string> out;
    for (const auto& d : *list) out.push_back(d.id);
    return out;
}

// A callback that ignores its buffer, for tests that care about opening a stream and not about
// sound. Each stream takes ownership of its callback, so a new one is made per call.
auto silent_output()
{
    return make_output_callback([](const OutputBuffer&, const OutputTime&) {},
                                [](const StreamError&) {});
}

/** Three devices that differ in backends and directions.  */
std::shared_ptr<VirtualHost> mixed_host()
{
    // device_spec takes outputs before inputs: this device has 8 outputs and 2 inputs. Its
    // backends are left alone, and the listings below expect it under all three.
    auto a = device_spec("Mesa A", "mesa-a", 8, 2);
    auto b = device_spec("Fone B", "fone-b", 2, 0);
    b.backends = {Backend::WasapiShared};
    // The mark is on the second device on purpose: picking the first one listed would then give
    // the wrong default.
    b.is_default = true;
    auto c = device_spec("Microfone C", "mic-c", 0, 4);
    c.backends = {Backend::Asio, Backend::WasapiShared};
    return make_host({a, b, c});
}

TEST(VirtualHost, ListsEachBackendsDevicesByDirection)
{
    auto host = mixed_host();
    using V = std::vector<std::string>;
    // The inner parentheses keep commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(ids(host->output_devices(Backend::Asio)), (V{"mesa-a"}));
    EXPECT_EQ(ids(host->output_devices(Backend::WasapiShared)), (V{"mesa-a", "fone-b"}));
    EXPECT_EQ(ids(host->output_devices(Backend::WasapiExclusive)), (V{"mesa-a"}));
    EXPECT_EQ(ids(host->input_devices(Backend::Asio)), (V{"mesa-a", "mic-c"}));
    EXPECT_EQ(ids(host->input_devices(Backend::WasapiShared)), (V{"mesa-a", "mic-c"}));
    // Empty although mesa-a has inputs and serves this backend, because exclusive mode is output
    // only.
    EXPECT_EQ(ids(host->input_devices(Backend::WasapiExclusive)), V{});
    // fone-b is marked but serves only WasapiShared, so the mark counts there, while Asio falls
    // back to the first device it lists.
    EXPECT_EQ(host->default_output_device(Backend::WasapiShared)->id, "fone-b");
    EXPECT_EQ(host->default_output_device(Backend::Asio)->id, "mesa-a");  // none marked: the first
    EXPECT_EQ(host->output_devices(Backend::Asio)->front(), (DeviceInfo{"Mesa A", "mesa-a", 8, 2}));
}

TEST(VirtualHost, FindsConfigurationsByIdPerBackend)
{
    auto host = mixed_host();
    auto ranges = host->supported_output_configs(Backend::Asio, "mesa-a");
    ASSERT_TRUE(ranges) << ranges.error().message();
    // One rate times four formats makes four entries, in the order of the spec's formats.
    ASSERT_EQ(ranges->size(), 4U);
    EXPECT_EQ((*ranges)[0], (ConfigRange{8, 48000, 48000, BufferSizeRange{32, 8192}, SampleFormat::F32}));
    EXPECT_EQ((*ranges)[3].format, SampleFormat::I16);
    auto inputs = host->supported_input_configs(Backend::WasapiShared, "mic-c");
    ASSERT_TRUE(inputs);
    EXPECT_EQ(inputs->front().channels, 4);
    // The device serves this backend but has no outputs, so the call succeeds with an empty list.
    EXPECT_TRUE(host->supported_output_configs(Backend::WasapiShared, "mic-c")->empty());

    struct Miss {
        Backend backend;
        const char* id;
        const char* message;
    };
    // Two different misses: a known device under a backend it does not list, and a display name
    // used where an id is expected.
    for (const Miss& m : {Miss{Backend::Asio, "fone-b", "o dispositivo 'Fone B' nao atende Asio"},
                          Miss{Backend::Asio, "Mesa A", "dispositivo virtual 'Mesa A' nao existe"}}) {
        auto r = host->supported_output_configs(m.backend, m.id);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), m.message);
    }
}

TEST(VirtualHost, ChecksStreamRequestsAgainstTheDevice)
{
    auto host = mixed_host();
    struct Case {
        StreamConfig config;
        const char* message;  // null: accepted
    };
    // Each refused case changes one field of an acceptable request, so the message can come from
    // one check only. The 16 frame case lies below the lower limit of 32.
    const Case cases[] = {
        {{8, 48000, 256, SampleFormat::I24}, nullptr},
        {{8, 48000, std::nullopt, SampleFormat::F32}, nullptr},
        {{2, 48000, 256, SampleFormat::F32}, "2 canais pedidos; o dispositivo tem 8"},
        {{8, 44100, 256, SampleFormat::F32}, "taxa 44100 Hz nao suportada"},
        {{8, 48000, 256, SampleFormat::U8}, "formato U8 nao suportado"},
        {{8, 48000, 16, SampleFormat::F32}, "buffer de 16 frames fora da faixa 32-8192"},
    };
    for (const auto& c : cases) {
        // The stream dies at the end of each pass and gives its output claim back; without that,
        // the second accepted case would be refused as already playing.
        auto s = host->build_output_stream(Backend::Asio, "mesa-a", c.config, silent_output());
        if (c.message == nullptr) {
            ASSERT_TRUE(s) << s.error().message();
            // A missing size is expected to become 512, which lies inside 32 to 8192 and so is not
            // changed by the clamp.
            const std::uint32_t frames = c.config.buffer_frames.value_or(512);
            EXPECT_EQ((*s)->config().buffer_frames, frames);
        } else {
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().message(), c.message);
        }
    }

    ASSERT_TRUE(host->refuse_fixed_buffer("mesa-a", true));
    // The same 256 frames were accepted in the first case, so only the new flag can explain the
    // refusal.
    auto refused = host->build_output_stream(Backend::Asio, "mesa-a", {8, 48000, 256, SampleFormat::F32},
                                             silent_output());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "o driver recusou o buffer de 256 frames");
    // Stays open to the end of the test, because it is the output that blocks the next request.
    auto fallback = host->build_output_stream(Backend::Asio, "mesa-a",
                                              {8, 48000, std::nullopt, SampleFormat::F32}, silent_output());
    ASSERT_TRUE(fallback) << fallback.error().message();

    // One output at a time.
    auto second = host->build_output_stream(Backend::WasapiShared, "mesa-a",
                                            {8, 48000, std::nullopt, SampleFormat::F32}, silent_output());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "o dispositivo 'Mesa A' ja esta tocando outra saida");
}

TEST(VirtualHost, KeepsEndpointVolumeMuteAndSessions)
{
    auto host = mixed_host();
    EXPECT_EQ(*host->endpoint_volume("mesa-a"), 1.0F);
    EXPECT_FALSE(*host->endpoint_mute("mesa-a"));
    ASSERT_TRUE(host->set_endpoint_volume("mesa-a", 0.25F));
    ASSERT_TRUE(host->set_endpoint_mute("mesa-a", true));
    EXPECT_EQ(*host->endpoint_volume("mesa-a"), 0.25F);
    EXPECT_TRUE(*host->endpoint_mute("mesa-a"));
    EXPECT_EQ(*host->endpoint_volume("fone-b"), 1.0F);  // per device
    // Above, below and NaN; the last passes only if the range check is written to fail on
    // unordered comparisons.
    for (float bad : {1.5F, -0.1F, NAN}) EXPECT_FALSE(host->set_endpoint_volume("mesa-a", bad));

    // Playing shared creates this process's session; tests add more.
    EXPECT_TRUE(host->sessions("fone-b")->empty());
    // Opened before add_session, so this process's session comes first in the list and the added
    // one second.
    auto stream = host->build_output_stream(Backend::WasapiShared, "fone-b",
                                            {2, 48000, std::nullopt, SampleFormat::F32}, silent_output());
    ASSERT_TRUE(stream) << stream.error().message();
    auto other = host->add_session("fone-b", 4242, 0.5F, true);
    ASSERT_TRUE(other);
    auto list = host->sessions("fone-b");
    ASSERT_EQ(list->size(), 2U);
    EXPECT_EQ((*list)[0], (AudioSession{(*list)[0].id, current_process_id(), 1.0F, false}));
    EXPECT_EQ((*list)[1], (AudioSession{*other, 4242, 0.5F, true}));

    ASSERT_TRUE(host->set_session_volume("fone-b", (*list)[0].id, 0.3F));
    ASSERT_TRUE(host->set_session_mute("fone-b", (*list)[0].id, true));
    // The list is fetched again because the earlier one is a copy that does not follow the
    // changes.
    EXPECT_EQ(host->sessions("fone-b")->front(), (AudioSession{(*list)[0].id, current_process_id(), 0.3F, true}));
    auto unknown = host->set_session_mute("fone-b", 99, false);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "sessao 99 nao existe em 'Fone B'");

    // The loss comes last because volume and session calls refuse a lost device.
    ASSERT_TRUE(host->lose_device("fone-b"));
    auto gone = host->endpoint_volume("fone-b");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), "o dispositivo 'Fone B' foi desconectado");
}

// Container size comes before valid bits: wave(2, 32, 24) is 24-bit PCM in 32-bit containers, and
// wave(2, 24, 24) is the packed form.
WaveFormat wave(std::uint16_t channels, std::uint16_t container, std::uint16_t valid,
                WaveSubformat sub = WaveSubformat::Pcm, std::uint32_t rate = 48000)
{
    return {channels, rate, container, valid, sub, 0};
}

TEST(VirtualHost, ExclusiveFormatsFollowTheListedSampleFormats)
{
    auto spec = device_spec("Excl", "excl", 2, 0);
    // Leaves out F32 and I32, so both 32-bit formats below must be refused although the container
    // size alone would fit I24.
    spec.formats = {SampleFormat::I24, SampleFormat::I16};
    auto host = make_host({spec});
    auto client = host->activate_exclusive("excl");
    ASSERT_TRUE(client.ok());
    auto& c = *client.value;
    EXPECT_EQ(c.device_format_channels(), 2);
    EXPECT_EQ(c.is_format_supported(wave(2, 32, 32, WaveSubformat::IeeeFloat)), AUDCLNT_E_UNSUPPORTED_FORMAT);
    EXPECT_EQ(c.is_format_supported(wave(2, 32, 32)), AUDCLNT_E_UNSUPPORTED_FORMAT);
    // One listed format, I24, accepts two layouts: 24 bits in a 32-bit container and packed 24
    // bits.
    EXPECT_EQ(c.is_format_supported(wave(2, 32, 24)), S_OK);
    EXPECT_EQ(c.is_format_supported(wave(2, 24, 24)), S_OK);
    EXPECT_EQ(c.is_format_supported(wave(2, 16, 16)), S_OK);
    // The last two refusals keep a listed sample format and change only the channel count or the
    // rate, so those are checked as well.
    EXPECT_EQ(c.is_format_supported(wave(8, 16, 16)), AUDCLNT_E_UNSUPPORTED_FORMAT);
    EXPECT_EQ(c.is_format_supported(wave(2, 16, 16, WaveSubformat::Pcm, 44100)), AUDCLNT_E_UNSUPPORTED_FORMAT);
    EXPECT_EQ(host->activate_exclusive("nothing").hr, E_NOTFOUND);

    const auto period = c.device_period();
    ASSERT_TRUE(period.ok());
    // Periods count units of 100 ns: 100000 is 10 ms and 30000 is 3 ms.
    EXPECT_EQ(period.value.default_hns, 100000);
    EXPECT_EQ(period.value.minimum_hns, 30000);
}

// One injected fault: the call it hits and the code it must answer. The name becomes part of the
// gtest name, so it has to be unique and made of letters, digits or underscores.
struct Refusal {
    const char* name;
    ExclusiveCall call;
    HResult code;
};

class ExclusiveRefusals : public ::testing::TestWithParam<Refusal> {};

// Injects a refusal for float formats at one of the two calls and checks that the other call is
// unaffected, that other formats pass, and that clear_faults ends it.
TEST_P(ExclusiveRefusals, AnswerWithTheInjectedCodeForTheChosenFormats)
{
    auto host = make_host({device_spec("Excl", "excl", 2, 0)});
    const auto only_float = [](const WaveFormat& f) { return f.subformat == WaveSubformat::IeeeFloat; };
    ASSERT_TRUE(host->refuse_exclusive("excl", GetParam().call, GetParam().code, only_float));
    auto c = std::move(host->activate_exclusive("excl").value);
    const WaveFormat f32 = wave(2, 32, 32, WaveSubformat::IeeeFloat);
    const bool at_probe = GetParam().call == ExclusiveCall::IsFormatSupported;
    EXPECT_EQ(c->is_format_supported(f32), at_probe ? GetParam().code : S_OK);
    // When the refusal sits on the probe, this call succeeds and c now holds the endpoint.
    EXPECT_EQ(c->initialize(100000, f32), at_probe ? S_OK : GetParam().code);
    auto other = std::move(host->activate_exclusive("excl").value);
    EXPECT_EQ(other->is_format_supported(wave(2, 16, 16)), S_OK);  // the filter spares it
    ASSERT_TRUE(host->clear_faults("excl"));
    // Needed for the cases where c was initialized: while it lives, the next initialize would
    // answer AUDCLNT_E_DEVICE_IN_USE.
    c.reset();
    // This client was activated while the fault was in place and still succeeds, so refusals are
    // looked up at each call and not fixed at activation.
    EXPECT_EQ(other->initialize(100000, f32), S_OK);
}

// AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED appears at both calls, to show that the call and not the
// code decides where a refusal applies.
INSTANTIATE_TEST_SUITE_P(
    Codes, ExclusiveRefusals,
    ::testing::Values(Refusal{"UnsupportedFormat", ExclusiveCall::IsFormatSupported, AUDCLNT_E_UNSUPPORTED_FORMAT},
                      Refusal{"InUse", ExclusiveCall::Initialize, AUDCLNT_E_DEVICE_IN_USE},
                      Refusal{"NotAllowed", ExclusiveCall::Initialize, AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED},
                      Refusal{"NotAllowedAtProbe", ExclusiveCall::IsFormatSupported,
                              AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST(VirtualHost, ExclusiveInitializeChecksPeriodAlignmentAndOtherUsers)
{
    auto spec = device_spec("Excl", "excl", 2, 0, 44100);
    // The upper limit of 4096 frames is what makes the one second buffer below too large.
    spec.buffer_frames = BufferSizeRange{64, 4096};
    spec.faults.exclusive_error = std::nullopt;
    auto host = make_host({spec});
    const WaveFormat f = wave(2, 32, 32, WaveSubformat::IeeeFloat, 44100);
    // Gives a fresh client per attempt. One used as a temporary is destroyed at the end of its
    // statement, so it leaves no claim behind.
    auto activate = [&] { return std::move(host->activate_exclusive("excl").value); };

    // 20000 units are 2 ms. In the next check 10,000,000 units are one second, 44100 frames at
    // this rate, against a limit of 4096.
    EXPECT_EQ(activate()->initialize(20000, f), AUDCLNT_E_INVALID_DEVICE_PERIOD);   // below 3 ms
    EXPECT_EQ(activate()->initialize(10'000'000, f), AUDCLNT_E_BUFFER_SIZE_ERROR);  // 44100 frames

    ASSERT_TRUE(host->require_exclusive_alignment("excl", 128));
    auto refused = activate();
    // 297506 units at 44100 Hz come to 1312 frames, which is 10.25 times 128. The next multiple up
    // is 11 times 128, or 1408, and the refused client reports it through buffer_size.
    EXPECT_EQ(refused->initialize(297506, f), AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED);  // 1312 frames
    const auto aligned = refused->buffer_size();
    ASSERT_TRUE(aligned.ok());
    EXPECT_EQ(aligned.value, 1408U);
    // Turns the offered size back into a period: 1408 frames last about 319274.4 units, and adding
    // 0.5 before the cast rounds to the nearest, 319274. That is slightly under 1408 frames, so
    // initialize must round to frames and not cut off.
    const auto period = static_cast<std::int64_t>(aligned.value * (1e7 / 44100) + 0.5);
    auto client = activate();
    ASSERT_EQ(client->initialize(period, f), S_OK);
    EXPECT_EQ(client->buffer_size().value, 1408U);
    // The same client cannot be initialized twice; this is a different answer from the one another
    // client gets for a taken endpoint.
    EXPECT_EQ(client->initialize(period, f), AUDCLNT_E_ALREADY_INITIALIZED);

    // The endpoint is taken: nobody else plays on it until the client goes.
    EXPECT_EQ(activate()->initialize(period, f), AUDCLNT_E_DEVICE_IN_USE);
    EXPECT_FALSE(host->build_output_stream(Backend::WasapiShared, "excl", {2, 44100, std::nullopt, SampleFormat::F32},
                                           silent_output()));
    // Destroying the client frees the endpoint, and the shared stream that was refused a moment
    // ago can open.
    client.reset();
    auto shared = host->build_output_stream(Backend::WasapiShared, "excl", {2, 44100, std::nullopt, SampleFormat::F32},
                                            silent_output());
    ASSERT_TRUE(shared);
    ASSERT_TRUE(host->require_exclusive_alignment("excl", 0));
    // The claim works in both directions: an open shared stream blocks exclusive use just as the
    // client blocked the stream.
    EXPECT_EQ(activate()->initialize(period, f), AUDCLNT_E_DEVICE_IN_USE);
}

TEST(VirtualHost, ExclusiveErrorFromTheDeviceFileRefusesEveryInitialize)
{
    auto spec = device_spec("Excl", "excl", 2, 0);
    // Set in the spec and not through refuse_exclusive, and without a filter. It applies to
    // initialize only, so the format probe still answers S_OK.
    spec.faults.exclusive_error = AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
    auto host = make_host({spec});
    auto c = std::move(host->activate_exclusive("excl").value);
    const WaveFormat f = wave(2, 16, 16);
    EXPECT_EQ(c->is_format_supported(f), S_OK);
    EXPECT_EQ(c->initialize(100000, f), AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED);
    EXPECT_EQ(hresult_name(AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED), "AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED");
}

TEST(VirtualHost, LostDevicesLeaveTheListsUntilReplugged)
{
    auto host = mixed_host();
    ASSERT_TRUE(host->lose_device("mesa-a"));
    EXPECT_EQ(ids(host->output_devices(Backend::WasapiShared)), (std::vector<std::string>{"fone-b"}));
    // device_stats answers for a lost device, whereas opening a stream on it fails.
    EXPECT_FALSE(host->device_stats("mesa-a")->present);
    auto build = host->build_output_stream(Backend::Asio, "mesa-a", {8, 48000, std::nullopt, SampleFormat::F32},
                                           silent_output());
    ASSERT_FALSE(build);
    EXPECT_EQ(build.error().message(), "o dispositivo 'Mesa A' foi desconectado");
    // A lost device is known but gone, so the code differs from the E_NOTFOUND given for an
    // unknown id.
    EXPECT_EQ(host->activate_exclusive("mesa-a").hr, AUDCLNT_E_DEVICE_INVALIDATED);
    ASSERT_TRUE(host->replug_device("mesa-a"));
    // The device returns to its old place, ahead of fone-b, because listing filters a fixed list
    // and loss does not remove the entry.
    EXPECT_EQ(ids(host->output_devices(Backend::WasapiShared)), (std::vector<std::string>{"mesa-a", "fone-b"}));
    EXPECT_TRUE(host->build_output_stream(Backend::Asio, "mesa-a", {8, 48000, std::nullopt, SampleFormat::F32},
                                          silent_output()));
}

}  // namespace
}  // namespace tavrilen::audio
