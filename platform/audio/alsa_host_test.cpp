/*
 * Drives the ALSA host end to end against PCMs of a test configuration, so enumeration, format
 * probing, shared streams and the exclusive client run through real alsa-lib calls. Each test sets
 * up that configuration before its host, which also makes the host go first at scope exit. Output
 * is checked by reading back the raw file a PCM wrote, capture by writing such a file beforehand.
 * Stream callbacks run on the stream's own thread, so the tests count in atomics and poll with
 * wait_until.
 */
#include "platform/audio/alsa_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/audio/testing/alsa_test_config.h"
#include "platform/audio/testing/audio_test_support.h"

namespace tavrilen::audio {
namespace {

using testing::AlsaTestConfig;
using testing::wait_until;

std::vector<std::string> ids(const std::vector<DeviceInfo>& devices)
{
    std::vector<std::string> out;
    for (const DeviceInfo& d : devices) out.push_back(d.id);
    return out;
}

// Only whole floats are returned: 10 bytes give 2 values and the last 2 bytes are dropped. A file
// that cannot be opened gives an empty vector, which the callers' size checks then catch.
std::vector<float> read_floats(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

TEST(AlsaHost, ListsDefaultFirstNamedPcmsSharedAndExtraEndpointsExclusive)
{
    AlsaTestConfig config;
    AlsaHost host({"tavrilen_sem_float"});
    EXPECT_FALSE(host.serves(Backend::Asio));
    EXPECT_FALSE(host.output_devices(Backend::Asio));

    auto shared = host.output_devices(Backend::WasapiShared);
    ASSERT_TRUE(shared);
    ASSERT_FALSE(shared->empty());
    // Compares the whole entry, so the name taken from the hint is checked along with the id.
    EXPECT_EQ(shared->front(), (DeviceInfo{"Saida de teste", "default", 2, 0}));
    const auto shared_ids = ids(*shared);
    EXPECT_NE(std::find(shared_ids.begin(), shared_ids.end(), "tavrilen_arquivo"), shared_ids.end());
    // tavrilen_sem_float is served by this same host as an exclusive endpoint, yet it must stay
    // out of the shared list.
    for (const char* hidden : {"null", "tavrilen_sem_float", "tavrilen_conversor"}) {
        EXPECT_EQ(std::find(shared_ids.begin(), shared_ids.end(), hidden), shared_ids.end()) << hidden;
    }
    EXPECT_EQ(host.default_output_device(Backend::WasapiShared), shared->front());

    // The full list is compared, so a further endpoint, such as a real card of the machine, would
    // fail the test.
    EXPECT_EQ(host.output_devices(Backend::WasapiExclusive).value(),
              (std::vector<DeviceInfo>{{"Placa sem float", "tavrilen_sem_float", 2, 0}}));
    const auto inputs = ids(host.input_devices(Backend::WasapiShared).value());
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), "tavrilen_entrada"), inputs.end());
}

TEST(AlsaHost, OffersEachLayerFormatTheSharedPcmTakes)
{
    AlsaTestConfig config;
    AlsaHost host;
    auto ranges = host.supported_output_configs(Backend::WasapiShared, "default");
    ASSERT_TRUE(ranges) << ranges.error().message();
    std::vector<SampleFormat> formats;
    for (const ConfigRange& r : *ranges) {
        formats.push_back(r.format);
        EXPECT_EQ(r.channels, 2);  // a converting PCM is offered as stereo
        EXPECT_LE(r.min_rate, 44100U);
        EXPECT_GE(r.max_rate, 44100U);
        ASSERT_TRUE(r.buffer_size);
        // The stream tests ask for 256 frames, so that size must lie inside the offered range.
        EXPECT_LE(r.buffer_size->min_frames, 256U);
        // This is the cap pcm_ranges puts on the period range, not a limit of the PCM itself.
        EXPECT_EQ(r.buffer_size->max_frames, 8192U);
    }
    // The order is the one in which pcm_ranges tries the formats; with stereo as the single
    // channel count there is one range per format.
    EXPECT_EQ(formats, (std::vector<SampleFormat>{SampleFormat::F32, SampleFormat::I32, SampleFormat::I24,
                                                  SampleFormat::I16}));
    // The error is wrapped once: what was attempted comes first, then the text for the ALSA code.
    auto missing = host.supported_output_configs(Backend::WasapiShared, "nao_existe");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "nao consegui abrir 'nao_existe': dispositivo nao encontrado (desconectado?)");
}

