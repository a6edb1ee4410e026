/*
 * Checks on small hand-made charts how blocks become line profiles, how many bars their lines take
 * and what each placement scores. The tests chain the three functions as a caller would: the
 * profiles feed the bar counts, and both feed the scores together with heard words and voiced
 * bars. Expected scores are written as sums of hit, voice and starting terms, so a failing value
 * shows which term moved.
 */
#include "library/charts/block_profiles.h"

#include <gtest/gtest.h>

#include <cmath>

#include "library/charts/testing/lyric_fixtures.h"

namespace tavrilen::library {
namespace {

using testing::bar_words_of;
using testing::chart_of;
using testing::voiced_of;

TEST(BlockProfiles, LinesWithoutLongWordsOrChordsAreLeftOut)
{
    // The four blocks cover a chord-only line, a mix of kept and dropped lines, a block whose
    // single line has neither long words nor chords, and a block without lines. The last two give
    // no profile, so two remain.
    const Chart chart = chart_of({
        {"Intro", {}, 0, {"G D Em C"}},
        {"Verso", {"eu te amo", "oh oh", "tu és meu rei"}, 1, {"G", "xx yy", ""}},
        {"Ponte", {"ah oh"}, 2},
        {"Final", {}, 3},
    });
    const auto profiles = profile_chart_blocks(chart.blocks);
    ASSERT_EQ(profiles.size(), 2U);
    EXPECT_EQ(profiles[0].block, 0U);
    ASSERT_EQ(profiles[0].lines.size(), 1U);
    EXPECT_FALSE(profiles[0].lines[0].sung);
    EXPECT_EQ(profiles[0].lines[0].chord_count, 4U);
    EXPECT_EQ(profiles[1].block, 1U);
    ASSERT_EQ(profiles[1].lines.size(), 2U) << "\"oh oh\" under a line of non-chords is dropped";
    EXPECT_TRUE(profiles[1].lines[0].sung);
    EXPECT_EQ(profiles[1].lines[0].chord_count, 1U);
    EXPECT_EQ(profiles[1].lines[0].words.words(), (std::unordered_set<std::string>{"amo"}));
    EXPECT_EQ(profiles[1].lines[1].words.words(), (std::unordered_set<std::string>{"meu", "rei"}))
        << "\"és\" has two characters, though three bytes";
}

TEST(BlockProfiles, ChordOnlyLinesTakeBarsByTheirShareOfTheAverageChords)
{
    // The expected bars are chords / average x (k + 1), rounded. In the last case 6 chords over an
    // average of 2 make 3 bars per step, hence 3, 6, 9, 12.
    struct Case {
        const char* sung_chords;  // chords above the sung line
        const char* solo_chords;  // the chord-only line
        std::array<std::uint64_t, 4> bars;
    } cases[] = {
        {"", "G D Em C", {2, 4, 6, 8}},         // no sung line with chords: average 2
        {"G D Em C", "G", {1, 1, 1, 1}},        // 0.25 rounds to 0, raised to 1
        {"G D Em C", "G D", {1, 1, 2, 2}},      // 0.5 and 1.5 round away from zero
        {"G D", "G D Em C A B", {3, 6, 9, 12}},
    };
    for (const Case& c : cases) {
        const Chart chart = chart_of({{"Intro", {}, 0, {c.solo_chords}},
                                      {"Verso", {"louvarei senhor"}, 1, {c.sung_chords}}});
        const auto profiles = profile_chart_blocks(chart.blocks);
        const LineBars lb = line_bar_counts(profiles);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(lb.lines[0][k][0], c.bars[k]) << c.solo_chords << " k=" << k;
            // The verse is one sung line, so its total is k + 1 whatever chords stand above it;
            // chord counts stretch chord-only lines alone.
            EXPECT_EQ(lb.total[1][k], k + 1);
        }
    }
}

TEST(BlockProfiles, ScoresCountHitsAndVoice)
{
    // One sung line "cantando louvores" at one bar per line, over 4 bars.
    const Chart chart = chart_of({{"Verso", {"cantando louvores aqui"}, 0}});
    const auto profiles = profile_chart_blocks(chart.blocks);
    const LineBars lb = line_bar_counts(profiles);
    struct Case {
        const char* heard;
        char voiced;
        float score;
    } cases[] = {
        {"cantando louvores", 'x', 2.0F * (2.0F / 3.0F) + 0.15F},
        {"cantar", 'x', 2.0F * (0.7F / 3.0F) + 0.15F},
        {"canto", '.', 2.0F * (0.7F / 3.0F) - 0.35F},
        {"cant louvor", 'x', 2.0F * (0.7F / 3.0F) + 0.15F},  // "cant" too short; "louvor" shares "louv"
        {"aqui aqui aqui aqui", 'x', 2.0F + 0.15F},  // capped at 2
    };
    for (const Case& c : cases) {
        // Words and voice are confined to bar 0, so a placement reaching bar 1 adds just the
        // quiet-bar term there.
        const BarWords words = bar_words_of({c.heard, "", "", ""});
        const VoicedBars voiced = voiced_of(std::string(1, c.voiced) + "...");
        const PlacementScores s = placement_scores(profiles, lb, words, voiced, 4);
        EXPECT_FLOAT_EQ(s.at(0, 0, 0), c.score) << c.heard;
        // The second bar is wordless and unvoiced: the hits stay the same, the start adds 0.5 and
        // the extra bar takes 0.35.
        EXPECT_NEAR(s.at(0, 1, 0) - s.at(0, 0, 0), 0.5F - 0.35F, 1e-5) << "two bars start from 0.5";
    }
    const PlacementScores amor = placement_scores(
        profile_chart_blocks(chart_of({{"Verso", {"amores"}, 0}}).blocks),
        line_bar_counts(profile_chart_blocks(chart_of({{"Verso", {"amores"}, 0}}).blocks)),
        bar_words_of({"amor"}), voiced_of("."), 1);
    EXPECT_FLOAT_EQ(amor.at(0, 0, 0), -0.35F) << "a four-letter heard word gets no prefix credit";
}

TEST(BlockProfiles, PlacementsThatDoNotFitScoreNegativeInfinity)
{
    // 5 sung lines: 10 bars at two bars per line, over a song of 12 bars.
    const Chart chart = chart_of({{"Verso", {"um1 aaa", "dois bbb", "tres ccc", "quatro ddd", "cinco eee"}, 0}});
    const auto profiles = profile_chart_blocks(chart.blocks);
    const PlacementScores s = placement_scores(profiles, line_bar_counts(profiles), BarWords(12),
                                               VoicedBars(12, false), 12);
    for (std::uint64_t b = 0; b < 12; ++b) {
        // The last start that fits is 12 - 10 = 2.
        EXPECT_EQ(std::isfinite(s.at(0, 1, b)), b <= 2) << b;
        // Four bars per line need 20 bars, more than the song has, so no start fits.
        EXPECT_EQ(std::isfinite(s.at(0, 3, b)), false);
    }
    // With nothing heard, the starting 0.5 and ten quiet bars remain: 0.5 - 3.5 = -3.
    EXPECT_FLOAT_EQ(s.at(0, 1, 0), 0.5F + 10 * -0.35F);
}

}  // namespace
}  // namespace tavrilen::library
