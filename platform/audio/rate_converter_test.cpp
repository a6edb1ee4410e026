#include "platform/audio/rate_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "platform/audio/testing/sine_fit.h"

namespace tavrilen::audio {
namespace {

using testing::fit_sine;
using testing::measured_frequency;

struct Pair {
    std::uint32_t from;
    std::uint32_t to;
};

std::string pair_name(const ::testing::TestParamInfo<Pair>& i)
{
    return std::to_string(i.param.from) + "_to_" + std::to_string(i.param.to);
}

std::vector<float> sine(std::size_t frames, std::uint16_t channels, double hz, double rate, double level)
{
    std::vector<float> out(frames * channels);
    for (std::size_t n = 0; n < frames; ++n) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            // Each channel its own phase, so that a channel mix-up shows.
            out[n * channels + c] =
                static_cast<float>(level * std::sin(2.0 * M_PI * hz * static_cast<double>(n) / rate + c));
        }
    }
    return out;
}

/** Runs `in` through a fresh converter as an output device pulls it, `block` output frames at
    a time; the output, interleaved.  */
std::vector<float> pull(const Pair& p, std::uint16_t channels, const std::vector<float>& in, std::size_t out_frames,
                        const std::vector<std::size_t>& blocks)
{
    auto c = RateConverter::create(p.from, p.to, channels, 4096).value();
    std::vector<float> out(out_frames * channels);
    std::size_t read = 0;
    std::size_t made = 0;
    for (std::size_t b = 0; made < out_frames; ++b) {
        const std::size_t want = std::min(blocks[b % blocks.size()], out_frames - made);
        const std::size_t n = c.input_for_output(want);
        auto space = c.input_space(n);
        for (float& s : space) s = read < in.size() ? in[read++] : 0.0F;
        c.process_rt(n, out.data() + made * channels, want);
        made += want;
    }
    return out;
}

/** The same, pushed `block` input frames at a time as an input device gives them.  */
std::vector<float> push(const Pair& p, std::uint16_t channels, const std::vector<float>& in,
                        const std::vector<std::size_t>& blocks)
{
    auto c = RateConverter::create(p.from, p.to, channels, 4096).value();
    const std::size_t frames = in.size() / channels;
    std::vector<float> out;
    std::vector<float> chunk(std::size_t{4096} * channels);
    for (std::size_t b = 0, read = 0; read < frames; ++b) {
        const std::size_t n = std::min(blocks[b % blocks.size()], frames - read);
        auto space = c.input_space(n);
        std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(read * channels), n * channels, space.begin());
        const std::size_t made = c.output_for_input(n);
        c.process_rt(n, chunk.data(), made);
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(made * channels));
        read += n;
    }
    return out;
}

std::vector<float> channel(const std::vector<float>& x, std::uint16_t channels, std::uint16_t c, std::size_t skip)
{
    std::vector<float> out;
    for (std::size_t i = skip * channels + c; i < x.size(); i += channels) out.push_back(x[i]);
    return out;
}

class Conversion : public ::testing::TestWithParam<Pair> {};

TEST_P(Conversion, KeepsASineExactAndDelaysItByTheStatedDelay)
{
    const Pair p = GetParam();
    const std::uint16_t channels = 2;
    const double seconds = 1.0;
    const auto in = sine(static_cast<std::size_t>(p.from * seconds), channels, 1000.0, p.from, 0.5);
    const auto out = pull(p, channels, in, static_cast<std::size_t>(p.to * seconds) - 400, {128, 441, 17});
    const double delay = rate_conversion_delay_s(p.from, p.to);
    EXPECT_LE(delay, 0.002);
    EXPECT_EQ(RateConverter::create(p.from, p.to, channels, 64).value().delay_s(), delay);

    const std::size_t skip = 200;  // the filter fills with the first frames
    for (std::uint16_t c = 0; c < channels; ++c) {
        SCOPED_TRACE(c);
        const auto y = channel(out, channels, c, skip);
        const double f = 1000.0 / p.to;
        const auto fit = fit_sine(y, f);
        EXPECT_LT(fit.thd_n_db, -110.0);
        EXPECT_NEAR(fit.amplitude, 0.5, 0.5e-4);  // flat passband: within 0.001 dB
        EXPECT_NEAR(measured_frequency(y, f) * p.to, 1000.0, 1e-6);
        // Output frame n (after `skip`) holds the input at time n / to - delay.
        const double expected = std::remainder(2.0 * M_PI * 1000.0 * (skip / double(p.to) - delay) + c, 2.0 * M_PI);
        EXPECT_NEAR(std::remainder(fit.phase - expected, 2.0 * M_PI), 0.0, 1e-4);
    }
}

