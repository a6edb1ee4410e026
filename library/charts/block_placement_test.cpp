/*
 * Tests the steps from a block path to keyed runs of bars, first each alone and then together.
 * Laid prepares a chart's profiles and bar counts so that hand-written placements can go straight
 * to spans_of_block_path and path_meets_voice, without any search. The later tests call
 * place_chart_blocks itself: on charts or songs too small to place, on generated songs with a
 * known plan, and on a small song whose trace output is compared word for word.
 */
#include "library/charts/block_placement.h"

#include <gtest/gtest.h>

#include "library/charts/testing/lyric_fixtures.h"
#include "library/charts/testing/song_generator.h"
#include "library/charts/testing/trace_capture.h"

namespace tavrilen::library {
namespace {

using testing::bar_words_of;
using testing::chart_of;
using testing::voiced_of;

constexpr std::nullopt_t o = std::nullopt;

struct Laid {
    Chart chart;
    std::vector<BlockProfile> profiles;
    LineBars bars;
    // The members depend on each other in declaration order: profiles reads chart and bars reads
    // profiles, so reordering the fields would read one before it is built.
    explicit Laid(Chart c) : chart(std::move(c)), profiles(profile_chart_blocks(chart.blocks)), bars(line_bar_counts(profiles)) {}
    std::vector<KeyedSpan> spans(std::vector<BlockPlacement> placements, std::uint64_t n) const
    {
        // The score is a dummy, as cutting a path into runs reads the placements alone.
        return spans_of_block_path({0.0F, std::move(placements)}, profiles, bars, chart.blocks, n);
    }
};

TEST(BlockPlacement, SpansOfAPath)
{
    // Lines are sung at one bar per line (index 0); "G D" lines are chords only.
    const Laid laid(chart_of({
        {"Verso", {"alpha beta gama", "delta epsilon zeta"}, 5},
        {"Refrão", {"santo santo santo", "outra linha aqui", "mais uma linha", "ainda outra vez",
                    "santo santo santo", "fim do refrao"}, 6},
        {"Ponte", {"", "", "santo eterno rei", "rei eterno"}, 7, {"G D", "G D", "", ""}},
        {"Tag", {"", "santo eterno rei"}, 8, {"G D", ""}},
        {"Intro", {}, 9, {"G D Em C"}},
        {"Ponte", {"santo eterno rei", "santo eterno rei"}, 10},
    }));
    // No sung line here has chords, so the average falls back to two chords per line length: a "G
    // D" line takes one bar at index 0 and "G D Em C" takes two. In the two-bar gap case, the
    // second block sits at bar 4 but its run starts at bar 2 and is 4 long. Each piece of a cut
    // block carries the same key, so neighbouring runs can have equal keys and must not be merged.
    struct Case {
        const char* what;
        std::vector<BlockPlacement> path;
        std::uint64_t n;
        std::vector<KeyedSpan> want;
    } cases[] = {
        {"gap at the start is its own span", {{0, 0, 3}}, 5, {{0, 3, o}, {3, 2, 5}}},
        {"even a one-bar start gap", {{0, 0, 1}}, 3, {{0, 1, o}, {1, 2, 5}}},
        {"two-bar gap joins the next block", {{0, 0, 0}, {0, 0, 4}}, 6, {{0, 2, 5}, {2, 4, 5}}},
        {"three-bar gap stays", {{0, 0, 0}, {0, 0, 5}}, 9, {{0, 2, 5}, {2, 3, o}, {5, 2, 5}, {7, 2, o}}},
        {"first line returns at index 4", {{1, 0, 0}}, 6, {{0, 4, 6}, {4, 2, 6}}},
        {"two chord-only lines, then the first sung line", {{2, 0, 0}}, 4, {{0, 2, 7}, {2, 2, 7}}},
        {"one chord-only line is never a cut", {{3, 0, 0}}, 2, {{0, 2, 8}}},
        {"blocks without lyrics have no key", {{4, 0, 0}}, 4, {{0, 2, o}, {2, 2, o}}},
        {"a return right after is no cut", {{5, 0, 0}}, 2, {{0, 2, 10}}},
    };
    for (const Case& c : cases) {
        const auto spans = laid.spans(c.path, c.n);
        EXPECT_EQ(spans, c.want) << c.what;
        EXPECT_EQ(testing::keyed_cover_fault(spans, c.n), "") << c.what;
    }
}

TEST(BlockPlacement, VoiceCheckNeedsSixOfTenSungLines)
{
    // Ten sung lines of two bars; a line with one voiced bar of two counts as voiced.
    const Laid ten(chart_of({{"Verso", {"aaa bbb", "ccc ddd", "eee fff", "ggg hhh", "iii jjj", "kkk lll",
                                        "mmm nnn", "ooo ppp", "qqq rrr", "sss ttt"}, 0}}));
    // Length index 1 gives each line two bars, 20 in all, while the patterns below are shorter;
    // lines past their end must count as silent for five voiced lines to fail and six to pass.
    const BlockPath path{0.0F, {{0, 1, 0}}};
    EXPECT_FALSE(path_meets_voice(path, ten.profiles, ten.bars, voiced_of("x.x.x.x.x.")));
    EXPECT_TRUE(path_meets_voice(path, ten.profiles, ten.bars, voiced_of("x.x.x.x.x.x.")));
    // Three bars per line: one voiced bar of three is not enough.
    const Laid two(chart_of({{"Verso", {"aaa bbb", "ccc ddd"}, 0}}));
    EXPECT_FALSE(path_meets_voice({0.0F, {{0, 2, 0}}}, two.profiles, two.bars, voiced_of("x..x..")));
    // Two voiced bars of three are enough, as 2 * 2 >= 3, and both lines pass.
    EXPECT_TRUE(path_meets_voice({0.0F, {{0, 2, 0}}}, two.profiles, two.bars, voiced_of("xx.xx.")));
}

TEST(BlockPlacement, ChartsWithFewerThanTwoSungLinesGiveNothing)
{
    const BarWords words = bar_words_of({"santo", "santo", "santo", "santo"});
    // The heard words match and every bar is voiced, so the single sung line is what stops the
    // placement here.
    EXPECT_FALSE(place_chart_blocks(chart_of({{"Verso", {"santo senhor"}, 0}}).blocks, words, VoicedBars(4, true), 4));
    EXPECT_FALSE(place_chart_blocks(chart_of({{"Intro", {}, 0, {"G D"}}}).blocks, words, VoicedBars(4, true), 4));
    EXPECT_FALSE(place_chart_blocks({}, words, VoicedBars(4, true), 4));
    // Two sung lines but a song too short for any placement.
    EXPECT_FALSE(place_chart_blocks(chart_of({{"Verso", {"santo senhor", "rei eterno"}, 0}}).blocks,
                                    bar_words_of({"santo"}), voiced_of("x"), 1));
}

TEST(BlockPlacement, GeneratedSongsGetTheirPlannedBlocks)
{
    // The search starts at two bars per line, so plans with one and four bars make it move to
    // another length, down to index 0 and up to index 3.
    for (const std::uint64_t bars_per_line : {1U, 2U, 4U}) {
        const Chart chart = parse_chart(testing::synthetic_chart_text({.blocks = 6, .lines_per_block = 4}));
        const testing::SongPlan plan =
            testing::plan_in_chart_order(chart, {.first_bar = 6, .bars_per_line = bars_per_line});
        const testing::SyntheticSong song = testing::generate_song(chart, plan);
        const auto spans = place_chart_blocks(chart.blocks, song.vote_words, song.voiced, plan.n);
        ASSERT_TRUE(spans) << bars_per_line;
        EXPECT_EQ(testing::keyed_cover_fault(*spans, plan.n), "");
        // Every sung planned block starts a span of its group.
        for (const testing::PlannedBlock& p : plan.blocks) {
            const ChartBlock& block = chart.blocks[p.block];
            if (std::all_of(block.lines.begin(), block.lines.end(), [](const ChartLine& l) { return l.lyrics.empty(); }))
                continue;  // chords only: where it lands is not heard
            // Start and group must both match, but the length is left open: a block may be cut
            // again inside, and its run may end before the block does.
            const bool found = std::any_of(spans->begin(), spans->end(), [&](const KeyedSpan& s) {
                return s.start_bar == p.start_bar && s.key == block.group;
            });
            EXPECT_TRUE(found) << block.name << " at " << p.start_bar << ", " << bars_per_line << " bars per line";
        }
    }
}

TEST(BlockPlacement, TracesEveryPlacementAndSurvivesABrokenStandardError)
{
    Chart chart = chart_of({{"Verso", {"aurora brilha serena", "caminho longo adiante"}, 0},
                            {"Refrão", {"santo poderoso eterno", "digno louvado sempre"}, 1}});
    // The name now differs from the kind, which shows that the trace prints the name while the
    // kind stays "Refrão".
    chart.blocks[1].name = "Refrão 2";
    BarWords words(24);
    VoicedBars voiced(24, false);
    // Puts all words of a line in its first bar and marks that bar and the next as voiced, which
    // fits lines of two bars. The bar after the given one must exist.
    const auto sing = [&](std::uint64_t bar, std::initializer_list<const char*> ws) {
        for (const char* w : ws) words[bar].emplace_back(w);
        voiced[bar] = voiced[bar + 1] = true;
    };
    sing(0, {"aurora", "brilha", "serena"});
    sing(2, {"caminho", "longo", "adiante"});
    sing(16, {"santo", "poderoso", "eterno"});
    sing(18, {"digno", "louvado", "sempre"});
    std::optional<std::vector<KeyedSpan>> spans;
    std::string text;
    testing::with_env("DEBUG_CHART", "", [&] {
        text = testing::with_stderr(testing::StderrSink::file, [&] { spans = place_chart_blocks(chart.blocks, words, voiced, 24); });
    });
    // Bars and lengths are printed counting from one: start bar 16 appears as 17, and length index
    // 1 as lines of 2.
    EXPECT_EQ(text, "  Verso no compasso 1 com linhas de 2\n  Refrão 2 no compasso 17 com linhas de 2\n");
    ASSERT_TRUE(spans);
    // The 12 silent bars between the blocks are within the path's 16-bar limit, so both blocks
    // stay in one path, yet they are more than two bars and so keep a run without a key. Bars 20
    // to 23 form the tail.
    EXPECT_EQ(*spans, (std::vector<KeyedSpan>{{0, 4, 0}, {4, 12, o}, {16, 4, 1}, {20, 4, o}}));

    std::optional<std::vector<KeyedSpan>> again;
    testing::with_env("DEBUG_CHART", "1", [&] {
        (void)testing::with_stderr(testing::StderrSink::broken_pipe, [&] { again = place_chart_blocks(chart.blocks, words, voiced, 24); });
    });
    // Failing to write the trace must not change the runs.
    EXPECT_EQ(again, spans);
}

}  // namespace
}  // namespace tavrilen::library
