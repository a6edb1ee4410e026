#include "library/charts/block_order.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "library/charts/testing/lyric_fixtures.h"
#include "library/charts/testing/song_generator.h"
#include "library/charts/testing/trace_capture.h"

namespace tavrilen::library {
namespace {

using testing::chart_of;
using testing::spans_text;
using Spans = std::vector<NamedSpan>;

bool sung(const ChartBlock& block)
{
    return std::any_of(block.lines.begin(), block.lines.end(),
                       [](const ChartLine& l) { return !chart_text_words(l.lyrics).empty(); });
}

TEST(BlockOrder, GeneratedSongsGetTheirPlannedBlocksInOrder)
{
    struct Case {
        std::size_t blocks;
        std::uint64_t bars_per_line;
        std::uint64_t seed;
        std::uint32_t missed;
    } cases[] = {{8, 2, 1, 0}, {8, 1, 2, 0}, {12, 2, 3, 50}, {16, 2, 4, 100}, {8, 4, 5, 0}, {12, 3, 6, 50}};
    for (const Case& c : cases) {
        Chart chart = parse_chart(testing::synthetic_chart_text({.blocks = c.blocks, .seed = c.seed}));
        testing::SongPlan plan =
            testing::plan_in_chart_order(chart, {.first_bar = 4, .bars_per_line = c.bars_per_line, .seed = c.seed});
        plan.missed_per_mille = c.missed;
        // The chart writes how long its blocks without lyrics are (the intro from the song's
        // start), as a band's chart would.
        for (const testing::PlannedBlock& p : plan.blocks)
            if (!sung(chart.blocks[p.block]))
                chart.blocks[p.block].bars = static_cast<std::uint32_t>(
                    testing::planned_block_bars(chart, p) + (&p == &plan.blocks.front() ? p.start_bar : 0));
        const testing::SyntheticSong song = testing::generate_song(chart, plan);
        const auto spans = place_blocks_in_order(chart.blocks, song.words, song.voiced, plan.n);
        const std::string where = fmt::format("{} blocks, {} bars per line, seed {}", c.blocks, c.bars_per_line, c.seed);
        ASSERT_TRUE(spans) << where;
        EXPECT_EQ(testing::named_spans_fault(*spans, plan.n), "") << where << ": " << spans_text(*spans);
        // Every sung block starts a span of its kind, in the planned order.
        std::size_t from = 0;
        for (const testing::PlannedBlock& p : plan.blocks) {
            const ChartBlock& block = chart.blocks[p.block];
            if (!sung(block)) continue;
            const auto it = std::find_if(spans->begin() + static_cast<std::ptrdiff_t>(from), spans->end(),
                                         [&](const NamedSpan& s) { return s.start_bar == p.start_bar; });
            ASSERT_NE(it, spans->end()) << where << ": " << block.name << " at " << p.start_bar << " in "
                                        << spans_text(*spans);
            EXPECT_EQ(it->name, block.kind) << where << ": " << block.name;
            from = static_cast<std::size_t>(it - spans->begin()) + 1;
        }
    }
}

}  // namespace
}  // namespace tavrilen::library
