/*
 * Checks the path search and the run functions on small written charts and on generated songs. The
 * first tests follow heard words through search and cut, while the merge cases feed hand-built
 * runs to merge_lyric_runs alone. Two tests take every_candidate as the reference for best_source
 * and compare whole paths, so a different choice between equal scores also fails. The last test
 * reads individual scores from the trace.
 */
#include "library/charts/lyric_path.h"

#include <gtest/gtest.h>

#include "library/charts/testing/lyric_fixtures.h"
#include "library/charts/testing/song_generator.h"
#include "library/charts/testing/trace_capture.h"

namespace tavrilen::library {
namespace {

using testing::bar_words_of;
using testing::chart_of;

const Chart kTwoBlocks = chart_of({{"Verso", {"eu te louvo senhor", "meu rei eterno"}, 0},
                                   {"Refrão", {"santo santo", "digno de louvor"}, 1}});

TEST(LyricPath, WordsInChartOrderFormOneRun)
{
    // Eight heard words fall on seven chart words. Staying on louvo costs 0.9 and the repeated
    // match earns 2.0, a gain of 1.1, and senhor is still one free step ahead.
    const BarWords words = bar_words_of({"eu te", "louvo louvo", "senhor", "meu rei", "eterno"});
    const auto tables = chart_word_tables(kTwoBlocks);
    const auto heard = collect_heard_words(words, words.size());
    const auto path = lyric_path(tables, heard);
    ASSERT_EQ(path.size(), 8U);
    EXPECT_EQ(path[2], 2U);
    EXPECT_EQ(path[3], 2U) << "a word sung twice stays on its chart word";
    const PathRuns cut = cut_lyric_runs(tables, heard, path);
    ASSERT_EQ(cut.runs.size(), 1U);
    EXPECT_EQ(cut.matched, 8U);
    const LyricRun& r = cut.runs[0];
    EXPECT_EQ(r.block, 0U);
    EXPECT_EQ(r.first_pos, 0U);
    EXPECT_EQ(r.last_pos, 6U);
    EXPECT_EQ(r.matched, 8U);
    EXPECT_EQ(r.last_matched, 7U);
}

TEST(LyricPath, GoingBackToAnEarlierBlockOpensANewRun)
{
    // The last two bars sing the first block again. Their six words earn 7.2 in matches (four
    // short ones at 0.8, two long ones at 2.0), well above the 2 that going back costs.
    const BarWords words = bar_words_of({"eu te louvo", "senhor meu", "rei eterno", "santo santo", "digno de louvor",
                                         "eu te louvo", "senhor meu rei"});
    const auto tables = chart_word_tables(kTwoBlocks);
    const auto heard = collect_heard_words(words, words.size());
    const PathRuns cut = cut_lyric_runs(tables, heard, lyric_path(tables, heard));
    ASSERT_EQ(cut.runs.size(), 3U);
    EXPECT_EQ(cut.runs[0].block, 0U);
    EXPECT_EQ(cut.runs[1].block, 1U);
    EXPECT_EQ(cut.runs[2].block, 0U);
    EXPECT_EQ(cut.runs[2].first_pos, 0U);
    // Bars count from 0, so the sixth entry, where the block restarts, is bar 5.
    EXPECT_EQ(heard[cut.runs[2].first_word].bar, 5U);
}

TEST(LyricRuns, DropAndMerge)
{
    // Tables: Verso (key 0), Refrão (key 1), Refrão (key 1, written again), Verso (key 2).
    const Chart chart = chart_of({{"Verso", {"a b c d"}, 0}, {"Refrão", {"e f g h"}, 1}, {"Refrão", {"e f g h"}, 1},
                                  {"Verso", {"i j k l"}, 2}});
    const auto tables = chart_word_tables(chart);
    std::vector<HeardWord> heard;
    // One heard word per bar makes a heard index equal to its bar, so distances can be read from
    // the run indices. The text does not matter, as merging reads only the bars.
    for (std::uint64_t bar = 0; bar < 40; ++bar) heard.push_back({bar, "x"});
    auto run = [](std::uint64_t table, std::uint64_t first, std::uint64_t last, std::uint64_t matched) {
        return LyricRun{.block = table, .first_word = first, .last_word = last, .first_pos = 0, .last_pos = 3,
                        .matched = matched, .merged = 0, .last_matched = last, .last_block = table};
    };
    struct Case {
        const char* what;
        std::vector<LyricRun> runs;
        std::size_t merged_count;
    };
    // Each run that comes first among the surviving ones has its last match at bar 3. Runs of one
    // group may then start up to bar 6 and neighbouring choruses up to bar 11, so starts at 6 and
    // 7 straddle the first limit, and 9 and 12 the second.
    const Case cases[] = {
        {"two matched words are dropped", {run(0, 0, 3, 2)}, 0},
        {"consecutive choruses six bars apart merge", {run(1, 0, 3, 4), run(2, 9, 12, 4)}, 1},
        {"consecutive choruses nine bars apart do not", {run(1, 0, 3, 4), run(2, 12, 15, 4)}, 2},
        {"verse then chorus six bars apart do not", {run(0, 0, 3, 4), run(1, 9, 12, 4)}, 2},
        {"same key three bars apart merge", {run(1, 0, 3, 4), run(1, 6, 9, 4)}, 1},
        {"same key four bars apart do not", {run(1, 0, 3, 4), run(1, 7, 9, 4)}, 2},
        {"a dropped run does not split a merge", {run(1, 0, 3, 4), run(0, 4, 5, 1), run(2, 9, 12, 4)}, 1},
    };
    for (const Case& c : cases) {
        const auto merged = merge_lyric_runs(chart, tables, heard, c.runs);
        EXPECT_EQ(merged.size(), c.merged_count) << c.what;
        // In these cases two runs of four matches survive and join. The sum of 8 also shows that
        // the single match of the dropped run is not added.
        if (c.merged_count == 1 && c.runs.size() >= 2) {
            EXPECT_EQ(merged[0].merged, 1U) << c.what;
            EXPECT_EQ(merged[0].matched, 8U) << c.what;
            EXPECT_EQ(merged[0].last_block, c.runs.back().block) << c.what;
            EXPECT_EQ(merged[0].last_matched, c.runs.back().last_matched) << c.what;
        }
    }
}

TEST(LyricPath, BothSearchFormsChooseTheSamePath)
{
    // Repeated choruses give many equal scores; noise adds fillers and missed words.
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        // Chart sizes vary with the seed: seed 1 gives 8 blocks of 3 lines with 4 words, seed 6
        // gives 18 blocks of 2 lines with 5 words.
        const Chart chart = parse_chart(testing::synthetic_chart_text(
            {.blocks = 6 + 2 * seed, .lines_per_block = 2 + seed % 3, .words_per_line = 3 + seed % 4, .seed = seed}));
        testing::SongPlan plan = testing::plan_in_chart_order(chart, {.first_bar = 2, .bars_per_line = 2, .seed = seed});
        plan.missed_per_mille = 150;
        plan.wrong_per_mille = 150;
        // Sing the first chorus again at the end, and the first verse out of order.
        plan.blocks.push_back({plan.blocks[3].block, plan.n, 2});
        plan.blocks.push_back({plan.blocks[1].block, plan.n + 16, 1});
        // Both added blocks are placed from the old length, at n and n + 16, so n may grow only
        // after them.
        plan.n += 40;
        const testing::SyntheticSong song = testing::generate_song(chart, plan);
        const auto tables = chart_word_tables(chart);
        const auto heard = collect_heard_words(song.words, plan.n);
        // Without heard words both forms return an empty path, and the comparison would pass
        // without testing a search.
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(lyric_path(tables, heard, PathSearch::every_candidate), lyric_path(tables, heard, PathSearch::best_source))
            << "seed " << seed;
    }
}

TEST(LyricPath, BothSearchFormsBreakTiesAlike)
{
    // The same lyrics written five times, and heard words drawn at random from the chart and a
    // few fillers: many states share a score at every step.
    const Chart chart = chart_of({{"Refrão", {"santo santo", "deus"}, 0}, {"Refrão", {"santo santo", "deus"}, 0},
                                  {"Verso", {"eu te louvo"}, 1}, {"Refrão", {"santo santo", "deus"}, 0},
                                  {"Refrão", {"santo santo", "deus"}, 0}});
    const char* vocabulary[] = {"santo", "deus", "eu", "te", "louvo", "uou", "oh", "2x"};
    const auto tables = chart_word_tables(chart);
    // The fixed seed repeats the same trials on each run. The top four bits pick 0 to 3 words for
    // a bar and bytes from bit 16 upwards pick the words, clear of the lowest bits, whose periods
    // are short in this kind of generator.
    std::uint64_t state = 99;
    for (int trial = 0; trial < 40; ++trial) {
        BarWords words(12);
        for (auto& bar : words) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            for (std::uint64_t w = 0; w < (state >> 60) % 4; ++w)
                bar.emplace_back(vocabulary[(state >> (8 * w + 16)) % std::size(vocabulary)]);
        }
        const auto heard = collect_heard_words(words, words.size());
        EXPECT_EQ(lyric_path(tables, heard, PathSearch::every_candidate), lyric_path(tables, heard, PathSearch::best_source))
            << "trial " << trial;
    }
}

