/*
 * Checks the features on generated sines whose level, pitch and length make the expected figures
 * computable by hand. The signals are sized in bars of a fixed 120 bpm grid, so features change at
 * known bars. PartSignals only views samples, so each vector is kept in a local while it is used.
 */
#include "library/analysis/bar_features.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace tavrilen::library {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint64_t kBar = 88200;  // 120 bpm, 4/4

BeatGrid grid_120()
{
    BeatGrid g;
    g.bpm = 120.0;
    g.beats_per_bar = 4;
    g.sample_rate = kRate;
    return g;
}

std::vector<float> sine(std::uint64_t frames, double hz, float amp)
{
    std::vector<float> out(frames);
    for (std::uint64_t i = 0; i < frames; ++i) {
        out[i] = amp * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    }
    return out;
}

std::size_t loudest_class(const Chroma& c) { return static_cast<std::size_t>(std::max_element(c.begin(), c.end()) - c.begin()); }

TEST(BarFeatures, SineOfA440PeaksAtPitchClassA)
{
    const auto a = sine(4 * kBar, 440.0, 0.5F);
    PartSignals s;
    s.accompaniment.push_back(a);
    // Eight bars are asked of four bars of audio, so bars 4 to 7 are silent and pull the mean away
    // from the sounding ones.
    const BarFeatures f = bar_features(s, grid_120(), 8);
    ASSERT_EQ(f.chroma.size(), 8U);
    for (std::size_t b = 0; b < 4; ++b) EXPECT_EQ(loudest_class(f.chroma[b]), 9U) << b;
    // Bars past the audio: silence, the centred vector points away from A.
    EXPECT_EQ(f.loudness[6], -120.0F);
    // The mean square of a sine is half its squared amplitude: 0.5 x 0.5 / 2 = 0.125, about -9 dB.
    EXPECT_NEAR(f.loudness[1], 10.0 * std::log10(0.125), 0.01);  // mean square of a 0.5 sine
    const auto lowest = std::min_element(f.chroma[6].begin(), f.chroma[6].end()) - f.chroma[6].begin();
    EXPECT_EQ(lowest, 9);
    float norm = 0.0F;
    for (float v : f.chroma[6]) norm += v * v;
    EXPECT_NEAR(norm, 1.0F, 1e-5F);
}

TEST(BarFeatures, VocalShare)
{
    PartSignals s;
    const std::vector<float> silent(4 * kBar, 0.0F);
    s.vocal = silent;
    EXPECT_EQ(bar_features(s, grid_120(), 4).vocal, std::vector<float>(4, 1.0F)) << "a silent vocal is sung";

    // A voice that sings the first bar and a half, then ends: later quarters and bars are empty.
    const auto voice = sine(kBar + kBar / 2, 220.0, 0.3F);
    s.vocal = voice;
    // The voice ends halfway through bar 1, so two of its four quarters are sung: 2 x 0.25 = 0.5.
    EXPECT_EQ(bar_features(s, grid_120(), 4).vocal, (std::vector<float>{1.0F, 0.5F, 0.0F, 0.0F}));
    s.vocal.reset();
    // No vocal stem gives 0, unlike the silent stem above, which gives 1.
    EXPECT_EQ(bar_features(s, grid_120(), 2).vocal, (std::vector<float>{0.0F, 0.0F}));
}

TEST(BarFeatures, NoBarsAndNoSignals)
{
    const BarFeatures none = bar_features({}, grid_120(), 0);
    EXPECT_TRUE(none.chroma.empty() && none.vocal.empty() && none.loudness.empty());
    const BarFeatures empty = bar_features({}, grid_120(), 3);
    EXPECT_EQ(empty.loudness, std::vector<float>(3, -120.0F));
    // Exact comparison works here: zero chroma has a zero mean, and the divisor floors keep the
    // result at zero.
    EXPECT_EQ(empty.chroma, std::vector<Chroma>(3, Chroma{}));
}

TEST(BarFeatures, BarStartsFollowTempoOrMarks)
{
    BeatGrid g = grid_120();
    g.first_beat = 1000;
    EXPECT_EQ(bar_start(g, 2), 1000U + 2 * kBar);
    g.bars = {1000};  // one mark: still the tempo
    EXPECT_EQ(bar_start(g, 3), 1000U + 3 * kBar);
    g.bars = {1000, 3000, 4000};
    EXPECT_EQ(bar_start(g, 1), 3000U);
    // The last bar is 4000 - 3000 = 1000 frames long, and bar 4 is two bars past the mark at 4000.
    EXPECT_EQ(bar_start(g, 4), 6000U);  // past the last mark: its bar length repeats
}

}  // namespace
}  // namespace tavrilen::library
