/*
 * Pins down the resampler by properties that can be worked out by hand: output lengths, exact
 * copies at equal rates, an unchanged constant level, and samples kept where input and output
 * positions meet. The last test splits one conversion in two and compares it with the whole, which
 * the parallel version relies on.
 */
#include "library/stems/lanczos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavrilen::library {
namespace {

TEST(ResampleLanczos, OutputLengths)
{
    struct Case { std::size_t n; std::uint32_t from, to; std::size_t expected; };
    const Case cases[] = {
        {48000, 48000, 44100, 44099},  // the division falls just short of 44,100
        {22050, 22050, 44100, 44100},
        {1, 48000, 44100, 0},
        {0, 48000, 44100, 0},
        {1000, 44100, 44100, 1000},
        {96000, 96000, 44100, 44099},
    };
    for (const Case& c : cases) {
        const std::vector<float> in(c.n, 0.25F);
        EXPECT_EQ(resample_lanczos(in, c.from, c.to).size(), c.expected) << c.n << " at " << c.from;
    }
}

TEST(ResampleLanczos, EqualRatesCopyAndConstantsStayConstant)
{
    const std::vector<float> ramp{0.1F, -0.2F, 0.3F, 0.7F};
    EXPECT_EQ(resample_lanczos(ramp, 44100, 44100), ramp);

    for (const auto& [from, to] : {std::pair{48000U, 44100U}, {22050U, 44100U}, {96000U, 44100U}}) {
        const std::vector<float> flat(5000, 0.6F);
        const std::vector<float> out = resample_lanczos(flat, from, to);
        ASSERT_FALSE(out.empty());
        // The check covers the first and last samples too, where part of the kernel falls outside
        // the signal and only the renormalised weights keep the level at 0.6.
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], 0.6F, 1e-6F) << from << " i=" << i;
    }
}

TEST(ResampleLanczos, RaisingTheRateKeepsSamplesOnWholePositions)
{
    std::vector<float> in(400);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    const std::vector<float> out = resample_lanczos(in, 22050, 44100);
    ASSERT_EQ(out.size(), 800U);
    // At twice the rate every even output k sits exactly on input k / 2, where the kernel is 1 and
    // practically zero at all other whole distances.
    for (std::size_t k = 0; k < out.size(); k += 2) EXPECT_NEAR(out[k], in[k / 2], 1e-6F) << k;
}

TEST(ResampleLanczos, RangesMatchTheWholeCallBitForBit)
{
    std::vector<float> in(3001);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::cos(0.013 * static_cast<double>(i * i % 977)));
    const std::vector<float> whole = resample_lanczos(in, 48000, 44100);
    std::vector<float> pieces(whole.size());
    // 3001 samples give 2757 outputs, cut at 919, so the second range starts well inside the
    // signal.
    const std::size_t cut = whole.size() / 3;
    resample_lanczos_range(in, 48000, 44100, 0, std::span(pieces).first(cut));
    resample_lanczos_range(in, 48000, 44100, cut, std::span(pieces).subspan(cut));
    // Compared with ==, not with a tolerance, since the promise is bit equality.
    EXPECT_EQ(pieces, whole);
}

}  // namespace
}  // namespace tavrilen::library
