/*
 * Checks how bar ratios are drawn from runs of matched lyric words and how they turn into block
 * lengths and end bars. Word positions give the line and heard word i lies in bar i, so the
 * numbers can be worked by hand: a ratio is the bars between the first and last matched words over
 * the lines between them plus a half. The end bar and length cases pass no runs and so work from
 * the default ratio given to the source.
 */
#include "library/charts/bar_ratios.h"

#include <gtest/gtest.h>

#include "library/charts/testing/lyric_fixtures.h"

namespace tavrilen::library {
namespace {

using testing::chart_of;

// Tables 0 and 3 share their content (same key, four lines); every line holds two words, so
// word 2k begins line k.
const Chart kChart = chart_of({{"Verso", {"a b", "c d", "e f", "g h"}, 0},
                               {"Refrão", {"i j", "k l", "m n", "o p"}, 1},
                               {"Ponte", {"q r", "s t", "u v"}, 2},
                               {"Verso", {"a b", "c d", "e f", "g h"}, 0}});

struct Fixture {
    std::vector<BlockWords> tables = chart_word_tables(kChart);
    std::vector<HeardWord> heard;  // heard word i lies in bar i
    Fixture()
    {
        for (std::uint64_t i = 0; i < 64; ++i) heard.push_back({i, "w"});
    }
};

// Bars double as heard word indexes here, because the fixture puts word i in bar i. UINT64_MAX as
// last_table stands for a run that ends in the table it began in.
LyricRun run(std::uint64_t table, std::uint64_t first_pos, std::uint64_t last_pos, std::uint64_t first_bar,
             std::uint64_t last_bar, std::uint64_t merged = 0, std::uint64_t last_table = UINT64_MAX)
{
    return {.block = table, .first_word = first_bar, .last_word = last_bar, .first_pos = first_pos, .last_pos = last_pos,
            .matched = 4, .merged = merged, .last_matched = last_bar,
            .last_block = last_table == UINT64_MAX ? table : last_table};
}

TEST(BarRatios, RunRatio)
{
    const Fixture f;
    struct Case {
        const char* what;
        LyricRun r;
        bool accepted;
        float ratio;
    };
    const Case cases[] = {
        {"first and last matched words on one line", run(0, 0, 1, 0, 3), false, 0},
        {"one line apart over 3 bars", run(0, 0, 2, 10, 13), true, 2.0F},
        {"one line apart over 13 bars", run(0, 0, 2, 10, 23), false, 13.0F / 1.5F},
        {"one line apart over 1 bar", run(0, 0, 2, 10, 11), false, 1.0F / 1.5F},
        {"three lines apart over 7 bars", run(0, 0, 6, 0, 7), true, 7.0F / 3.5F},
        {"a merged run", run(0, 0, 6, 0, 7, 1), false, 0},
        {"a run over two tables", run(0, 0, 2, 0, 7, 0, 1), false, 0},
        {"last matched word before the first word", run(0, 0, 2, 10, 9), false, 0},
    };
    for (const Case& c : cases) {
        const RunRatio rr = anchor_bar_ratio(f.tables, f.heard, c.r);
        EXPECT_EQ(rr.accepted, c.accepted) << c.what;
        // A ratio of 0 in the table leaves the value unchecked.
        if (c.ratio != 0) {
            EXPECT_FLOAT_EQ(rr.ratio, c.ratio) << c.what;
        }
    }
}

TEST(BarRatios, BlockRatioFromRunsOfTheSameContent)
{
    const Fixture f;
    // Ratios 2.0 and 4.0 on table 0 and 1.2 on table 3 (same content); 6.0 on table 1.
    std::vector<LyricRun> runs{run(0, 0, 2, 0, 3), run(1, 0, 2, 4, 13), run(3, 0, 2, 20, 26), run(0, 0, 4, 30, 33)};
    // The runs give 3 / 1.5, 9 / 1.5, 6 / 1.5 and 3 / 2.5 in order. The source has to see later
    // additions to runs, since the fifth run pushed below must move the result for table 0 from
    // 2.4 to 4.0.
    RatioSource src{kChart, f.tables, f.heard, runs, 2.5F};
    EXPECT_FLOAT_EQ(block_bar_ratio(src, 0), (2.0F + 4.0F + 1.2F) / 3.0F);
    EXPECT_FLOAT_EQ(block_bar_ratio(src, 3), (2.0F + 4.0F + 1.2F) / 3.0F);
    EXPECT_FLOAT_EQ(block_bar_ratio(src, 1), 6.0F);
    EXPECT_FLOAT_EQ(block_bar_ratio(src, 2), 2.5F) << "no run: the default";
    runs.push_back(run(3, 0, 2, 40, 49));  // 6.0: four ratios, the upper median of 1.2 2 4 6
    EXPECT_FLOAT_EQ(block_bar_ratio(src, 0), 4.0F);
    EXPECT_EQ(collect_bar_ratios(f.tables, f.heard, runs).size(), 5U);
}

TEST(BarRatios, SnapBarCount)
{
    // Halfway counts go down: 6 gives 4, 10 gives 8 and 14 gives 12. Small counts are raised to 4.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{1, 4}, {6, 4}, {7, 8}, {9, 8}, {10, 8}, {11, 12}, {14, 12}};
    for (auto [c, want] : cases) EXPECT_EQ(snap_bar_count(c), want) << c;
}

TEST(BarRatios, RunEndBar)
{
    const Fixture f;
    const std::vector<LyricRun> none;
    const RatioSource r2{kChart, f.tables, f.heard, none, 2.0F};
    const RatioSource r24{kChart, f.tables, f.heard, none, 2.4F};
    const RatioSource r25{kChart, f.tables, f.heard, none, 2.5F};
    // Last line reached: the end is start + snap(round(r / 2 + hb + 1 - start)).
    EXPECT_EQ(run_end_bar(r2, run(0, 0, 7, 10, 17), 10), 18U);
    EXPECT_EQ(run_end_bar(r2, run(0, 0, 7, 10, 14), 10), 14U) << "may end before the last matched word's bar";
    // Stopping before the last line: snap(round(2.4 x 4)) = 8, at least hb + 1.
    EXPECT_EQ(run_end_bar(r24, run(0, 0, 4, 10, 12), 10), 18U);
    // The snapped 8 bars would end at 18, but the last matched word in bar 21 pushes the end to
    // 22.
    EXPECT_EQ(run_end_bar(r24, run(0, 0, 4, 10, 21), 10), 22U);
    // Over two tables, last matched word on line 1 of four: hb + round(2.5 x 2) + 1.
    EXPECT_EQ(run_end_bar(r25, run(0, 0, 2, 10, 20, 1, 1), 10), 26U);
}

TEST(BarRatios, BlockBarLength)
{
    const Fixture f;
    const std::vector<LyricRun> none;
    const RatioSource src{kChart, f.tables, f.heard, none, 2.4F};
    EXPECT_EQ(block_bar_length(src, 2, {}, 0), 8U) << "3 lines x 2.4 = 7.2, snapped to 8";
    const std::vector<BlockSpan> spans{{0, 0, 8}, {8, 1, 16}, {16, 3, 26}, {26, 2, 30}, {40, 0, 50}};
    // Span 4 is the last and has no successor, so the length comes from span 2, whose table 3 has
    // the content of table 0: 26 - 16 = 10.
    EXPECT_EQ(block_bar_length(src, 0, spans, 5), 10U) << "the latest span of the same content with a successor";
    EXPECT_EQ(block_bar_length(src, 0, spans, 2), 8U);
    // A ratio of 3.0 tells the two sources apart: 3 x 4 lines is 12, while the first span gives 8.
    const RatioSource src3{kChart, f.tables, f.heard, none, 3.0F};
    EXPECT_EQ(block_bar_length(src3, 0, spans, 2), 8U);
    EXPECT_EQ(block_bar_length(src3, 0, spans, 1), 12U) << "fewer than two spans: ratio x lines";
    EXPECT_EQ(matching_span_lengths(kChart, f.tables, spans, 0, 0, 4), (std::vector<std::uint64_t>{8, 10}));
}

}  // namespace
}  // namespace tavrilen::library
