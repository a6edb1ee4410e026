/*
 * Checks the converting host mostly by measuring sound. with_converted_ranges is first tested
 * alone on lists of ranges; the stream tests then run a virtual device at its own rate, with a WAV
 * file on the device's side and a 44,100 Hz callback on the other. A sine fit on the received
 * samples shows lost frames or clicks as distortion, and each block's time is compared with the
 * end of the block before. The last test checks refusals by their exact messages.
 */
#include "platform/audio/converting_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "platform/audio/rate_converter.h"
#include "platform/audio/sample_codec.h"
#include "platform/audio/testing/audio_test_support.h"
#include "platform/audio/testing/sine_fit.h"
#include "platform/audio/virtual_host.h"
#include "platform/audio/wav_file.h"

namespace tavrilen::audio {
namespace {

using testing::TempDir;
using testing::device_spec;
using testing::fit_sine;
using testing::measured_frequency;
using testing::wait_until;

const BufferSizeRange kJackPeriod{128, 128};

// The field added lists only the extra ranges expected; the test appends them to device, so it
// also checks that the device's own ranges stay first and in order.
struct RangeCase {
    const char* name;
    std::vector<ConfigRange> device;
    std::vector<ConfigRange> added;
};

class ConvertedRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ConvertedRanges, AreOfferedOnlyWhereTheDeviceLacksTheProjectRate)
{
    const RangeCase& c = GetParam();
    std::vector<ConfigRange> want = c.device;
    want.insert(want.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(with_converted_ranges(c.device), want);
}

// In EachChannelCountOnceAtTheCheapestRate two channels first appear at 88200 to 96000, yet 48000
// is tried first and found in the third range, whose buffer sizes are taken; eight channels have
// only 96000. An empty second list means the input must come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertedRanges,
    ::testing::Values(
        RangeCase{"JackAt48k",
                  {{2, 48000, 48000, kJackPeriod, SampleFormat::F32}},
                  {{2, 44100, 44100, kJackPeriod, SampleFormat::F32, 48000}}},
        RangeCase{"JackAt44k", {{2, 44100, 44100, kJackPeriod, SampleFormat::F32}}, {}},
        // One channel count offers 44.1 kHz: the device runs there, nothing is converted.
        RangeCase{"AnyNativeRangeWins",
                  {{8, 48000, 48000, std::nullopt, SampleFormat::F32}, {2, 44100, 48000, std::nullopt, SampleFormat::I16}},
                  {}},
        RangeCase{"EachChannelCountOnceAtTheCheapestRate",
                  {{2, 88200, 96000, BufferSizeRange{64, 4096}, SampleFormat::I32},
                   {8, 96000, 96000, std::nullopt, SampleFormat::I16},
                   {2, 48000, 48000, BufferSizeRange{32, 1024}, SampleFormat::I16}},
                  {{2, 44100, 44100, BufferSizeRange{32, 1024}, SampleFormat::F32, 48000},
                   {8, 44100, 44100, std::nullopt, SampleFormat::F32, 96000}}},
        RangeCase{"UnconvertibleRates",
                  {{2, 192000, 192000, kJackPeriod, SampleFormat::F32}, {2, 32000, 32000, kJackPeriod, SampleFormat::F32}},
                  {}},
        RangeCase{"UnusableFormat", {{2, 48000, 48000, kJackPeriod, SampleFormat::F64}}, {}}),
    [](const auto& info) { return std::string{info.param.name}; });

/** A converting host over one virtual device that runs at `rate` only, in `formats`.  */
struct Fixture {
    std::shared_ptr<VirtualHost> virtual_host;
    std::shared_ptr<AudioHost> host;

