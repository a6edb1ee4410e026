#include "library/charts/block_spans.h"

#include <gtest/gtest.h>

#include "library/charts/testing/lyric_fixtures.h"
#include "library/charts/testing/trace_capture.h"

namespace tavrilen::library {
namespace {

using testing::chart_of;
using testing::voiced_of;

/** A merged run in brief: its table, the bar and word index of its first and last matched
    word. Each becomes two heard words. */
struct RunSketch {
    std::uint64_t table, first_bar, first_pos, last_bar, last_pos;
};

struct Scene {
    Chart chart;
    std::vector<BlockWords> tables;
    BarWords bar_words;
    std::vector<HeardWord> heard;
    std::vector<LyricRun> runs;
    VoicedBars voiced;
    std::uint64_t n;

    Scene(Chart c, const std::vector<RunSketch>& sketches, std::uint64_t bars, VoicedBars v)
        : chart(std::move(c)), tables(chart_word_tables(chart)), bar_words(bars), voiced(std::move(v)), n(bars)
    {
        for (const RunSketch& s : sketches) {
            bar_words[s.first_bar].push_back(tables[s.table].words[s.first_pos]);
            bar_words[s.last_bar].push_back(tables[s.table].words[s.last_pos]);
        }
        heard = collect_heard_words(bar_words, n);
        std::size_t next = 0;
        for (const RunSketch& s : sketches) {
            runs.push_back({.block = s.table, .first_word = next, .last_word = next + 1, .first_pos = s.first_pos,
                            .last_pos = s.last_pos, .matched = 4, .merged = 0, .last_matched = next + 1,
                            .last_block = s.table});
            next += 2;
        }
    }
    [[nodiscard]] AlignInputs inputs() const { return {chart, tables, heard, runs, bar_words, voiced, n}; }
};

std::vector<std::uint64_t> starts_of(const BlockLayout& l)
{
    std::vector<std::uint64_t> out;
    for (const BlockSpan& s : l.spans) out.push_back(s.start_bar);
    return out;
}

// Two lines of two words per block; a run from line 0 to line 1 over 3 bars measures 2 bars a line.
Chart verse_chorus_chart()
{
    return chart_of({{"Verso", {"aa bb", "cc dd"}, 0}, {"Refrão", {"ee ff", "gg hh"}, 1}, {"Ponte", {"ii jj", "kk ll"}, 2},
                     {"Verso", {"aa bb", "cc dd"}, 0}, {"Refrão", {"ee ff", "gg hh"}, 1}});
}

TEST(BlockSpans, AnchorStartsBackFromTheWordAndSkipsUnvoicedBars)
{
    // Four lines; the run begins on the first word of line 2 (bar 10) and measures 2 bars a line.
    const Chart chart = chart_of({{"Verso", {"aa bb", "cc dd", "ee ff", "gg hh"}, 0}});
    struct Case {
        const char* what;
        std::string voiced;
        std::uint64_t start;
    };
    const Case cases[] = {
        {"all voiced: four bars before the word", std::string(20, 'x'), 6},
        {"unvoiced bars 6 and 7 are passed over", "xxxxxx.." + std::string(12, 'x'), 8},
        {"never past the word's bar", std::string(20, '.'), 10},
        {"bars past the voiced list stop the walk", "", 6},
    };
    for (const Case& c : cases) {
        const Scene s(chart, {{0, 10, 4, 13, 6}}, 20, voiced_of(c.voiced));
        const BlockLayout l = lay_block_spans(s.inputs());
        ASSERT_EQ(l.spans.size(), 1U) << c.what;
        EXPECT_EQ(l.spans[0].start_bar, c.start) << c.what;
        EXPECT_FLOAT_EQ(l.default_ratio, 2.0F);
    }
}

TEST(BlockSpans, AnchorsKeepFourBarsApart)
{
    // The tables after the last anchor follow while their bars are at least half voiced.
    const Scene s(verse_chorus_chart(), {{0, 0, 0, 1, 2}, {1, 3, 0, 6, 2}}, 24, voiced_of(std::string(20, 'x')));
    const BlockLayout l = lay_block_spans(s.inputs());
    EXPECT_EQ(starts_of(l), (std::vector<std::uint64_t>{0, 4, 8, 12, 16}));
    EXPECT_EQ(l.anchored, (std::vector<std::uint8_t>{1, 1, 0, 0, 0}));
    EXPECT_EQ(l.spans.back().end_bar, 20U);
}

TEST(BlockSpans, OddBoundaryMovesOntoTheFirstWordsBar)
{
    // The chorus run's first word shares bar 16 with the verse's last matched word, so its start
    // is bar 17; gaps 9 and 7 become 8 and 8. No table lies between the anchors.
    const Scene s(verse_chorus_chart(), {{0, 8, 0, 16, 2}, {1, 16, 0, 20, 2}, {2, 24, 0, 27, 2}}, 40,
                  voiced_of(std::string(40, 'x')));
    std::string text;
    BlockLayout l;
    testing::with_env("DEBUG_CHART", "", [&] {
        text = testing::with_stderr(testing::StderrSink::file, [&] { l = lay_block_spans(s.inputs()); });
    });
    EXPECT_EQ(starts_of(l), (std::vector<std::uint64_t>{8, 16, 24, 28, 36}));
    EXPECT_EQ(l.anchored, (std::vector<std::uint8_t>{1, 1, 1, 0, 0}));
    EXPECT_LE(l.spans[0].end_bar, 16U);
    EXPECT_NE(text.find("    compassos pares: a parte 1 comeca no compasso da primeira palavra, 16, nao em 17\n"),
              std::string::npos)
        << text;
}

TEST(BlockSpans, VoiceCaughtOnlyTheSecondHalfOfABlockWrittenTwice)
{
    const Chart chart = chart_of({{"Verso", {"aa bb", "cc dd"}, 0},
                                  {"Refrão", {"santo deus", "digno senhor", "santo deus", "digno senhor"}, 1}});
    // The verse span ends at bar 4; the chorus words are heard from bar 8, bars 4 to 7 voiced
    // without words.
    const Scene s(chart, {{0, 0, 0, 3, 2}, {1, 8, 0, 11, 2}}, 24, voiced_of(std::string(24, 'x')));
    std::string text;
    BlockLayout l;
    testing::with_env("DEBUG_CHART", "", [&] {
        text = testing::with_stderr(testing::StderrSink::file, [&] { l = lay_block_spans(s.inputs()); });
    });
    ASSERT_EQ(l.spans.size(), 2U);
    EXPECT_EQ(l.spans[0].end_bar, 4U);
    EXPECT_EQ(l.spans[1].start_bar, 4U);
    EXPECT_EQ(l.spans[1].end_bar, 12U) << "4 lines at 2 bars";
    EXPECT_NE(text.find("    a voz pegou a segunda metade: a parte 1 comeca em 4, nao em 8\n"), std::string::npos) << text;

    const Scene unvoiced(chart, {{0, 0, 0, 3, 2}, {1, 8, 0, 11, 2}}, 24, voiced_of("xxxx....x" + std::string(15, 'x')));
    EXPECT_EQ(lay_block_spans(unvoiced.inputs()).spans[1].start_bar, 8U) << "a silent first half keeps the start";
}

TEST(BlockSpans, KnownLengthAndUnheardBlocks)
{
    // Verso 0, Refrão 8, Verso 16, Refrão heard from 28: nothing heard in bars 24 to 27, and the
    // first verse was followed 8 bars later, so the chorus starts at 24.
    const Scene s(verse_chorus_chart(), {{0, 0, 0, 3, 2}, {1, 8, 0, 11, 2}, {3, 16, 0, 19, 2}, {4, 28, 0, 31, 2}}, 40,
                  voiced_of(std::string(40, 'x')));
    const BlockLayout l = lay_block_spans(s.inputs());
    // The bridge (table 2) was not heard: it gets the bars between the chorus and the verse.
    EXPECT_EQ(starts_of(l), (std::vector<std::uint64_t>{0, 8, 12, 16, 24}));
    EXPECT_EQ(l.anchored, (std::vector<std::uint8_t>{1, 1, 0, 1, 1}));
    EXPECT_EQ(l.spans[2].block, 2U);
    EXPECT_EQ(l.first_word_starts, (std::vector<std::uint64_t>{0, 8, 16, 28}));
}

}  // namespace
}  // namespace tavrilen::library