TEST(AlsaHost, SharedOutputWritesEachChannelInOrder)
{
    AlsaTestConfig config;
    AlsaHost host;
    std::atomic<int> errors{0};
    auto stream = host.build_output_stream(
        Backend::WasapiShared, "tavrilen_arquivo", {2, 44100, 256U, SampleFormat::F32},
        make_output_callback(
            [](const OutputBuffer& b, const OutputTime& t) {
                auto s = b.samples<float>();
                for (std::size_t i = 0; i < s.size(); ++i) s[i] = i % 2 == 0 ? 0.25F : -0.5F;
                // A block cannot be heard before the callback that fills it; the stream adds the
                // reported delay to the callback time.
                EXPECT_GE(t.playback_ns, t.callback_ns);
            },
            [&](const StreamError&) { ++errors; }));
    ASSERT_TRUE(stream) << stream.error().message();
    EXPECT_EQ((*stream)->config().buffer_frames, 256U);
    ASSERT_TRUE((*stream)->play());
    // 4096 frames are 16 periods of 256, well past the point where the PCM starts by itself.
    ASSERT_TRUE(wait_until([&] { return (*stream)->stats().frames >= 4096; }));
    (*stream)->stop();
    // Read only after stop() has joined the stream thread; before that the count could still grow
    // while the file is compared.
    const auto frames = (*stream)->stats().frames;
    const auto written = read_floats(config.dir() / "saida.raw");
    ASSERT_GE(written.size(), 2 * 4096U);
    // One stereo frame is two floats, so 4096 frames must leave 8192 values: what the stream
    // counts is what reached the file.
    EXPECT_EQ(written.size(), 2 * frames);
    for (std::size_t i = 0; i < written.size(); ++i) {
        ASSERT_EQ(written[i], i % 2 == 0 ? 0.25F : -0.5F) << i;
    }
    EXPECT_EQ(errors.load(), 0);
}

TEST(AlsaHost, SharedStreamsRefuseWhatThePcmCannotDo)
{
    AlsaTestConfig config;
    AlsaHost host({"tavrilen_sem_float"});
    struct Case {
        std::string id;
        StreamConfig config;
        std::string error;
    };
    // Each case stops at a different step of opening: the PCM does not open, the PCM refuses the
    // format, and U8 has no ALSA mapping, so it is refused before any PCM is opened.
    const std::vector<Case> cases{
        {"nao_existe", {2, 44100, std::nullopt, SampleFormat::F32},
         "ALSA 'nao_existe': dispositivo nao encontrado (desconectado?)"},
        {"tavrilen_sem_float", {2, 44100, std::nullopt, SampleFormat::F32},
         "ALSA 'tavrilen_sem_float': formato F32 nao suportado"},
        {"default", {2, 44100, std::nullopt, SampleFormat::U8}, "ALSA 'default': formato U8 nao suportado"},
    };
    for (const Case& c : cases) {
        auto built = host.build_output_stream(Backend::WasapiShared, c.id, c.config,
                                              make_output_callback([](auto&, auto&) {}, [](auto&) {}));
        ASSERT_FALSE(built) << c.id;
        EXPECT_EQ(built.error().message(), c.error);
    }
}

TEST(AlsaHost, CaptureDeliversTheInputInOrder)
{
    AlsaTestConfig config;
    std::vector<float> samples;
    // One second of stereo: 44100 frames, 88200 samples.
    for (int i = 0; i < 44100; ++i) {
        samples.push_back(0.75F);
        samples.push_back(-0.125F);
    }
    {
        // The inner scope closes the file, flushing the samples to disk before the capture PCM
        // opens it.
        std::ofstream out(config.dir() / "entrada.raw", std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * sizeof(float)));
    }
    AlsaHost host;
    std::atomic<std::uint64_t> matching{0};
    std::atomic<std::uint64_t> other{0};
    auto stream = host.build_input_stream(
        Backend::WasapiShared, "tavrilen_entrada", {2, 44100, 256U, SampleFormat::F32},
        make_input_callback(
            [&](const InputBuffer& b, const InputTime&) {
                const auto s = b.samples<const float>();
                // The i + 1 bound keeps the right-hand sample of the pair inside the block.
                for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
                    if (s[i] == 0.75F && s[i + 1] == -0.125F) {
                        ++matching;
                    } else if (matching.load() < 44100) {
                        // Mismatches count only until all 44100 written frames have been seen;
                        // what the PCM delivers after the end of the file is not judged.
                        ++other;
                    }
                }
            },
            [](const StreamError&) {}));
    ASSERT_TRUE(stream) << stream.error().message();
    ASSERT_TRUE((*stream)->play());
    // EXPECT rather than ASSERT, so that a timeout still reaches stop() and the final check.
    EXPECT_TRUE(wait_until([&] { return matching.load() >= 44100; }));
    (*stream)->stop();
    EXPECT_EQ(other.load(), 0U);
}

