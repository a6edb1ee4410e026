/*
 * Checks the word tables built from chart blocks, the words heard bar by bar, and the comparison
 * that lets slightly different words match. The table tests build a small chart with chart_of, run
 * chart_word_tables on it and compare fields of the resulting blocks. The word comparison needs no
 * fixture and takes pairs of literals.
 */
#include "library/charts/chart_word_tables.h"

#include <cmath>

#include <gtest/gtest.h>

#include "library/charts/testing/lyric_fixtures.h"

namespace tavrilen::library {
namespace {

using testing::bar_words_of;
using testing::chart_of;

TEST(ChartWordTables, WordsLinesPlacesAndStarts)
{
    const Chart chart = chart_of({{"Verso", {"eu te", "louvo meu rei", "santo santo santo deus"}}});
    const std::vector<BlockWords> t = chart_word_tables(chart);
    ASSERT_EQ(t.size(), 1U);
    EXPECT_EQ(t[0].words.size(), 9U);
    EXPECT_EQ(t[0].lines, 3U);
    EXPECT_EQ(t[0].word_line, (std::vector<std::uint64_t>{0, 0, 1, 1, 1, 2, 2, 2, 2}));
    EXPECT_FLOAT_EQ(t[0].word_place[3], 1.0F + 1.0F / 3.0F);
    EXPECT_FLOAT_EQ(t[0].word_place[8], 2.75F);
    ASSERT_EQ(t[0].starts.size(), 4U);  // line 1 begins after only 2 words and adds nothing
    const std::pair<std::uint64_t, float> want[] = {{0, 0.0F}, {1, -0.5F}, {2, -1.0F}, {5, -1.6F}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(t[0].starts[i].word, want[i].first);
        EXPECT_FLOAT_EQ(t[0].starts[i].penalty, want[i].second);
    }
    // Float equality takes 0 and -0 as equal, so the loop above cannot tell them apart.
    EXPECT_TRUE(std::signbit(t[0].starts[0].penalty)) << "the first entry is a negative zero";
    EXPECT_FALSE(t[0].repeats);
}

TEST(ChartWordTables, OneWordBlockHasOneStart)
{
    const auto t = chart_word_tables(chart_of({{"Tag", {"aleluia"}}}));
    ASSERT_EQ(t.size(), 1U);
    ASSERT_EQ(t[0].starts.size(), 1U);
    EXPECT_EQ(t[0].repeat_line, 2U);
}

TEST(ChartWordTables, RepeatedLines)
{
    struct Case {
        std::vector<std::string_view> lines;
        bool repeats;
        std::uint64_t line;
    };
    const Case cases[] = {
        {{"um dois", "tres quatro", "um dois", "tres quatro"}, true, 2},
        {{"um dois", "tres quatro", "cinco", "um dois", "tres quatro"}, true, 3},
        {{"um dois", "tres quatro", "um dois"}, false, 2},
        {{"um dois", "tres quatro", "um dois", "tres"}, false, 3},
    };
    for (const Case& c : cases) {
        testing::BlockSketch sketch{"Refrão", c.lines};
        const auto t = chart_word_tables(chart_of({sketch}));
        ASSERT_EQ(t.size(), 1U);
        EXPECT_EQ(t[0].repeats, c.repeats) << c.lines.size();
        EXPECT_EQ(t[0].repeat_line, c.line) << c.lines.size();
    }
}

TEST(ChartWordTables, ChordOnlyBlocksAreSkippedButCounted)
{
    const Chart chart = chart_of({{"Intro", {}, 0, {"G D Em C"}}, {"Verso", {"eu te louvo"}, 1}, {"Instrumental", {}, 2, {"C D"}},
                                  {"Refrão", {"santo"}, 3}});
    const auto t = chart_word_tables(chart);
    ASSERT_EQ(t.size(), 2U);
    // Intro and Instrumental hold no words but still take up positions 0 and 2.
    EXPECT_EQ(t[0].block, 1U);
    EXPECT_EQ(t[1].block, 3U);
    EXPECT_EQ(t[1].kind, "Refrão");
}

TEST(ChartWordTables, HeardWordsNeedALetterAndStayInsideTheSong)
{
    // The pieces "2", "10" and "²" have no letter and drop out. The empty second bar adds no word
    // but still counts, so "ñandu" is in bar 2.
    const BarWords words = bar_words_of({"2 10 amor", "", "x2 ñandu ²", "depois"});
    const auto heard = collect_heard_words(words, 3);  // the fourth bar lies past the song
    ASSERT_EQ(heard.size(), 3U);
    EXPECT_EQ(heard[0].word, "amor");
    EXPECT_EQ(heard[0].bar, 0U);
    EXPECT_EQ(heard[1].word, "x2");
    EXPECT_EQ(heard[2].word, "ñandu");
    EXPECT_EQ(heard[2].bar, 2U);
    EXPECT_TRUE(collect_heard_words(words, 99).size() == 4U) << "n past the list reads only the list";
}

TEST(WordsAlike, Cases)
{
    struct Case {
        const char* a;
        const char* b;
        bool alike;
    };
    // Distance 2 is refused at 6 and 7 characters and accepted at 8. A shared ending passes with
    // six extra characters but not with two.
    const Case cases[] = {
        {"amor", "amor", true},
        {"sol", "sal", false},               // under four characters
        {"senhor", "senhora", true},         // distance 1
        {"glorificar", "glorificado", true}, // distance 2, longer word over 7
        {"somente", "mente", false},         // two extra characters only; distance 2 at 7
        {"eternamente", "mente", true},      // heard without a long prefix
        {"mente", "eternamente", true},      // heard with one
        {"ñandu", "nandu", true},            // counted in characters, not bytes
        {"abcd", "abcdef", false},           // distance 2 at 6 characters
        {"abcdefgh", "abcdefxy", true},      // distance 2 at 8 characters
        {"abcd", "abcdefgh", false},         // lengths 4 apart, not a suffix
    };
    for (const Case& c : cases) EXPECT_EQ(words_alike(c.a, c.b), c.alike) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace tavrilen::library