TEST(LyricPath, TracesShowEveryStepAndTheChosenPath)
{
    const BarWords words = bar_words_of({"eu te", "louvo"});
    const auto tables = chart_word_tables(kTwoBlocks);
    const auto heard = collect_heard_words(words, words.size());
    std::string text;
    testing::with_env("DEBUG_PATH", "", [&] {
        text = testing::with_stderr(testing::StderrSink::file, [&] { (void)lyric_path(tables, heard); });
    });
    // eu and te have two letters and earn 0.8 each, which gives 1.60 after te; louvo adds 2.0 for
    // 3.60, and the steps between them are free. Step traces begin at t1 because the first heard
    // word is scored before the loop.
    EXPECT_NE(text.find("      t1 melhor palavra Some((0, 1)) 1.60  melhor fala "), std::string::npos) << text;
    EXPECT_NE(text.find("      t2 melhor palavra Some((0, 2)) 3.60"), std::string::npos) << text;
    EXPECT_NE(text.find("      1 louvo Some((0, 2, \"louvo\"))\n"), std::string::npos) << text;
    // Outside with_env the same search must write nothing.
    EXPECT_EQ(testing::with_stderr(testing::StderrSink::file, [&] { (void)lyric_path(tables, heard); }), "");
}

}  // namespace
}  // namespace tavrilen::library