TEST(AlsaExclusive, FormatProbeAndInitializeFollowWhatThePcmAccepts)
{
    AlsaTestConfig config;
    AlsaHost host({"tavrilen_sem_float"});
    // A shared PCM is not an exclusive endpoint, even though it exists and can be opened.
    EXPECT_EQ(host.activate_exclusive("default").hr, E_NOTFOUND);
    auto client = host.activate_exclusive("tavrilen_sem_float");
    ASSERT_EQ(client.hr, S_OK);
    ExclusiveClient& c = *client.value;
    EXPECT_EQ(c.device_format_channels(), std::nullopt);  // a converting PCM has no own format

    struct Probe {
        WaveFormat format;
        HResult hr;
    };
    // Float has a mapping but this PCM refuses it. 24 valid bits in 32 pass because ALSA sees them
    // as S32, while 12 in 16 has no mapping at all.
    const std::vector<Probe> probes{
        {{2, 44100, 32, 32, WaveSubformat::IeeeFloat, 3}, AUDCLNT_E_UNSUPPORTED_FORMAT},
        {{2, 44100, 32, 32, WaveSubformat::Pcm, 3}, S_OK},
        {{2, 44100, 32, 24, WaveSubformat::Pcm, 3}, S_OK},
        {{2, 44100, 24, 24, WaveSubformat::Pcm, 3}, S_OK},
        {{2, 44100, 16, 16, WaveSubformat::Pcm, 3}, S_OK},
        {{2, 44100, 16, 12, WaveSubformat::Pcm, 3}, AUDCLNT_E_UNSUPPORTED_FORMAT},
    };
    for (const Probe& p : probes) {
        EXPECT_EQ(c.is_format_supported(p.format), p.hr) << p.format.container_bits << "/" << p.format.valid_bits;
    }
    const auto period = c.device_period();
    ASSERT_EQ(period.hr, S_OK);
    // The unit is 100 ns, so 100'000 is 10 ms and the lower bound below is 1 ms.
    EXPECT_EQ(period.value.default_hns, 100'000);
    EXPECT_GE(period.value.minimum_hns, 10'000);

    // Asked before initialize there is no buffer yet, and the client has to say so instead of
    // answering zero.
    EXPECT_EQ(c.buffer_size().hr, AUDCLNT_E_NOT_INITIALIZED);
    const WaveFormat pcm16{2, 44100, 16, 16, WaveSubformat::Pcm, 3};
    ASSERT_EQ(c.initialize(100'000, pcm16), S_OK);
    EXPECT_EQ(c.initialize(100'000, pcm16), AUDCLNT_E_ALREADY_INITIALIZED);
    // 10 ms at 44100 Hz is 441 frames, exactly one period.
    ASSERT_EQ(c.buffer_size().value, 441U);
    std::vector<std::byte> silence(441 * pcm16.block_align());
    ASSERT_EQ(c.available_frames().value, 441U);
    // The whole buffer is filled before start(), so the device has data from its first moment.
    ASSERT_EQ(c.write_frames(silence, 441), S_OK);
    // One frame more than the buffer holds is refused; the vector has only 441 frames, so the size
    // must be checked before the data is read.
    EXPECT_EQ(c.write_frames(silence, 442), AUDCLNT_E_BUFFER_TOO_LARGE);
    ASSERT_EQ(c.start(), S_OK);
    // Each event is answered by filling whatever room the client reports, as the engine's loop
    // would need to keep the device fed.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(c.wait_event(std::chrono::seconds(30)), WaitResult::Signalled);
        const auto room = c.available_frames();
        ASSERT_EQ(room.hr, S_OK);
        ASSERT_EQ(c.write_frames(silence, room.value), S_OK);
    }
    // Twenty turns ran; asking for ten periods leaves slack for events that find less than a full
    // period free.
    EXPECT_GE(c.stats().frames, 441U * 10);
    EXPECT_FALSE(c.stats().lost);
    EXPECT_EQ(c.stop(), S_OK);
}

TEST(AlsaHost, ErrorsMapToTheCodesAndTextsTheEngineKnows)
{
    // EIO stands for the fallback here: it has no code of its own in exclusive mode, although a
    // shared stream treats it as a lost device.
    const std::vector<std::pair<int, HResult>> codes{
        {-EBUSY, AUDCLNT_E_DEVICE_IN_USE},       {-EINVAL, AUDCLNT_E_UNSUPPORTED_FORMAT},
        {-ENODEV, AUDCLNT_E_DEVICE_INVALIDATED}, {-ENOENT, AUDCLNT_E_DEVICE_INVALIDATED},
        {-EBADFD, AUDCLNT_E_DEVICE_INVALIDATED}, {-EACCES, AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED},
        {-EIO, AUDCLNT_E_ENDPOINT_CREATE_FAILED},
    };
    for (const auto& [err, hr] : codes) EXPECT_EQ(alsa_error_hresult(err), hr) << err;

    AlsaTestConfig config;
    AlsaHost host({"tavrilen_sem_float"});
    EXPECT_EQ(host.endpoint_volume("tavrilen_sem_float").error().message(),
              "controle de volume indisponivel em 'tavrilen_sem_float'");
    EXPECT_FALSE(host.set_endpoint_mute("hw:CARD=Nenhuma,DEV=0", false));
    // Having no sessions is a successful, empty answer, whereas missing volume control is an
    // error.
    EXPECT_TRUE(host.sessions("tavrilen_sem_float").value().empty());
}

}  // namespace
}  // namespace tavrilen::audio
