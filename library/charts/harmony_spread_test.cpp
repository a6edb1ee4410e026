/*
 * Exercises harmony spreading on synthetic songs in which a sounding bar holds a single note at
 * strength 1, so a matching window scores 1 and silence scores 0. The helpers write such phrases
 * and runs of votes, and the expected spans then follow by counting bars. The cases go from the
 * window score alone to anchors without repeats, repeats, contested bars and a part that overruns
 * the song.
 */
#include "library/charts/harmony_spread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/charts/testing/lyric_fixtures.h"

namespace tavrilen::library {
namespace {

using testing::voiced_of;

constexpr BlockKey A = 0;
constexpr BlockKey B = 1;
constexpr std::nullopt_t o = std::nullopt;

/** n silent bars, with a one-note-per-bar phrase written at `at`, moved by `shift` semitones. */
void write_phrase(std::vector<HarmonyVector>& h, std::uint64_t at, int shift,
                  std::initializer_list<int> notes)
{
    for (int pc : notes) {
        // Clears the bar first, since the score test writes phrase after phrase over the same
        // bars.
        h[at].fill(0.0F);
        // Adding 12 keeps the remainder from going negative: note 0 moved by -2 gives 10.
        h[at][static_cast<std::size_t>((pc + shift + 12) % 12)] = 1.0F;
        ++at;
    }
}

BarGuesses guesses_at(std::uint64_t n, std::uint64_t from, std::uint64_t to, BlockKey key)
{
    BarGuesses g(n);
    for (std::uint64_t b = from; b < to; ++b) g[b] = key;
    return g;
}

TEST(HarmonySpread, WindowScoreAllowsTwoSemitonesEitherWay)
{
    std::vector<HarmonyVector> h(20, HarmonyVector{});
    write_phrase(h, 0, 0, {0, 5, 7, 9});
    // Shifts 3 and 6 lie outside the five that are tried, so no bar matches and the mean is 0.
    struct Case {
        int shift;
        float score;
    } cases[] = {{0, 1.0F}, {1, 1.0F}, {2, 1.0F}, {-1, 1.0F}, {-2, 1.0F}, {3, 0.0F}, {6, 0.0F}};
    for (const Case& c : cases) {
        write_phrase(h, 10, c.shift, {0, 5, 7, 9});
        EXPECT_FLOAT_EQ(harmony_window_score(h, 0, 10, 4), c.score) << c.shift;
    }
    // NaN times zero is still NaN, and a shift's sum covers the twelve pitch classes, so one such
    // entry spoils the whole window.
    h[10][3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(harmony_window_score(h, 0, 10, 4), std::numeric_limits<float>::lowest())
        << "every shift meets the NaN, so none counts";
}

TEST(HarmonySpread, AnchorsNeedEnoughVotesForOneGroup)
{
    // No harmony repeats here: only the anchors themselves are assigned.
    const std::vector<HarmonyVector> h(40, HarmonyVector{});
    const VoicedBars voiced(40, true);
    // Below 12 bars two votes make an anchor and the larger count wins; 16 bars ask for 16 / 4 =
    // 4, so three votes fail.
    struct Case {
        std::uint64_t part_bars;
        std::vector<std::pair<std::uint64_t, BlockKey>> votes;  // bar, group
        std::optional<BlockKey> anchor;
    } cases[] = {
        {10, {{0, A}, {1, A}, {2, A}, {5, B}, {6, B}}, A},
        {10, {{0, A}, {5, B}}, o},
        {1, {{0, A}}, o},
        {2, {{0, A}, {1, A}}, A},
        {16, {{0, A}, {4, A}, {8, A}}, o},
        {16, {{0, A}, {4, A}, {8, A}, {12, A}}, A},
    };
    for (const Case& c : cases) {
        BarGuesses g(40);
        for (auto [bar, key] : c.votes) g[bar + 4] = key;
        const auto spans = assign_parts_by_harmony(g, 40, voiced, {{4, c.part_bars}}, h);
        EXPECT_EQ(testing::keyed_cover_fault(spans, 40), "");
        if (c.anchor) {
            ASSERT_EQ(spans.size(), 3U);
            EXPECT_EQ(spans[1], (KeyedSpan{4, c.part_bars, c.anchor}));
        } else {
            EXPECT_EQ(spans, (std::vector<KeyedSpan>{{0, 40, o}})) << c.part_bars;
        }
    }
}

TEST(HarmonySpread, RepetitionsTakeTheAnchorsGroup)
{
    // A phrase of 4 bars at bar 2 (voted A) comes back a semitone up at 12 and at 24; the one at
    // 24 is unvoiced and stays without group. Parts past the song are ignored.
    std::vector<HarmonyVector> h(32, HarmonyVector{});
    write_phrase(h, 2, 0, {0, 5, 7, 9});
    write_phrase(h, 12, 1, {0, 5, 7, 9});
    write_phrase(h, 24, 0, {0, 5, 7, 9});
    // Bars 24 to 31 are unvoiced: the match at 24 scores 1 but has 0 voiced bars where at least
    // 0.4 * 4 = 1.6 are asked.
    const VoicedBars voiced = voiced_of("xxxxxxxxxxxxxxxxxxxxxxxx........");
    const auto spans = assign_parts_by_harmony(guesses_at(32, 2, 6, A), 32, voiced,
                                               {{2, 4}, {40, 4}}, h);
    EXPECT_EQ(spans, (std::vector<KeyedSpan>{{0, 2, o}, {2, 4, A}, {6, 6, o}, {12, 4, A}, {16, 16, o}}));
}

TEST(HarmonySpread, ARepetitionNeedsThreeQuartersOfItsBarsFree)
{
    // Anchor B (8 bars at 0) repeats at 16; an anchor A over bars 16.. takes 2 or 3 of them.
    for (std::uint64_t taken : {2U, 3U}) {
        std::vector<HarmonyVector> h(32, HarmonyVector{});
        write_phrase(h, 0, 0, {0, 2, 4, 5, 7, 9, 11, 0});
        write_phrase(h, 16, 0, {0, 2, 4, 5, 7, 9, 11, 0});
        BarGuesses g = guesses_at(32, 0, 8, B);
        // With 2 bars taken, 6 of 8 are free and B fills bars 18 to 23; with 3 taken, the 5 free
        // bars fall short and B is refused.
        for (std::uint64_t b = 16; b < 16 + taken; ++b) g[b] = A;
        const auto spans = assign_parts_by_harmony(g, 32, VoicedBars(32, true),
                                                   {{0, 8}, {16, taken}}, h);
        std::vector<KeyedSpan> want = {{0, 8, B}, {8, 8, o}, {16, taken, A}};
        if (taken == 2)
            want.push_back({18, 6, B});
        want.push_back({want.back().start_bar + want.back().bars, 32 - want.back().start_bar - want.back().bars, o});
        EXPECT_EQ(spans, want) << taken;
    }
}

TEST(HarmonySpread, PartsRunningPastTheEndAreCut)
{
    const std::vector<HarmonyVector> h(10, HarmonyVector{});
    // The part is cut to 10 - 6 = 4 bars before its votes are weighed; uncut, 100 / 4 = 25 votes
    // would be needed and the four here would not do.
    const auto spans = assign_parts_by_harmony(guesses_at(10, 6, 10, A), 10, VoicedBars(10, true),
                                               {{6, 100}}, h);
    EXPECT_EQ(spans, (std::vector<KeyedSpan>{{0, 6, o}, {6, 4, A}}));
}

}  // namespace
}  // namespace tavrilen::library
