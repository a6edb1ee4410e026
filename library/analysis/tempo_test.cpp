/*
 * Checks the tempo estimate end to end on generated signals, and its comb and downbeat helpers on
 * lists short enough to work out by hand. The end-to-end tests build a click train or a drum
 * pattern with a known tempo and start, pass it as drums, mix or both, and compare the estimate
 * within a tolerance. The 4/4 cases mostly go through a wrapper that unpacks the result, while
 * error and 6/8 cases read it directly. The parameterised suite at the end covers positions that
 * round outside a list.
 */
#include "library/analysis/tempo.h"

#include <cmath>

#include <gtest/gtest.h>

#include "library/analysis/testing/signals.h"

namespace tavrilen::library {
namespace {

constexpr std::uint32_t kRate = 44100;

// Clicks start at 0.25 s and follow every `every_s` seconds. `weak_every_second` scales the odd
// ones, so 0.3 alternates levels of 0.8 and 0.24. A click placed past the end adds nothing,
// because `pulses` clips it.
std::vector<float> click_train(double seconds, double every_s, float weak_every_second = 1.0F)
{
    std::vector<testing::Click> clicks;
    for (std::size_t i = 0; static_cast<double>(i) * every_s < seconds - 0.1; ++i) {
        clicks.push_back({static_cast<std::uint64_t>(std::llround((0.25 + static_cast<double>(i) * every_s) * kRate)),
                          i % 2 == 1 ? 0.8F * weak_every_second : 0.8F});
    }
    return testing::pulses(static_cast<std::uint64_t>(seconds * kRate), clicks);
}

// An error is recorded as a failure, but a default estimate is returned so that the calling test
// can run on without reading a missing value.
TempoEstimate estimate(std::optional<std::span<const float>> drums, std::span<const float> mix)
{
    auto r = estimate_tempo(drums, std::nullopt, mix, kRate);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : TempoEstimate{};
}

TEST(Tempo, NeedsTenSecondsOfAnalysisFrames)
{
    // One sample short of 1,000 hops of 441 samples, which leaves 999 frames. The signal of
    // 441,000 samples further down is the shortest that passes at this rate.
    const std::vector<float> short_mix(440999, 0.0F);
    auto r = estimate_tempo(std::nullopt, std::nullopt, short_mix, kRate);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "a musica e curta demais para achar o andamento");
    EXPECT_EQ(estimate_grid(std::nullopt, std::nullopt, short_mix, kRate).error().message(),
              "a musica e curta demais para achar o andamento");
    EXPECT_EQ(band_onsets(short_mix, kRate).all_bands.size(), 999U);
    EXPECT_TRUE(estimate_tempo(std::nullopt, std::nullopt, std::vector<float>(441000, 0.0F), kRate).ok());
    // At 49 Hz the signal has no frames at all, yet the rate error is expected rather than the one
    // about length, so the rate has to be tested first.
    EXPECT_EQ(estimate_tempo(std::nullopt, std::nullopt, short_mix, 49).error().message(),
              "a taxa de amostragem de 49 Hz e baixa demais para achar o andamento");
}

TEST(Tempo, SilenceIsNoError)
{
    const TempoEstimate t = estimate(std::nullopt, std::vector<float>(kRate * 12, 0.0F));
    EXPECT_EQ(t.first_sound, 0U);
    EXPECT_EQ(t.confidence, 0.0F);
    EXPECT_FALSE(t.tempo_drifts);
    std::vector<float> nan_mix(kRate * 12, 0.0F);
    nan_mix[5000] = NAN;
    // The defaulted equality compares every field exactly, so a NaN that leaked into any of them
    // would fail here, even against itself.
    EXPECT_EQ(estimate(std::nullopt, nan_mix), t) << "non-finite samples count as silence";
}

TEST(Tempo, ClickTrainEveryHalfSecondIsOneHundredTwenty)
{
    const auto mix = click_train(60.0, 0.5);
    const TempoEstimate t = estimate(std::nullopt, mix);
    EXPECT_NEAR(t.bpm, 120.0, 0.5);
    EXPECT_FALSE(t.tempo_drifts);
    EXPECT_GT(t.confidence, 0.5F);
    EXPECT_EQ(t.first_sound, static_cast<std::uint64_t>(0.25 * kRate));
}

TEST(Tempo, WeakEveryOtherOnsetHalvesTheTempo)
{
    // The strong clicks are one second apart, hence 60 bpm, although clicks of either level come
    // every half second.
    const TempoEstimate t = estimate(std::nullopt, click_train(60.0, 0.5, 0.3F));
    EXPECT_NEAR(t.bpm, 60.0, 0.3);
    // The beats sit on the strong onsets: the first one at 0.25 s.
    EXPECT_NEAR(static_cast<double>(t.first_beat), 0.25 * kRate, 0.05 * kRate);
}

TEST(Tempo, FourFourDrumsGiveTempoAndTheFirstKick)
{
    const auto drums = testing::four_four_drums(kRate, 120.0, kRate, 30.0);
    const TempoEstimate t = estimate(drums, drums);
    EXPECT_NEAR(t.bpm, 120.0, 0.05);
    // 1,323 samples are 30 ms, or three analysis frames. A beat here is 22,050 samples, so
    // choosing a neighbouring beat would fail clearly.
    EXPECT_NEAR(static_cast<double>(t.first_beat), static_cast<double>(kRate), 1323.0);
    EXPECT_NEAR(static_cast<double>(t.first_sound), static_cast<double>(kRate), 0.05 * kRate);
}

TEST(Tempo, QuietDrumStemLeavesTheMixToDecide)
{
    // Drums and mix have different tempos on purpose: the bpm that comes back shows which of the
    // two was used.
    const auto drums = testing::four_four_drums(kRate, 120.0, kRate, 30.0);
    const auto mix = click_train(30.0, 60.0 / 90.0);  // 90 bpm
    EXPECT_NEAR(estimate(drums, mix).bpm, 120.0, 0.5);
    // A stem whose RMS does not exceed 0.003 is not used.
    const std::vector<float> quiet(drums.size(), std::nextafter(0.003F, 0.0F));
    EXPECT_NEAR(estimate(quiet, mix).bpm, 90.0, 0.5);
}

TEST(Tempo, SixEightGivesAnEighthNotePulse)
{
    // A pulse lasts 14,700 samples and a bar of six lasts two seconds, with the first kick at
    // 22,050. Starting on the snare would be a whole second off.
    const auto drums = testing::six_eight_drums(kRate, 180.0, kRate / 2, 30.0);
    auto t = estimate_grid(drums, std::nullopt, drums, kRate);
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_NEAR(t->bpm, 180.0, 1.0);
    // The bar starts at the first kick.
    EXPECT_NEAR(static_cast<double>(t->first_beat), 0.5 * kRate, 1323.0);
}

TEST(Tempo, CombHelpers)
{
    const std::vector<float> x{0.0F, 1.0F, 0.0F, 0.0F, 2.0F, 0.0F};
    // x[0] is 0, but its right neighbour gives 0.7 x 1.0. At index 5 the left neighbour gives 0.7
    // x 2.0.
    EXPECT_FLOAT_EQ(neighbourhood_peak(x, 0), 0.7F);
    EXPECT_FLOAT_EQ(neighbourhood_peak(x, 5), 1.4F);
    EXPECT_FLOAT_EQ(neighbourhood_peak(x, 4), 2.0F);
    EXPECT_FLOAT_EQ(comb_sum(x, 1.0, 3.0), 3.0F);  // positions 1 and 4
    EXPECT_FLOAT_EQ(comb_sum(x, -0.6, 10.0), 0.0F);  // rounds to -1: nothing
    const auto [start, score] = best_phase(x, 3.0);
    // Start 0 reads indices 0 and 3 and scores only 0.7 + 1.4 = 2.1. Start 0.5 reads 1 and 4 and
    // scores 1 + 2.
    EXPECT_EQ(start, 0.5);  // rounds to 1, the first start that reaches 3
    EXPECT_FLOAT_EQ(score, 3.0F);
    // In a constant list each value equals its local mean, so nothing rises above it.
    std::vector<float> flat(60, 1.0F);
    const auto novelty = onset_novelty(flat);
    EXPECT_EQ(novelty, std::vector<float>(60, 0.0F));
}

// The downbeat scores read a position that rounds outside its list as 0: a beat in the last half
// frame (rounding to the list's length) or a pulse before -0.5 adds nothing, where the
// neighbourhood peak would give 0.7 x the list's end.
struct OutsideCase {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture; they reach their lists
    // because those are constants at namespace scope.
    float (*score)();
    float expected;
    // GoogleTest finds this overload by argument lookup and prints the case name in its messages.
    friend void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }
};

