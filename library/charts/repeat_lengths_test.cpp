/*
 * Runs equalize_repeat_lengths on hand-laid spans over one chart of four different blocks and
 * compares starts, ends and the trace, then checks the two helper functions directly. A span's
 * number in `tables` picks its block, so equal numbers make repeats.
 */
#include "library/charts/repeat_lengths.h"

#include <gtest/gtest.h>

#include "library/charts/testing/lyric_fixtures.h"
#include "library/charts/testing/trace_capture.h"

namespace tavrilen::library {
namespace {

using testing::chart_of;

// Tables 0..3: keys A (0), B (1), C (2), D (3), one line each.
const Chart kChart =
    chart_of({{"Verso", {"a"}, 0}, {"Refrão", {"b"}, 1}, {"Ponte", {"c"}, 2}, {"Final", {"d"}, 3}});

// Each span ends where the next starts; the last gets 8 bars, a length the evening never reads.
std::vector<BlockSpan> spans_of(const std::vector<std::uint64_t>& starts, const std::vector<std::uint64_t>& tables)
{
    std::vector<BlockSpan> out;
    for (std::size_t i = 0; i < starts.size(); ++i)
        out.push_back({starts[i], tables[i], i + 1 < starts.size() ? starts[i + 1] : starts[i] + 8});
    return out;
}

std::vector<std::uint64_t> starts_of(const std::vector<BlockSpan>& spans)
{
    std::vector<std::uint64_t> out;
    for (const BlockSpan& s : spans) out.push_back(s.start_bar);
    return out;
}

TEST(RepeatLengths, OneStartMovesToEvenTheRepeats)
{
    const auto tables = chart_word_tables(kChart);
    // Lengths 8 7 9 8 for A B A B have a mismatch of 4; moving 15 to 16 makes all four 8.
    auto spans = spans_of({0, 8, 15, 24, 32}, {0, 1, 0, 1, 2});
    spans[1].end_bar = 15;
    std::string text;
    testing::with_env("DEBUG_CHART", "1", [&] {
        text = testing::with_stderr(testing::StderrSink::file,
                                    [&] { equalize_repeat_lengths(spans, spans.size(), kChart.blocks, tables); });
    });
    // Starts 0, 7, 16, 23, 32 would score 0 as well, with lengths 7 9 7 9, but they move three
    // starts; this result moves one and wins the tie.
    EXPECT_EQ(starts_of(spans), (std::vector<std::uint64_t>{0, 8, 16, 24, 32}));
    EXPECT_EQ(spans[1].end_bar, 15U) << "a start that moves forward leaves the end before it";
    EXPECT_EQ(text, "    mesmo bloco, mesmo tamanho: comecos [0, 8, 15, 24, 32] -> [0, 8, 16, 24, 32]\n");
}

TEST(RepeatLengths, AStartMovingBackCutsTheSpanBefore)
{
    const auto tables = chart_word_tables(kChart);
    auto spans = spans_of({0, 8, 17, 24, 32}, {0, 1, 0, 1, 2});  // lengths 8 9 7 8
    equalize_repeat_lengths(spans, spans.size(), kChart.blocks, tables);
    EXPECT_EQ(starts_of(spans), (std::vector<std::uint64_t>{0, 8, 16, 24, 32}));
    // The end was 17, the old start of the next span, and must follow it back or the two would
    // overlap.
    EXPECT_EQ(spans[1].end_bar, 16U);
}

TEST(RepeatLengths, LeftAlone)
{
    const auto tables = chart_word_tables(kChart);
    struct Case {
        const char* what;
        std::vector<std::uint64_t> starts;
        std::vector<std::uint64_t> tables;
    };
    std::vector<std::uint64_t> many_starts, many_tables;  // eleven movable starts, uneven repeats
    // Thirteen spans of two alternating keys leave starts 1 to 11 movable, one more than the ten
    // allowed.
    for (std::uint64_t i = 0; i < 13; ++i) {
        many_starts.push_back(i * 8 + (i % 3));
        many_tables.push_back(i % 2);
    }
    // In the second row A is repeated with lengths 7 and 8, but each A stands beside unrepeated
    // spans, so no start lies between two repeats and the difference stays.
    const Case cases[] = {
        {"two spans", {0, 9}, {0, 0}},
        {"no two neighbouring repeated spans", {0, 7, 16, 24, 33}, {0, 1, 0, 2, 3}},
        {"eleven movable starts", many_starts, many_tables},
        {"already even", {0, 8, 16, 24, 32}, {0, 1, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        auto spans = spans_of(c.starts, c.tables);
        const auto before = spans;
        equalize_repeat_lengths(spans, spans.size(), kChart.blocks, tables);
        EXPECT_EQ(spans, before) << c.what;
    }
}

TEST(RepeatLengths, MismatchAndTwins)
{
    const std::vector<ContentKey> keys{{0, 1}, {1, 1}, {0, 1}, {1, 1}, {2, 1}};
    const std::vector<bool> repeated{true, true, true, true, false};
    // Each of the four repeated spans is one bar off its partner; the fifth only closes the
    // fourth.
    EXPECT_EQ(repeat_length_mismatch(repeated, keys, {0, 8, 15, 24, 32}), 4);
    EXPECT_TRUE(has_same_length_twin(1, keys, {0, 8, 16, 24, 32}));
    // Span 1 is 7 bars here and the other span with its key is 8.
    EXPECT_FALSE(has_same_length_twin(1, keys, {0, 8, 15, 24, 32}));

    // Lengths 8 8 | 9 7 before an unrepeated span: only the start between the uneven repeats moves.
    const auto tables = chart_word_tables(kChart);
    auto spans = spans_of({0, 8, 16, 25, 32, 40}, {0, 0, 1, 1, 2, 3});
    equalize_repeat_lengths(spans, spans.size(), kChart.blocks, tables);
    EXPECT_EQ(starts_of(spans), (std::vector<std::uint64_t>{0, 8, 16, 24, 32, 40}));
}

}  // namespace
}  // namespace tavrilen::library
