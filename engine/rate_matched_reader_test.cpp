#include "engine/rate_matched_reader.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "engine/offline_render.h"
#include "engine/testing/audio_fixtures.h"

namespace tavrilen::engine {
namespace {

using testing::TempDir;
using testing::WavFormat;

/** A click every `period_s` seconds at `rate`: a 1500 Hz beep of 20 ms under a raised-cosine
    attack of 1 ms, the same sound in time whatever the rate it is written at.  */
std::vector<float> clicks(double seconds, double period_s, std::uint32_t rate)
{
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(frames, 0.0F);
    constexpr double kBeep = 0.020;
    constexpr double kAttack = 0.001;
    for (double start = 0.25; start + kBeep < seconds; start += period_s) {
        const auto first = static_cast<std::size_t>(std::ceil(start * rate));
        for (std::size_t i = first; i < out.size(); ++i) {
            const double t = static_cast<double>(i) / rate - start;
            if (t >= kBeep) break;
            const double attack = t < kAttack ? 0.5 - 0.5 * std::cos(std::numbers::pi * t / kAttack) : 1.0;
            const double release = kBeep - t < kAttack ? 0.5 - 0.5 * std::cos(std::numbers::pi * (kBeep - t) / kAttack)
                                                       : 1.0;
            out[i] = static_cast<float>(0.5 * attack * release * std::sin(2.0 * std::numbers::pi * 1500.0 * t));
        }
    }
    return out;
}

RateMatchedReader open_at(const std::filesystem::path& path, std::uint32_t rate)
{
    auto reader = open_reader(path);
    EXPECT_TRUE(reader.ok()) << reader.error().message();
    return RateMatchedReader::open(std::move(*reader), rate);
}

std::vector<float> read_all(RateMatchedReader& r)
{
    std::vector<float> out;
    for (;;) {
        auto got = r.read(out);
        EXPECT_TRUE(got.ok());
        if (!got.ok() || *got == 0) return out;
    }
}

struct RateCase {
    std::uint32_t file_rate;
    std::uint32_t rate;
    std::uint32_t channels;
};

constexpr RateCase kRates[] = {
    {48000, 44100, 2}, {96000, 44100, 1}, {88200, 44100, 2}, {32000, 44100, 1}, {44100, 48000, 2},
};

// The converted track is as long as the file in time, and a reading that starts anywhere gives
// the very frames a reading from the start gives there: a jump or a plan's segment head lands
// on the same sound the unbroken play would have.
TEST(RateMatchedReader, LengthsAndSeeksMatchAnUnbrokenReading)
{
    for (const RateCase c : kRates) {
        SCOPED_TRACE(std::to_string(c.file_rate) + " -> " + std::to_string(c.rate));
        TempDir dir;
        const std::uint64_t file_frames = c.file_rate * 3 / 2 + 7;
        const auto path = dir / "t.wav";
        testing::write_wav(path, WavFormat::Float32, c.channels, c.file_rate,
                           testing::sine(file_frames, c.channels, c.file_rate, 997.0, 0.5F));
        RateMatchedReader whole = open_at(path, c.rate);
        ASSERT_TRUE(whole.converts());
        const std::uint64_t expected =
            (file_frames * c.rate + c.file_rate - 1) / c.file_rate;  // every frame before the end
        EXPECT_EQ(whole.frames(), expected);
        const std::vector<float> all = read_all(whole);
        ASSERT_EQ(all.size(), expected * c.channels);

        RateMatchedReader jumping = open_at(path, c.rate);
        for (const std::uint64_t target : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{137},
                                           expected / 2, expected / 2 + 1, expected - 300, expected - 1}) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(jumping.seek(target).ok());
            std::vector<float> got;
            while (got.size() < 600 * c.channels) {
                auto n = jumping.read(got);
                ASSERT_TRUE(n.ok());
                if (*n == 0) break;
            }
            const std::size_t n = std::min<std::size_t>(got.size(), all.size() - target * c.channels);
            ASSERT_EQ(n, std::min<std::size_t>(got.size(), all.size() - target * c.channels));
            ASSERT_GT(n, 0U);
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(got[i], all[target * c.channels + i]) << "sample " << i;
            }
        }
        ASSERT_TRUE(jumping.seek(expected + 10).ok());
        std::vector<float> past;
        auto n = jumping.read(past);
        ASSERT_TRUE(n.ok());
        EXPECT_EQ(*n, 0U) << "past the end";
    }
}

