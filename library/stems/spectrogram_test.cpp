#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "library/stems/clean_stft.h"
#include "library/stems/roformer_stft.h"

namespace tavrilen::library {
namespace {

std::vector<float> noise_like(std::size_t n)
{
    std::vector<float> x(n);
    std::uint32_t s = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 1664525U + 1013904223U;
        x[i] = static_cast<float>(static_cast<double>(s >> 8) / 16777216.0 - 0.5) + 0.3F * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    }
    return x;
}

TEST(RoformerStft, RoundTripAndIgnoredEdgeImaginaries)
{
    const RoformerStft st = roformer_stft_new();
    const std::vector<float> x = noise_like(kRoformerChunk);
    std::vector<std::complex<float>> spec = roformer_stft(st, x);
    ASSERT_EQ(spec.size(), 821025U);
    const std::vector<float> y = roformer_istft(st, spec);
    ASSERT_EQ(y.size(), kRoformerChunk);
    float worst = 0.0F;
    for (std::size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::abs(y[i] - x[i]));
    EXPECT_LT(worst, 1e-5F);
    EXPECT_NEAR(y.front(), x.front(), 1e-5F);
    EXPECT_NEAR(y.back(), x.back(), 1e-5F);

    for (std::size_t i = 0; i < kRoformerFrames; ++i) {
        spec[i] += std::complex<float>(0.0F, 3.0F);                               // bin 0
        spec[1024 * kRoformerFrames + i] += std::complex<float>(0.0F, -2.0F);     // bin 1024
    }
    EXPECT_EQ(roformer_istft(st, spec), y);

    const std::vector<float> zeros(kRoformerChunk, 0.0F);
    for (const auto& v : roformer_stft(st, zeros)) ASSERT_EQ(v, std::complex<float>(0.0F, 0.0F));
}

TEST(CleanStft, RoundTripFrameCountAndLimits)
{
    const CleanStft st = clean_stft_new();
    const std::vector<float> x = noise_like(50000);
    const CleanSpectrogram spec = clean_stft(st, x);
    EXPECT_EQ(spec.frames, (50000 + 1023) / 1024 + 8);
    const std::vector<float> y = clean_istft(st, spec, x.size());
    ASSERT_EQ(y.size(), x.size());
    float worst = 0.0F;
    for (std::size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::abs(y[i] - x[i]));
    EXPECT_LT(worst, 1e-5F);

    // Against itself nothing changes; against silence everything goes; three times the reference
    // comes back as twice it.
    const std::vector<float> same = limit_residual(st, x, x);
    for (std::size_t i = 0; i < x.size(); i += 101) ASSERT_NEAR(same[i], x[i], 1e-5F);
    const std::vector<float> silent(x.size(), 0.0F);
    for (float v : limit_residual(st, x, silent)) ASSERT_EQ(v, 0.0F);
    std::vector<float> triple(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) triple[i] = 3.0F * x[i];
    const std::vector<float> twice = limit_residual(st, triple, x);
    for (std::size_t i = 0; i < x.size(); i += 101) ASSERT_NEAR(twice[i], 2.0F * x[i], 1e-4F);

    // A shorter reference leaves the frames past its end as they were.
    const std::vector<float> part = limit_residual(st, x, std::span(silent).first(10240));
    EXPECT_EQ(part[100], 0.0F);
    EXPECT_NEAR(part[40000], x[40000], 1e-5F);
}

TEST(SteadyPart, SilenceShortSignalsAndSteadyTones)
{
    const CleanStft st = clean_stft_new();
    for (float v : steady_part(st, std::vector<float>(30000, 0.0F))) ASSERT_EQ(v, 0.0F);
    for (float v : steady_part(st, noise_like(15 * 1024))) ASSERT_EQ(v, 0.0F);  // every window holds frame 0

    const std::size_t n = 44100 * 4;  // a multiple of 1024 is not needed here
    std::vector<float> tone(n);
    for (std::size_t i = 0; i < n; ++i) tone[i] = 0.5F * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * static_cast<double>(i) / 44100.0));
    const std::vector<float> steady = steady_part(st, tone);
    for (std::size_t i = 0; i < 19456; i += 97) ASSERT_EQ(steady[i], 0.0F) << i;  // silent start
    for (std::size_t i = 44100; i < n - 44100; i += 97) ASSERT_NEAR(steady[i], tone[i], 2e-3F) << i;
    EXPECT_EQ(steady[n - 1], 0.0F);  // silent end
}

}  // namespace
}  // namespace tavrilen::library
