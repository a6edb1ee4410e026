/*
 * Tests the whole alignment from chart and heard words to spans, first on small hand-written songs
 * that sit on each side of a decision, then on generated ones. The small cases share one
 * three-block chart and compare exact spans or the mere presence of a result. Two of them also run
 * the stages one by one, to learn the matched count or to show what the final clipping has to
 * mend. The generated songs check properties instead: full cover, order, names, and the same
 * result with tracing on.
 */
#include "library/charts/chart_align.h"

#include <gtest/gtest.h>

#include "library/charts/block_spans.h"
#include "library/charts/named_spans.h"
#include "library/charts/testing/lyric_fixtures.h"
#include "library/charts/testing/song_generator.h"
#include "library/charts/testing/trace_capture.h"

namespace tavrilen::library {
namespace {

using testing::bar_words_of;
using testing::chart_of;
using testing::spans_text;
using testing::voiced_of;

// The blocks have 1, 3 and 4 lyric lines, which the even split turns into 4, 6 and 8 bars.
// Changing a line count changes the expected spans below.
const Chart kChart = chart_of({{"Verso", {"eu te louvo senhor"}, 0},
                               {"Refrão", {"santo santo deus", "digno de louvor", "aleluia amem"}, 1},
                               {"Ponte", {"tu es fiel", "tu es bom", "sempre fiel", "sempre bom"}, 2}});

// Each case takes away one thing the alignment needs: lyric words in the chart, heard words with
// letters, or bars to read.
TEST(ChartAlign, NothingToPlace)
{
    const BarWords words = bar_words_of({"eu te louvo", "senhor"});
    EXPECT_FALSE(align_chart_blocks(chart_of({{"Intro", {}, 0, {"G D Em C"}}}), words, voiced_of("xx"), 2, std::nullopt))
        << "a chart of chord lines only";
    EXPECT_FALSE(align_chart_blocks(kChart, bar_words_of({"1 2", "3 10"}), voiced_of("xx"), 2, std::nullopt))
        << "only numbers heard";
    EXPECT_FALSE(align_chart_blocks(kChart, words, voiced_of("xx"), 0, std::nullopt)) << "a song without bars";
}

// Covers both sides of the ten-word limit with a word that forms no run, then the cases where the
// split itself has no voiced bar to start from.
TEST(ChartAlign, FewWordsAndNoRunGiveTheEvenSplit)
{
    BarWords words(40);
    for (std::uint64_t b = 5; b < 13; ++b) words[b] = {"uou"};  // eight words that follow nothing
    const VoicedBars voiced = voiced_of("...x");
    const auto spans = align_chart_blocks(kChart, words, voiced, 40, std::nullopt);
    ASSERT_TRUE(spans);
    // The first voiced bar is 3, so the intro takes bars 0 to 2. The blocks follow with max(2 x 1,
    // 4) = 4, 2 x 3 = 6 and 2 x 4 = 8 bars, reaching bar 21, and the last 19 bars are the rest.
    EXPECT_EQ(spans_text(*spans), "Intro 0+3, Verso 3+4, Refrão 7+6, Ponte 13+8, Final 21+19");

    // Four more bars bring the count from 8 to 12 heard words, past the limit, so the same song
    // now gives no result.
    for (std::uint64_t b = 13; b < 17; ++b) words[b] = {"uou"};  // twelve
    EXPECT_FALSE(align_chart_blocks(kChart, words, voiced, 40, std::nullopt));
    EXPECT_FALSE(align_chart_blocks(kChart, bar_words_of({"uou"}), voiced_of("...."), 4, std::nullopt))
        << "no voiced bar: no split";
    // With 2^50 bars, a search bounded by n rather than by the four flags would not finish in any
    // useful time.
    EXPECT_FALSE(align_chart_blocks(kChart, bar_words_of({"uou"}), voiced_of("...."), 1ULL << 50, std::nullopt))
        << "bars past the voiced list are unvoiced: the search ends with the list";
}

TEST(ChartAlign, OneRunMustCarryEnoughOfTheHeardWords)
{
    // One run of matched words, then filler words one per bar: placed while 6 M >= H.
    auto song = [](std::uint64_t fillers) {
        BarWords words = bar_words_of({"santo santo", "deus digno", "de louvor"});
        for (std::uint64_t i = 0; i < fillers; ++i) words.push_back({"uou"});
        return words;
    };
    // The matched count is measured on a first song instead of being written in, so the limit
    // follows the path search if its matching changes.
    const BarWords probe = song(10);
    const auto tables = chart_word_tables(kChart);
    const auto heard = collect_heard_words(probe, probe.size());
    const PathRuns found = find_lyric_runs(kChart, tables, heard);
    ASSERT_EQ(found.runs.size(), 1U);
    const std::uint64_t m = found.matched;
    ASSERT_GE(m, 3U);
    // The three sung bars hold six words, hence the - 6: the songs have 6m + 1 and 6m heard words.
    // With m = 6 that is 37, where 36 < 37 refuses, and 36, where the run is kept.
    const BarWords over = song(6 * m + 1 - 6), at = song(6 * m - 6);
    EXPECT_FALSE(align_chart_blocks(kChart, over, VoicedBars(over.size(), true), over.size(), std::nullopt));
    EXPECT_TRUE(align_chart_blocks(kChart, at, VoicedBars(at.size(), true), at.size(), std::nullopt));
}

// Runs the stages by hand first and expects a fault, which proves that this song needs the
// clipping. Without that check the second half could pass on a song that never reached past its
// end.
TEST(ChartAlign, SpansStayInsideTheSong)
{
    // Anchors in the last two bars are pushed four bars apart, past a 10-bar song.
    const BarWords words = bar_words_of({"eu te", "louvo senhor", "", "", "", "", "", "", "santo santo deus", "tu es fiel"});
    const VoicedBars voiced(10, true);
    const auto tables = chart_word_tables(kChart);
    const auto heard = collect_heard_words(words, 10);
    const PathRuns found = find_lyric_runs(kChart, tables, heard);
    ASSERT_EQ(found.runs.size(), 3U);
    const AlignInputs in{kChart, tables, heard, found.runs, words, voiced, 10};
    EXPECT_NE(testing::named_spans_fault(name_block_spans(in, lay_block_spans(in), {}), 10), "")
        << "the stages alone reach past the end";

    const auto spans = align_chart_blocks(kChart, words, voiced, 10, std::nullopt);
    ASSERT_TRUE(spans);
    EXPECT_EQ(testing::named_spans_fault(*spans, 10), "") << spans_text(*spans);
    EXPECT_EQ(spans->back().start_bar + spans->back().bars, 10U) << spans_text(*spans);
}

// No result becomes an empty list, so callers must check for emptiness before using front() or
// back().
std::vector<NamedSpan> aligned(const Chart& chart, const testing::SyntheticSong& song, std::uint64_t n)
{
    auto spans = align_chart_blocks(chart, song.words, song.voiced, n, std::span<const HarmonyVector>(song.harmony));
    return spans.value_or(std::vector<NamedSpan>{});
}

// The seed drives the shape as well as the noise: odd seeds give 8 blocks and even ones 16, with 2
// to 4 lines each. Missed words rise from 40 to 320 per thousand and wrong ones from 20 to 160.
TEST(ChartAlign, GeneratedSongsAreCoveredInOrderWhateverTheTraces)
{
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        const std::size_t blocks = seed % 2 ? 8 : 16;
        const Chart chart = parse_chart(testing::synthetic_chart_text(
            {.blocks = blocks, .lines_per_block = 2 + seed % 3, .words_per_line = 4 + seed % 3, .seed = seed}));
        testing::SongPlan plan =
            testing::plan_in_chart_order(chart, {.first_bar = seed % 5, .bars_per_line = 1 + seed % 3, .tail_bars = seed});
        plan.missed_per_mille = static_cast<std::uint32_t>(seed * 40);
        plan.wrong_per_mille = static_cast<std::uint32_t>(seed * 20);
        const testing::SyntheticSong song = testing::generate_song(chart, plan);
        const std::uint64_t n = plan.n;

        // This run is the baseline that the traced runs below must equal. The checks after it
        // require spans that start at bar 0, touch without gap or overlap, and end at n.
        const std::vector<NamedSpan> quiet = aligned(chart, song, n);
        ASSERT_FALSE(quiet.empty()) << "seed " << seed;
        EXPECT_EQ(testing::named_spans_fault(quiet, n), "") << "seed " << seed << ": " << spans_text(quiet);
        EXPECT_EQ(quiet.front().start_bar, 0U) << spans_text(quiet);
        for (std::size_t i = 1; i < quiet.size(); ++i)
            EXPECT_EQ(quiet[i].start_bar, quiet[i - 1].start_bar + quiet[i - 1].bars) << "seed " << seed << ": " << spans_text(quiet);
        EXPECT_EQ(quiet.back().start_bar + quiet.back().bars, n) << spans_text(quiet);

        // A trace that cannot be written must not disturb the alignment, so the same song is run
        // with standard error going to a file, a broken pipe and a closed stream. Only the file
        // leaves text that can be searched.
        for (auto sink : {testing::StderrSink::file, testing::StderrSink::broken_pipe, testing::StderrSink::closed}) {
            std::vector<NamedSpan> traced;
            std::string text;
            testing::with_env("DEBUG_CHART", "", [&] {
                testing::with_env("DEBUG_PATH", "1", [&] {
                    text = testing::with_stderr(sink, [&] { traced = aligned(chart, song, n); });
                });
            });
            EXPECT_EQ(traced, quiet) << "seed " << seed << " sink " << static_cast<int>(sink);
            if (sink == testing::StderrSink::file) {
                EXPECT_NE(text.find("  alinhamento: "), std::string::npos);
            }
        }
    }
}

// No missed or wrong words are asked for here, so the planned bars can serve as the expected
// answer. The first block starts at bar 4 and each line takes two bars.
TEST(ChartAlign, SingingInChartOrderFindsTheBlocks)
{
    const Chart chart = parse_chart(testing::synthetic_chart_text({.blocks = 8, .lines_per_block = 4, .words_per_line = 6}));
    const testing::SongPlan plan = testing::plan_in_chart_order(chart, {.first_bar = 4, .bars_per_line = 2, .tail_bars = 4});
    const testing::SyntheticSong song = testing::generate_song(chart, plan);
    const std::vector<NamedSpan> spans = aligned(chart, song, plan.n);
    // The span holding each sung block's first bar carries the block's kind; blocks heard with
    // words start where the plan put them unless they merged into the block before (two
    // choruses around a chords-only solo).
    for (const testing::PlannedBlock& p : plan.blocks) {
        if (!block_has_lyric_words(chart.blocks[p.block])) continue;
        // The range is half open: a span of 8 bars from bar 4 holds bars 4 to 11, and bar 12
        // belongs to the next one.
        const auto holder = std::find_if(spans.begin(), spans.end(), [&](const NamedSpan& s) {
            return s.start_bar <= p.start_bar && p.start_bar < s.start_bar + s.bars;
        });
        // This must stop the test before the iterator is read, since end() points at no span.
        ASSERT_NE(holder, spans.end()) << spans_text(spans);
        EXPECT_EQ(holder->name, chart.blocks[p.block].kind) << "block " << p.block << ": " << spans_text(spans);
        // Only the start is excused for a chorus; its name was already checked above, which also
        // holds when two choruses share one span.
        if (holder->name != "Refrão") {
            EXPECT_EQ(holder->start_bar, p.start_bar) << spans_text(spans);
        }
    }
}

}  // namespace
}  // namespace tavrilen::library