TEST_P(Conversion, AHighToneKeepsItsLevelAndLeavesNoImage)
{
    const Pair p = GetParam();
    const auto in = sine(p.from, 1, 19000.0, p.from, 0.5);
    const auto out = push(p, 1, in, {256});
    const auto y = channel(out, 1, 0, 400);
    const auto fit = fit_sine(y, 19000.0 / p.to);
    EXPECT_NEAR(fit.amplitude, 0.5, 0.5e-3);  // within 0.01 dB at the top of the passband
    EXPECT_LT(fit.thd_n_db, -100.0);          // images and aliases are what would be left
}

TEST_P(Conversion, BlockSizesDoNotChangeTheResult)
{
    const Pair p = GetParam();
    const std::uint16_t channels = 3;
    std::mt19937 random(42);
    std::uniform_real_distribution<float> noise(-1.0F, 1.0F);
    std::vector<float> in(std::size_t{20000} * channels);
    for (float& s : in) s = noise(random);

    // Blocks small enough that what they make fits the converter's 4096 frames at 96 kHz too.
    const auto one_go = push(p, channels, in, {1800});
    const auto uneven = push(p, channels, in, {1, 127, 1800, 3, 64});
    ASSERT_EQ(one_go.size(), uneven.size());
    EXPECT_EQ(one_go, uneven);

    // Pulled by an output device, the same input gives the same frames.
    const std::size_t frames = one_go.size() / channels - 50;
    const auto pulled = pull(p, channels, in, frames, {1, 128, 333});
    EXPECT_TRUE(std::equal(pulled.begin(), pulled.end(), one_go.begin()));
}

TEST_P(Conversion, InputPerOutputBlockStaysWithinOneFrameOfTheRatio)
{
    const Pair p = GetParam();
    auto c = RateConverter::create(p.from, p.to, 1, 4096).value();
    std::vector<float> out(4096);
    const double ratio = static_cast<double>(p.from) / p.to;
    std::size_t total_in = 0;
    for (int call = 0; call < 2000; ++call) {
        const std::size_t n = c.input_for_output(128);
        // The first call also takes the frame the first output stands on.
        if (call > 0) {
            EXPECT_LE(std::fabs(static_cast<double>(n) - 128 * ratio), 1.0) << call;
        }
        (void)c.input_space(n);
        c.process_rt(n, out.data(), 128);
        total_in += n;
    }
    // Over many calls the input follows the ratio exactly, give or take the filter's edge.
    EXPECT_NEAR(static_cast<double>(total_in), 2000 * 128 * ratio, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, Conversion,
                         ::testing::Values(Pair{44100, 48000}, Pair{48000, 44100}, Pair{44100, 96000},
                                           Pair{96000, 44100}, Pair{44100, 88200}, Pair{88200, 44100}),
                         pair_name);

TEST(RateConverter, ConvertsOnlyBetweenTheProjectRateAndTheCommonDeviceRates)
{
    EXPECT_TRUE(is_convertible_pair(44100, 48000));
    EXPECT_TRUE(is_convertible_pair(96000, 44100));
    EXPECT_TRUE(is_convertible_pair(44100, 88200));
    EXPECT_FALSE(is_convertible_pair(44100, 44100));
    EXPECT_FALSE(is_convertible_pair(48000, 96000));
    EXPECT_FALSE(is_convertible_pair(44100, 192000));
    EXPECT_FALSE(is_convertible_pair(44100, 32000));
    EXPECT_FALSE(RateConverter::create(44100, 48000, 0, 128));
    EXPECT_FALSE(RateConverter::create(0, 48000, 2, 128));
    EXPECT_FALSE(RateConverter::create(44100, 48001, 2, 128));  // 48001 phases
}

}  // namespace
}  // namespace tavrilen::audio
