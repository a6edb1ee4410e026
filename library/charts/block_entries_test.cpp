/*
 * Checks entry building, estimates and the learning steps of the in-order placement on small
 * charts with hand-worked numbers. The helpers build an intro with written bars followed by a
 * verse, and a bar-by-bar word list in which chosen lines are heard at chosen offsets. The tests
 * set or learn values in a PlacementState and read back the scale, bars per line and lengths;
 * because that state keeps what it learned, the table-driven cases build a new one each time
 * round.
 */
#include "library/charts/block_entries.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "library/charts/testing/lyric_fixtures.h"

namespace tavrilen::library {
namespace {

using testing::chart_of;

// Lines whose words are all long and distinct, so one heard word starts a line.
constexpr std::string_view kLines[] = {"aurora serena", "caminho longo", "montanha alta", "horizonte azul",
                                       "firmamento claro", "oceano imenso"};

// Entry 0 is a chords-only intro and entry 1 the verse, so tests pass c = 1 for the sung block.
// lines may be at most six, the size of kLines.
std::vector<BlockEntry> verse_entries(std::size_t lines, std::optional<std::uint32_t> intro_bars = 8)
{
    Chart chart = chart_of({{"Intro", {}, 0, {"G D"}}, {"Verso", {}, 1}});
    chart.blocks[0].bars = intro_bars;
    for (std::size_t i = 0; i < lines; ++i) chart.blocks[1].lines.push_back({"", std::string(kLines[i])});
    return make_block_entries(chart.blocks);
}

/** Heard words: the first word of line i at bar k + offsets[i] (an offset below 0 is unheard). */
BarWords heard_lines(std::uint64_t n, std::uint64_t k, std::initializer_list<int> offsets)
{
    BarWords words(n);
    std::size_t i = 0;
    for (int off : offsets) {
        if (off >= 0) {
            const std::string_view line = kLines[i];
            words[k + static_cast<std::uint64_t>(off)].emplace_back(line.substr(0, line.find(' ')));
        }
        ++i;
    }
    return words;
}

TEST(BlockEntries, EntriesOfAChart)
{
    // The line "paz" gives no line set but still supplies an opening word, which is why the verse
    // has two sets from three lines.
    Chart chart = chart_of({
        {"Intro", {}, 0, {"G D Em C"}},
        {"Verso", {"Em ti eu creio", "paz", "o teu amor me guia pela mão"}, 1},
        {"Ponte", {"sim", "paz"}, 2},
    });
    chart.blocks[0].bars = 4;
    chart.blocks[2].bars = 6;
    const std::vector<BlockEntry> e = make_block_entries(chart.blocks);
    ASSERT_EQ(e.size(), 3U);
    EXPECT_FALSE(e[0].is_lyric());
    EXPECT_EQ(e[0].written_bars, 4U);
    EXPECT_EQ(e[0].key, 0U);
    EXPECT_EQ(e[0].kind, "Intro");

    EXPECT_TRUE(e[1].is_lyric());
    EXPECT_EQ(e[1].line_sets.size(), 2U);
    EXPECT_EQ(e[1].first_words, (std::vector<std::string>{"em", "o"}));
    EXPECT_EQ(e[1].opening_words, (std::vector<std::string>{"em", "ti", "eu", "creio", "paz", "o", "teu", "amor"}));
    EXPECT_EQ(e[1].key, 1002U);
    EXPECT_FALSE(e[1].written_bars);

    // Only short single words: no line set, so it carries its written bars like a chords block.
    EXPECT_FALSE(e[2].is_lyric());
    EXPECT_EQ(e[2].written_bars, 6U);
    EXPECT_TRUE(e[2].opening_words.empty());
    EXPECT_EQ(e[2].key, 2U);
}

TEST(BlockEntries, RoundingAndEstimates)
{
    EXPECT_EQ(rounded_count(2.5F), 3U);
    EXPECT_EQ(rounded_count(-3.0F), 0U);
    EXPECT_EQ(rounded_count(std::numeric_limits<float>::quiet_NaN()), 0U);
    EXPECT_EQ(rounded_count(std::numeric_limits<float>::infinity()), UINT64_MAX);
    EXPECT_EQ(snap_near_whole(2.3F), 2.0F);
    EXPECT_EQ(snap_near_whole(2.4F), 2.4F);
    EXPECT_EQ(snap_near_whole(5.7F), 6.0F);

    std::vector<BlockEntry> e = verse_entries(1, 3);
    PlacementState st(e.size());
    st.scale = 0.5F;
    EXPECT_EQ(estimated_block_bars(st, e[0]), 2U);  // 1.5 rounds away from zero
    e[0].written_bars.reset();
    EXPECT_EQ(estimated_block_bars(st, e[0]), 0U);
    // One line at 0.4 bars rounds to 0, which estimated_block_bars raises to 1 and expected_bars
    // does not.
    st.bars_per_line = 0.4F;
    EXPECT_EQ(expected_bars(st, e[1]), 0U);
    EXPECT_EQ(estimated_block_bars(st, e[1]), 1U);
    // From here the more specific value wins: bars per line stored for the key over the general
    // 0.4, then a stored length over both.
    st.line_bars[e[1].key] = 3.0F;
    EXPECT_EQ(estimated_block_bars(st, e[1]), 3U);
    st.block_lengths[e[1].key] = 7;
    EXPECT_EQ(expected_bars(st, e[1]), 7U);
    EXPECT_EQ(estimated_block_bars(st, e[1]), 7U);

    // A bars-per-line value that is not a number gives counts of 0 (at least 1 for a sung block)
    // and teaches no scale.
    PlacementState odd(e.size());
    odd.bars_per_line = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(expected_bars(odd, e[1]), 0U);
    EXPECT_EQ(estimated_block_bars(odd, e[1]), 1U);
    // The intro has no lines, but 0 x NaN is still NaN, so the function returns before choosing a
    // factor. With a real value, 16 / 8 would set the scale to 2.
    learn_scale_from_intro(odd, verse_entries(1, 8), 1, 16);
    EXPECT_EQ(odd.scale, 1.0F);
}

TEST(BlockEntries, ScaleFromTheIntro)
{
    // With 8 written bars, 12 gives a ratio of 1.5, nearer to 2 than to 1 in the log. 24 gives 3
    // and 2 gives 0.25, both too far from the closest factor, and 0 leaves no bars to explain, so
    // those keep the starting scale of 1.
    struct Case {
        std::uint64_t k;
        float scale;
    } cases[] = {{16, 2.0F}, {12, 2.0F}, {24, 1.0F}, {8, 1.0F}, {4, 0.5F}, {2, 1.0F}, {0, 1.0F}};
    const std::vector<BlockEntry> e = verse_entries(4, 8);
    for (const Case& c : cases) {
        PlacementState st(e.size());
        learn_scale_from_intro(st, e, 1, c.k);
        EXPECT_EQ(st.scale, c.scale) << c.k;
    }
    // Lines of a sung block skipped before it count at the bars per line.
    Chart chart = chart_of({{"Intro", {}, 0, {"G"}}, {"Verso", {"aurora serena", "caminho longo"}, 1},
                            {"Refrão", {"montanha alta"}, 2}});
    chart.blocks[0].bars = 8;
    const std::vector<BlockEntry> skipped = make_block_entries(chart.blocks);
    PlacementState st(skipped.size());
    learn_scale_from_intro(st, skipped, 2, 20);  // (20 - 2 x 2) / 8 = 2
    EXPECT_EQ(st.scale, 2.0F);
}

TEST(BlockEntries, LengthFromThePreviousBlock)
{
    Chart chart = chart_of({{"Verso", {"aurora serena", "caminho longo", "montanha alta", "horizonte azul"}, 0},
                            {"Instrumental", {}, 1, {"G D"}},
                            {"Refrão", {"oceano imenso"}, 2}});
    chart.blocks[1].bars = 2;
    const std::vector<BlockEntry> e = make_block_entries(chart.blocks);
    const BarWords none(60);
    // Two written bars are taken off before dividing by the four lines. 11 leaves 9 bars, stored
    // as 9, while 2.25 per line snaps to 2. 40 leaves 9.5 per line and 4 leaves 0.5, both outside
    // 0.75 to 6, so nothing is learned.
    struct Case {
        std::uint64_t k;
        std::optional<std::uint64_t> length;
        float per_line;
    } cases[] = {{10, 8, 2.0F}, {12, 10, 2.5F}, {11, 9, 2.0F}, {40, std::nullopt, 2.0F}, {4, std::nullopt, 2.0F}};
    for (const Case& c : cases) {
        PlacementState st(e.size());
        // The learning uses the recorded start; the length of 8 given here plays no part in it.
        record_placement(st, 0, 0, 8, true);
        learn_from_previous_block(st, e, 2, c.k);
        const auto it = st.block_lengths.find(e[0].key);
        EXPECT_EQ(it == st.block_lengths.end() ? std::nullopt : std::optional(it->second), c.length) << c.k;
        EXPECT_EQ(st.bars_per_line, c.per_line) << c.k;
    }
    // A stored length is kept; a sung block in between stops the learning.
    PlacementState st(e.size());
    record_placement(st, 0, 0, 8, true);
    // The 5 survives, but the general rate still moves from 3 to 8 / 4 = 2.
    st.block_lengths[e[0].key] = 5;
    st.bars_per_line = 3.0F;
    learn_from_previous_block(st, e, 2, 10);
    EXPECT_EQ(st.block_lengths[e[0].key], 5U);
    EXPECT_EQ(st.bars_per_line, 2.0F);
    std::vector<BlockEntry> sung_between = e;
    // Replaces the instrumental with a sung entry, so the bars up to c can no longer be put down
    // to entry 0 alone.
    sung_between[1] = e[2];
    PlacementState other(e.size());
    record_placement(other, 0, 0, 8, true);
    other.bars_per_line = 3.0F;
    learn_from_previous_block(other, sung_between, 2, 10);
    EXPECT_TRUE(other.block_lengths.empty());
    EXPECT_EQ(other.bars_per_line, 3.0F);
}

TEST(BlockEntries, LineBarsAndMeasuredLengths)
{
    struct Case {
        const char* what;
        std::size_t lines;
        std::initializer_list<int> heard;  // offsets from the start at bar 10
        float bars_per_line;
        std::uint64_t length;
    } cases[] = {
        {"every two bars", 4, {0, 2, 4, 6}, 2.0F, 8},
        {"last line late: 9 snaps to 8", 3, {0, -1, 6}, 2.0F, 8},
        {"10 stays 10", 2, {0, 5}, 2.0F, 10},
        {"one ratio learns nothing", 4, {0, -1, -1, 9}, 2.0F, 12},
        {"median of three", 4, {0, 3, 6, 12}, 3.0F, 16},
        {"nothing heard: the estimate", 3, {0}, 2.0F, 6},
        {"a ratio over 6 does not count", 2, {0, 7}, 2.0F, 4},
    };
    for (const Case& c : cases) {
        const std::vector<BlockEntry> e = verse_entries(c.lines);
        const BarWords words = heard_lines(40, 10, c.heard);
        const BarContext ctx{words, 40};
        PlacementState st(e.size());
        learn_line_bars(st, ctx, e, 1, 10);
        EXPECT_EQ(st.bars_per_line, c.bars_per_line) << c.what;
        EXPECT_EQ(measure_block_length(st, ctx, e, 1, 10), c.length) << c.what;
    }

    // A repeated last line says nothing about the end; a known length wins over the words.
    Chart chart = chart_of({{"Refrão", {"aurora serena", "caminho longo", "aurora serena"}, 0}});
    const std::vector<BlockEntry> e = make_block_entries(chart.blocks);
    BarWords words = heard_lines(40, 10, {0, 3});
    words[14].emplace_back("aurora");  // read as the end, it would give 4 + 2 = 6 bars
    PlacementState st(e.size());
    EXPECT_EQ(measure_block_length(st, {words, 40}, e, 0, 10), 8U);  // line 1 at +3: 3 + 6 = 9, snapped
    st.block_lengths[e[0].key] = 12;
    EXPECT_EQ(measure_block_length(st, {words, 40}, e, 0, 10), 12U);
    // A start not found by the word search leaves the located count at 0, though the start and the
    // cursor, 10 + 12 = 22, are recorded.
    record_placement(st, 0, 10, 12, false);
    EXPECT_EQ(st.cursor, 22U);
    EXPECT_EQ(st.located, 0U);
    EXPECT_EQ(st.placed[0], 10U);
}

}  // namespace
}  // namespace tavrilen::library
