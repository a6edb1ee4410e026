#include "library/analysis/click_onsets.h"

#include <gtest/gtest.h>

#include "engine/testing/audio_fixtures.h"
#include "library/analysis/testing/signals.h"
#include "library/song/beats.h"

namespace tavrilen::library {
namespace {

using testing::Click;
using testing::pulses;

constexpr std::uint32_t kRate = 44100;

std::vector<std::uint64_t> frames(const std::vector<ClickOnset>& onsets)
{
    std::vector<std::uint64_t> out;
    for (const ClickOnset& o : onsets) out.push_back(o.frame);
    return out;
}

TEST(ClickOnsets, NothingInShortQuietOrSilentSignals)
{
    EXPECT_TRUE(click_onsets(std::vector<float>(511, 0.9F), kRate).empty());
    EXPECT_TRUE(click_onsets(std::vector<float>(512, 0.0F), kRate).empty());
    EXPECT_TRUE(click_onsets(pulses(kRate, {{1000, 0.009F}, {20000, 0.009F}}), kRate).empty());
    EXPECT_EQ(click_onsets(pulses(kRate, {{1000, 0.01F}, {20000, 0.01F}}), kRate).size(), 2U);
}

TEST(ClickOnsets, ClicksCloserThanTheMinimumSpacingAreSkipped)
{
    // 100 ms apart: every second click; 125 ms apart: all of them.
    const auto close = testing::steady_clicks(kRate, 600.0, 20, 1000, 0, 0.5F, 0.5F);
    const auto found = frames(click_onsets(pulses(testing::length_after(close, kRate), close), kRate));
    ASSERT_EQ(found.size(), 10U);
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], close[2 * i].frame);
    const auto spaced = testing::steady_clicks(kRate, 480.0, 20, 1000, 0, 0.5F, 0.5F);
    const auto all = click_onsets(pulses(testing::length_after(spaced, kRate), spaced), kRate);
    ASSERT_EQ(all.size(), 20U);
    EXPECT_EQ(all[7].frame, spaced[7].frame);
    EXPECT_EQ(all[7].level, 0.5F);
}

TEST(ClickOnsets, ThresholdFollowsTheMedianClickNotTheAccents)
{
    // Accents twice as loud hide nothing; a click under 0.3 of the ordinary level is not reported.
    auto clicks = testing::steady_clicks(kRate, 120.0, 16, 1000, 4, 0.8F, 0.4F);
    clicks[6].level = 0.11F;
    const auto found = click_onsets(pulses(testing::length_after(clicks, kRate), clicks), kRate);
    ASSERT_EQ(found.size(), 15U);
    EXPECT_EQ(found[0].level, 0.8F);
    EXPECT_EQ(found[1].level, 0.4F);
    EXPECT_EQ(found[6].frame, clicks[7].frame);
}

TEST(ClickOnsets, RingingTailWithinTheSpacingIsNotASecondClick)
{
    // Silence in between re-arms the detector, but the second peak is still too close.
    const auto found = click_onsets(pulses(kRate, {{1000, 0.5F}, {1000 + 64 * 40, 0.5F}, {30000, 0.5F}}), kRate);
    EXPECT_EQ(frames(found), (std::vector<std::uint64_t>{1000, 30000}));
}

TEST(ClickOnsets, RampedAttackStartsAtHalfThePeak)
{
    // Ordinary clicks of 1.0 set the threshold at 0.3. The weak click under test rises to 0.29
    // over block 100 (below the threshold) and jumps to 0.5 in block 101, which triggers it; half
    // its peak is reached inside block 100.
    auto s = pulses(2 * kRate, {{100, 1.0F}, {30000, 1.0F}, {60000, 1.0F}});
    for (std::size_t i = 0; i < 64; ++i) s[6400 + i] = 0.29F * static_cast<float>(i) / 63.0F;
    for (std::size_t i = 6464; i < 6500; ++i) s[i] = 0.5F;
    std::size_t half = 6400;
    while (s[half] < 0.25F) ++half;
    ASSERT_LT(half, 6464U);
    const auto found = click_onsets(s, kRate);
    ASSERT_EQ(found.size(), 4U);
    EXPECT_EQ(found[1].frame, half);
    EXPECT_EQ(found[1].level, 0.5F);
}

TEST(ReadMono, StereoIsTheMeanOfTheChannelsAndMonoIsUnchanged)
{
    engine::testing::TempDir dir;
    const auto mono = pulses(kRate, {{1000, 0.5F}, {30000, 0.5F}});
    std::vector<float> stereo;
    for (float v : mono) {
        stereo.push_back(v);     // left: the click
        stereo.push_back(0.0F);  // right: silence
    }
    engine::testing::write_wav(dir / "left.wav", engine::testing::WavFormat::Float32, 2, kRate, stereo);
    engine::testing::write_wav(dir / "mono.wav", engine::testing::WavFormat::Float32, 1, kRate, mono);
    auto left = read_mono(dir / "left.wav");
    ASSERT_TRUE(left.ok()) << left.error().message();
    EXPECT_EQ(left->samples.size(), mono.size());
    const auto onsets = click_onsets(left->samples, left->sample_rate);
    ASSERT_EQ(onsets.size(), 2U);
    EXPECT_EQ(onsets[0].level, 0.25F);
    auto same = read_mono(dir / "mono.wav");
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same->samples, mono);
}

}  // namespace
}  // namespace tavrilen::library