// A 1500 Hz tone written at another rate comes out at 1500 Hz and a click's time stays its
// time: the converted samples equal the same sound written at the engine's rate.
TEST(RateMatchedReader, ConvertedSoundEqualsTheSoundWrittenAtTheEngineRate)
{
    for (const RateCase c : kRates) {
        SCOPED_TRACE(std::to_string(c.file_rate) + " -> " + std::to_string(c.rate));
        TempDir dir;
        testing::write_wav(dir / "in.wav", WavFormat::Float32, 1, c.file_rate, clicks(2.0, 0.5, c.file_rate));
        RateMatchedReader r = open_at(dir / "in.wav", c.rate);
        const std::vector<float> got = read_all(r);
        const std::vector<float> want = clicks(2.0, 0.5, c.rate);
        ASSERT_GE(got.size() + 1, want.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
            worst = std::max(worst, static_cast<double>(std::abs(got[i] - want[i])));
        }
        EXPECT_LT(worst, 2e-5) << "largest difference from the sound written at " << c.rate << " Hz";
    }
}

TEST(RateMatchedReader, ATrackAtTheEngineRateIsReadAsItIs)
{
    TempDir dir;
    const auto samples = testing::staircase(5000, 2);
    testing::write_wav(dir / "t.wav", WavFormat::Float32, 2, 44100, samples);
    RateMatchedReader r = open_at(dir / "t.wav", 44100);
    EXPECT_FALSE(r.converts());
    EXPECT_EQ(r.frames(), 5000U);
    EXPECT_EQ(read_all(r), samples);
    EXPECT_FALSE(converts_rate(44100, 44100));
    EXPECT_TRUE(converts_rate(48000, 44100));
    EXPECT_FALSE(converts_rate(44101, 44100)) << "a ratio too fine for the phase table";
    EXPECT_FALSE(converts_rate(352800000, 44100)) << "a rate whose filter would not fit in memory";
    EXPECT_TRUE(converts_rate(384000, 44100));
}

/** The first frame of each click: the first sample at a quarter of the beep's level.  */
std::vector<std::int64_t> onsets(const std::vector<float>& interleaved, std::size_t channels, std::size_t channel)
{
    std::vector<std::int64_t> out;
    std::int64_t quiet_until = 0;
    for (std::size_t i = 0; i * channels + channel < interleaved.size(); ++i) {
        const auto frame = static_cast<std::int64_t>(i);
        if (frame < quiet_until) continue;
        if (std::abs(interleaved[i * channels + channel]) >= 0.125F) {
            out.push_back(frame);
            quiet_until = frame + 4410;
        }
    }
    return out;
}

// A song whose click exists as a 44.1 kHz file and as a 48 kHz file: both play in step from the
// first click to the last of three minutes.
TEST(RateMatchedReader, TracksAtTwoRatesPlayInStepThroughASong)
{
    TempDir dir;
    constexpr double kSeconds = 180.0;
    testing::write_wav(dir / "Click.wav", WavFormat::Float32, 1, 44100, clicks(kSeconds, 0.5, 44100));
    testing::write_wav(dir / "Click 48k.wav", WavFormat::Float32, 1, 48000, clicks(kSeconds, 0.5, 48000));
    EngineSettings settings = settings_for_master({"Principal", Backend::Asio, 30, 0});
    settings.routing.routes = {{RouteSource::Click, 0, 0}, {RouteSource::Guide, 0, 1}};
    std::vector<float> mix;
    auto summary = render_offline(
        {{{dir / "Click.wav", StripKind::Click}, {dir / "Click 48k.wav", StripKind::Guide}}, std::nullopt, settings},
        [&](std::size_t device, std::span<const float> block) -> Result<void> {
            if (device == 0) mix.insert(mix.end(), block.begin(), block.end());
            return ok();
        });
    ASSERT_TRUE(summary.ok()) << summary.error().message();
    EXPECT_EQ(summary->frames, static_cast<std::uint64_t>(kSeconds * 44100));
    ASSERT_EQ(summary->warnings.size(), 1U);
    EXPECT_EQ(summary->warnings[0], "Click 48k.wav esta a 48000 Hz e toca convertida para os 44100 Hz do projeto.");

    const std::size_t ch = summary->channel_counts.at(0);
    const std::vector<std::int64_t> at_44 = onsets(mix, ch, 0);
    const std::vector<std::int64_t> at_48 = onsets(mix, ch, 1);
    ASSERT_EQ(at_44.size(), 360U);
    ASSERT_EQ(at_48.size(), at_44.size());
    for (std::size_t k = 0; k < at_44.size(); ++k) {
        ASSERT_LE(std::abs(at_48[k] - at_44[k]), 1) << "click " << k << " at " << at_44[k];
    }
}

}  // namespace
}  // namespace tavrilen::engine