    Fixture(std::uint32_t rate, std::vector<SampleFormat> formats, const TempDir& dir, bool input = false)
    {
        // The device writes what it plays to saida.wav and, when input is set, captures from
        // entrada.wav, which the input test writes before it makes the fixture.
        auto spec = device_spec("Placa", "placa", 2, 2, rate);
        spec.formats = std::move(formats);
        spec.capture = dir / "saida.wav";
        if (input) spec.input_file = dir / "entrada.wav";
        auto made = VirtualHost::create({spec});
        EXPECT_TRUE(made) << made.error().message();
        virtual_host = *made;
        // Eight times real time, so a second of sound takes 125 ms. Set before a stream is built,
        // because the converting host reads the speed at that moment.
        EXPECT_TRUE(virtual_host->set_speed(8.0));
        host = make_converting_host(virtual_host);
    }
};

struct PlayCase {
    const char* name;
    std::uint32_t rate;
    SampleFormat format;
    double thd_n_db;  // what the device's format allows
};

class ConvertedOutput : public ::testing::TestWithParam<PlayCase> {};

TEST_P(ConvertedOutput, PlaysTheCallbacksSineAtTheDevicesRate)
{
    const PlayCase& c = GetParam();
    TempDir dir;
    Fixture f(c.rate, {c.format}, dir);
    constexpr double kHz = 1000.0;
    // The stream thread writes these while the test thread polls frames, hence atomics;
    // last_playback and last_frames are touched only inside the callback and need none.
    std::atomic<std::uint64_t> frames{0};
    std::atomic<int> pairs{0};
    std::atomic<int> off_pairs{0};  // more than 200 ns from where the block before ends
    std::int64_t last_playback = 0;
    std::uint32_t last_frames = 0;
    auto stream = f.host->build_output_stream(
        Backend::Asio, "placa", {2, 44100, 256U, SampleFormat::F32, c.rate},
        make_output_callback(
            [&](const OutputBuffer& b, const OutputTime& t) {
                auto s = b.samples<float>();
                // The sine's phase comes from the running frame count because block sizes vary:
                // 256 device frames at 48 kHz ask for 235 or 236 here. Starting again in each
                // block would add clicks.
                const std::uint64_t at = frames.load();
                for (std::uint32_t i = 0; i < b.frames; ++i) {
                    const auto v = static_cast<float>(0.5 * std::sin(2.0 * M_PI * kHz * double(at + i) / 44100.0));
                    s[2 * i] = v;
                    s[2 * i + 1] = -v;
                }
                // Each block sounds right after the one before it.
                if (last_frames > 0) {
                    // A block of 235 frames lasts 5,328,798 ns at real speed and 666,099 ns at
                    // speed 8; the next playback_ns should lie that far ahead.
                    const std::int64_t expected =
                        last_playback + std::int64_t(last_frames * 1e9 / 44100.0 / f.host->clock_speed());
                    ++pairs;
                    if (std::llabs(t.playback_ns - expected) > 200) ++off_pairs;
                }
                last_playback = t.playback_ns;
                last_frames = b.frames;
                frames.store(at + b.frames);
            },
            [](const StreamError&) {}));
    ASSERT_TRUE(stream) << stream.error().message();
    EXPECT_EQ((*stream)->config(), (StreamConfig{2, 44100, 256U, SampleFormat::F32, c.rate}));
    ASSERT_TRUE((*stream)->play());
    // One second of callback frames, about 187 blocks at 48 kHz. The file is read after stop() has
    // joined the thread, so no callback is still running.
    ASSERT_TRUE(wait_until([&] { return frames.load() >= 44100; }));
    (*stream)->stop();

    auto wav = read_wav_file(dir / "saida.wav");
    ASSERT_TRUE(wav) << wav.error().message();
    ASSERT_EQ(wav->spec.sample_rate, c.rate);
    // The callback gave 44,100 frames for every second the device played, to within a block.
    EXPECT_NEAR(double(frames.load()), double(wav->frames()) * 44100.0 / c.rate, 260.0);
    // Takes the left samples from frame 400 on, which leaves the converter's start from silence
    // out of the fit.
    std::vector<float> left;
    for (std::size_t i = 2 * 400; i + 1 < wav->samples.size(); i += 2) left.push_back(wav->samples[i]);
    const auto fit = fit_sine(left, kHz / c.rate);
    EXPECT_LT(fit.thd_n_db, c.thd_n_db);
    EXPECT_NEAR(fit.amplitude, 0.5, 1e-3);
    // The file is analysed at the device's rate, so a wrong conversion ratio would show as a
    // shifted frequency.
    EXPECT_NEAR(measured_frequency(left, kHz / c.rate) * c.rate, kHz, 1e-5);
    // The right channel is the left one inverted: no channel was mixed up.
    EXPECT_EQ(wav->samples[2 * 1000], -wav->samples[2 * 1000 + 1]);
    // A device thread that falls 250 ms behind starts its schedule again: one pair may be off.
    EXPECT_GT(pairs.load(), 50);
    EXPECT_LE(off_pairs.load(), 1) << "playback times follow the blocks";
}

// Rounding a half-scale sine to 16 bits leaves noise about 92 dB below it, so the I16 case is held
// to -88 dB; the float cases have no such floor and show the converter itself.
INSTANTIATE_TEST_SUITE_P(Cases, ConvertedOutput,
                         ::testing::Values(PlayCase{"Float48k", 48000, SampleFormat::F32, -110.0},
                                           PlayCase{"Float96k", 96000, SampleFormat::F32, -110.0},
                                           PlayCase{"Int16At88k", 88200, SampleFormat::I16, -88.0}),
                         [](const auto& info) { return std::string{info.param.name}; });

TEST(ConvertingHost, AnInputAt48kArrivesAt44k)
{
    TempDir dir;
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.25 * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0));
    ASSERT_TRUE(write_wav_file(dir / "entrada.wav", {1, 48000, WavEncoding::Float32}, tone));
    Fixture f(48000, {SampleFormat::I32}, dir, true);

    const auto ranges = f.host->supported_input_configs(Backend::WasapiShared, "placa");
    ASSERT_TRUE(ranges);
    // Converted ranges are appended, so the last one is looked at; both its rate limits are 44,100
    // while device_rate names the device's 48,000.
    EXPECT_EQ(ranges->back(), (ConfigRange{2, 44100, 44100, BufferSizeRange{32, 8192}, SampleFormat::F32, 48000}));

    std::vector<float> got(44100);
    std::atomic<std::size_t> frames{0};
    std::atomic<int> pairs{0};
    std::atomic<int> off_pairs{0};  // more than 200 ns from where the block before ends
    std::int64_t last_capture = 0;
    std::uint32_t last_frames = 0;
    auto stream = f.host->build_input_stream(
        Backend::WasapiShared, "placa", {2, 44100, std::nullopt, SampleFormat::F32, 48000},
        make_input_callback(
            [&](const InputBuffer& b, const InputTime& t) {
                EXPECT_EQ(b.format, SampleFormat::F32);
                auto s = b.samples<const float>();
                const std::size_t at = frames.load();
                // The last block may run past 44,100 frames, so the copy stops at the end of got
                // while frames goes on counting.
                for (std::uint32_t i = 0; i < b.frames && at + i < got.size(); ++i) got[at + i] = s[2 * i];
                // Each block was captured right after the one before it.
                if (last_frames > 0) {
                    // One frame is about 2,800 ns at this speed, so the 200 ns limit also catches
                    // a capture_ns that ignores the converter's position between two input frames.
                    const std::int64_t expected =
                        last_capture + std::int64_t(last_frames * 1e9 / 44100.0 / f.host->clock_speed());
                    ++pairs;
                    if (std::llabs(t.capture_ns - expected) > 200) ++off_pairs;
                }
                last_capture = t.capture_ns;
                last_frames = b.frames;
                frames.store(at + b.frames);
            },
            [](const StreamError&) {}));
    ASSERT_TRUE(stream) << stream.error().message();
    ASSERT_TRUE((*stream)->play());
    ASSERT_TRUE(wait_until([&] { return frames.load() >= got.size(); }));
    (*stream)->stop();

    // Frames 200 to 40,199: the converter's start-up and the last 3,900 frames stay out of the
    // fit.
    const std::span<const float> steady = std::span<const float>(got).subspan(200, 40000);
    const auto fit = fit_sine(steady, 1000.0 / 44100);
    EXPECT_NEAR(fit.amplitude, 0.25, 1e-3);
    EXPECT_LT(fit.thd_n_db, -110.0);
    EXPECT_GT(pairs.load(), 50);
    EXPECT_LE(off_pairs.load(), 1) << "capture times follow the blocks";
}