// The single 1 sits at the very end. Position 3.6 rounds to 4, just past it, where an unguarded
// neighbourhood peak would return 0.7 instead of 0.
const std::vector<float> kLastOnly{0.0F, 0.0F, 0.0F, 1.0F};
const std::vector<float> kFirstOnly{1.0F, 0.0F, 0.0F, 0.0F};
const std::vector<float> kSilent(4, 0.0F);

class DownbeatScoresOutside : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(DownbeatScoresOutside, AddNothing) { EXPECT_FLOAT_EQ(GetParam().score(), GetParam().expected); }

// `residueInside` is the counter-example: index 1 holds 3.4, which rounds to 3 and reads the full
// 1.0, so a helper that returned 0 for everything would fail. The four-phase cases put 3.6 at
// index 2, reached directly with a = 2 and through a + 2 with a = 0. GoogleTest needs the
// generated names to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownbeatScoresOutside,
    ::testing::Values(
        OutsideCase{"residuePastTheEnd", [] { return residue_sum(std::vector<double>{3.6}, kLastOnly, 4, 0); }, 0.0F},
        OutsideCase{"residueBeforeTheStart", [] { return residue_sum(std::vector<double>{-0.6}, kFirstOnly, 4, 0); }, 0.0F},
        OutsideCase{"residueInside", [] { return residue_sum(std::vector<double>{0.0, 3.4}, kLastOnly, 4, 1); }, 1.0F},
        OutsideCase{"fourPhaseLow",
                    [] { return four_phase_score(std::vector<double>{0.0, 1.0, 3.6}, kLastOnly, kSilent, 2); }, 0.0F},
        OutsideCase{"fourPhaseMid",
                    [] { return four_phase_score(std::vector<double>{0.0, 1.0, 3.6}, kSilent, kLastOnly, 0); }, 0.0F},
        OutsideCase{"sixPhaseBass",
                    [] { return six_phase_score(std::vector<double>{3.6}, kSilent, kSilent, kLastOnly, 0); }, 0.0F},
        OutsideCase{"sixPhaseLow", [] { return six_phase_score(std::vector<double>{3.6}, kLastOnly, kSilent, {}, 0); }, 0.0F}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrilen::library
