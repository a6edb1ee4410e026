/*
 * Checks chord templates, the chord words read from chart blocks, and the scoring of block
 * boundaries against harmony vectors. Templates double as harmony bars, because both are arrays of
 * 12 floats, so a bar built from a chord matches that chord with cosine 1. The block tests share
 * one constant chart, and the scoring tests build their own bars.
 */
#include "library/charts/chord_templates.h"

#include <cmath>

#include <gtest/gtest.h>

#include "library/charts/testing/lyric_fixtures.h"

namespace tavrilen::library {
namespace {

using testing::chart_of;

// The second block has bar signs, a repeat mark and "N.C." but no chord, which covers the case of
// a block with words and no template.
const Chart kChart = chart_of({{"Verso", {"eu te louvo", "senhor"}, 0, {"| G  D/F# |", "Em7  C  %"}},
                               {"Refrão", {"santo"}, 1, {"| % | (2x) N.C."}},
                               {"Ponte", {"digno"}, 2, {"Am"}}});

TEST(ChordTemplates, TriadAndSeventhTemplates)
{
    const ChordTemplate c = *chord_text_template("C");
    for (std::size_t i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(c[i], (i == 0 || i == 4 || i == 7) ? 0.75F : -0.25F) << i;
    const ChordTemplate g7 = *chord_text_template("G7");
    // G7 has four classes, so the base value is -4/12 rather than the -3/12 of a triad.
    EXPECT_FLOAT_EQ(g7[7], 1.0F - 4.0F / 12.0F);
    EXPECT_FLOAT_EQ(g7[0], -4.0F / 12.0F);
    const ChordTemplate bass = chord_template({10, 2, 5, 2});  // Bb/D: D counted twice
    EXPECT_FLOAT_EQ(bass[2], 2.0F - 4.0F / 12.0F);
    EXPECT_FLOAT_EQ(template_cosine(c, c), 1.0F);
    EXPECT_FLOAT_EQ(template_cosine(c, HarmonyVector{}), 0.0F) << "a silent bar scores 0";
    EXPECT_FALSE(chord_text_template("N.C."));
}

TEST(ChordTemplates, ChordWordsOfABlock)
{
    EXPECT_EQ(block_chord_words(kChart.blocks[0].lines), (std::vector<std::string>{"G", "D/F#", "Em7", "C"}));
    EXPECT_TRUE(block_chord_words(kChart.blocks[1].lines).empty());
    const auto tables = chart_word_tables(kChart);
    EXPECT_EQ(block_chord_template(kChart.blocks, tables, 0, false, 0), chord_text_template("G"));
    EXPECT_EQ(block_chord_template(kChart.blocks, tables, 0, true, 0), chord_text_template("C"));
    EXPECT_EQ(block_chord_template(kChart.blocks, tables, 0, true, 1), chord_text_template("Em7"));
    // The block has four chord words, so 3 is the largest k that finds one.
    EXPECT_FALSE(block_chord_template(kChart.blocks, tables, 0, true, 4));
    EXPECT_FALSE(block_chord_template(kChart.blocks, tables, 1, false, 0)) << "bar signs and marks only";
    EXPECT_EQ(block_chord_template(kChart.blocks, tables, 2, true, 0), chord_text_template("Am"));
    EXPECT_FALSE(block_chord_template(kChart.blocks, tables, 2, true, 1)) << "one chord: no second-to-last";
}

TEST(ChordTemplates, MatchesAtBars)
{
    const ChordTemplate g = *chord_text_template("G"), c = *chord_text_template("C"), d = *chord_text_template("D");
    std::vector<HarmonyVector> h{g, g, c, d, d, HarmonyVector{}};
    EXPECT_FLOAT_EQ(*chord_match_at_bar(h, 2, "C"), 1.0F);
    EXPECT_FALSE(chord_match_at_bar(h, 6, "C")) << "a bar equal to the harmony length";
    EXPECT_FALSE(chord_match_at_bar(h, 1, "Xyz"));

    const BoundaryProbe probe{h, g, c, d, 6};
    // Bars 1 to 4 hold G, C, D and D, which match the probe exactly: four cosines of 1, halved,
    // give 2.
    EXPECT_FLOAT_EQ(harmony_match_at_bar(probe, 3), 2.0F);
    const float at5 = harmony_match_at_bar(probe, 5);  // bar 5 (silent) taken twice
    EXPECT_FLOAT_EQ(at5, ((template_cosine(h[3], g) + template_cosine(h[4], c)) + 0.0F + 0.0F) * 0.5F);
    // With n = 4 the bar after 3 is capped at 3, so the last bar stands in for its missing
    // successor.
    const BoundaryProbe short_song{h, g, c, d, 4};
    EXPECT_FLOAT_EQ(harmony_match_at_bar(short_song, 3), (((1.0F + 1.0F) + 1.0F) + 1.0F) * 0.5F)
        << "the last bar is compared twice";
    // No score below bar 2 or at or past the end of the song or the harmony list.
    for (std::uint64_t a : {0ULL, 1ULL, 6ULL, 7ULL, 1000ULL}) EXPECT_TRUE(std::isnan(harmony_match_at_bar(probe, a))) << a;
    // The song claims 6 bars but only 3 have harmony, and the shorter length sets the limit.
    const BoundaryProbe past_list{std::span(h).first(3), g, c, d, 6};
    EXPECT_TRUE(std::isnan(harmony_match_at_bar(past_list, 3)));
}

TEST(ChordTemplates, ScoreOffsetsRoundToHundredths)
{
    // Four-slot templates give exact cosines: 1, 0.5 (one slot), 0.25 (one slot shared), -0.5.
    auto slots = [](std::size_t first, float v) {
        // `first` may be at most 8, or the four slots would run past the twelfth.
        HarmonyVector x{};
        for (std::size_t i = first; i < first + 4; ++i) x[i] = v;
        return x;
    };
    const ChordTemplate a = slots(0, 1.0F);
    HarmonyVector e0{}, minus_e0{};
    e0[0] = 1.0F;
    minus_e0[0] = -1.0F;
    // The four-slot vector has length 2, so against e0 the cosine is 1/2, and against slots 3 to
    // 6, which share one slot, it is 1/4. The sum 1.75 is halved to 0.875.
    const std::vector<HarmonyVector> up{a, e0, HarmonyVector{}, slots(3, 1.0F)};       // 1 + 0.5 + 0 + 0.25
    const std::vector<HarmonyVector> down{minus_e0, HarmonyVector{}, HarmonyVector{}, slots(3, 1.0F)};  // -0.5 + 0.25
    EXPECT_FLOAT_EQ(harmony_match_at_bar({up, a, a, a, 4}, 2), 0.875F);
    EXPECT_EQ(score_offsets({up, a, a, a, 4}, 2, 2), (std::vector<std::pair<std::uint64_t, float>>{{2, 0.88F}}));
    // The sum -0.25 is halved to -0.125, an exact tie that rounds away from zero.
    EXPECT_EQ(score_offsets({down, a, a, a, 4}, 2, 2), (std::vector<std::pair<std::uint64_t, float>>{{2, -0.13F}}));
    EXPECT_TRUE(score_offsets({up, a, a, a, 4}, 3, 2).empty());
    // Bar 1 still gets an entry, with NaN as its score. NaN is unequal to itself, so the size is
    // compared and not the pairs.
    EXPECT_EQ(score_offsets({up, a, a, a, 4}, 1, 3).size(), 3U);
}

}  // namespace
}  // namespace tavrilen::library