TEST(ConvertingHost, RefusesWhatItCannotConvert)
{
    TempDir dir;
    Fixture f(48000, {SampleFormat::F32}, dir);
    // Each build takes its callback over, even when it fails, so every case needs a new one.
    auto silent = [] { return make_output_callback([](auto&, auto&) {}, [](auto&) {}); };
    struct Case {
        StreamConfig config;
        std::string error;
    };
    // The first two fail on the rate pair and on the format, before the device's ranges are asked
    // for; six channels pass that check and fail because no range of the device has them.
    const std::vector<Case> cases{
        {{2, 44100, std::nullopt, SampleFormat::F32, 32000}, "a camada de audio nao converte F32 44100 Hz para 32000 Hz"},
        {{2, 44100, std::nullopt, SampleFormat::I16, 48000}, "a camada de audio nao converte I16 44100 Hz para 48000 Hz"},
        {{6, 44100, std::nullopt, SampleFormat::F32, 48000}, "o dispositivo nao oferece 6 canais a 48000 Hz"},
    };
    for (const Case& c : cases) {
        auto built = f.host->build_output_stream(Backend::Asio, "placa", c.config, silent());
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().message(), c.error);
    }
    // Without device_rate a stream goes to the device as asked, and the device says no.
    auto plain = f.host->build_output_stream(Backend::Asio, "placa", {2, 44100, std::nullopt, SampleFormat::F32}, silent());
    // No conversion takes part here: the message is the virtual device's own answer to 44,100 Hz.
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message(), "taxa 44100 Hz nao suportada");
}

}  // namespace
}  // namespace tavrilen::audio
