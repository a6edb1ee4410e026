/*
 * Checks the block path search on small score tables filled by hand, then on one generated song. A
 * Table builds one profile per block, gives every placement two bars and leaves all scores at
 * negative infinity, so a test sets the few cells it wants through at and calls path. With so few
 * finite cells the expected score can be worked out by hand. The last test runs the whole chain
 * instead, from chart text through profiles, bar counts and scores to the path.
 */
#include "library/charts/block_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/charts/testing/lyric_fixtures.h"
#include "library/charts/testing/song_generator.h"

namespace tavrilen::library {
namespace {

using testing::chart_of;
using testing::voiced_of;

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

/** Blocks of one sung line each, two bars long at every line length; every score negative
    infinity until set (line length index 0 only). */
struct Table {
    Chart chart;
    std::vector<BlockProfile> profiles;
    LineBars bars;
    PlacementScores scores;
    std::uint64_t n;

    Table(std::initializer_list<std::string_view> kinds, std::uint64_t bars_count) : n(bars_count)
    {
        BlockKey g = 0;
        for (std::string_view kind : kinds) {
            ChartBlock b;
            b.name = b.kind = std::string(kind);
            b.group = g++;
            // Both words are longer than two characters, so the line counts as sung; without a
            // kept line the block would get no profile, and profile and block numbers would drift
            // apart.
            b.lines.push_back({"", "palavra cantada"});
            chart.blocks.push_back(std::move(b));
        }
        profiles = profile_chart_blocks(chart.blocks);
        bars.lines.assign(profiles.size(), {});
        // Must agree with the per-line counts set next: a placement at bar s takes bars s and s +
        // 1 at every length.
        bars.total.assign(profiles.size(), {2, 2, 2, 2});
        for (auto& per_k : bars.lines) per_k.fill({2});
        scores = PlacementScores(profiles.size(), n);
    }
    Table& at(std::size_t p, std::uint64_t s, float v)
    {
        scores.at(p, 0, s) = v;
        return *this;
    }
    std::optional<BlockPath> path(const VoicedBars& voiced) const
    {
        return best_block_path(scores, profiles, bars, voiced, chart.blocks, n);
    }
};

std::vector<std::pair<std::uint64_t, std::uint64_t>> where(const BlockPath& path)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const BlockPlacement& p : path.placements) out.emplace_back(p.profile, p.start_bar);
    return out;
}

TEST(BlockPath, GapCostsDependOnQuietBars)
{
    // Verso at 0 (bars 0-1) then Refrão after a gap of g bars; the next block earns 1.
    struct Case {
        const char* voiced;  // bars 0-1, the gap, the Refrão's two bars
        float cost;          // NaN: the path cannot hold both
    } cases[] = {
        {"xx" "x" "xx", 4.2F},
        {"xx" "." "xx", 4.2F},
        {"xx" "...." "xx", 0.5F + 0.05F * 4},
        {"xx" "x..." "xx", 0.5F + 0.05F * 4},
        {"xx" "xx.." "xx", 4.0F + 0.2F * 4},
        {"xx" "................" "xx", 0.5F + 0.05F * 16},
        {"xx" "................." "xx", std::nanf("")},
    };
    // The quiet share picks the rate: "x..." is quiet in 3 of 4 bars and costs 0.5 + 0.2 = 0.7,
    // while "xx.." is quiet in 2 of 4 and costs 4 + 0.8 = 4.8.
    for (const Case& c : cases) {
        const VoicedBars voiced = voiced_of(c.voiced);
        const std::uint64_t n = voiced.size();
        Table t({"Verso", "Refrão"}, n);
        t.at(0, 0, 10.0F).at(1, n - 2, 10.0F);
        const auto path = t.path(voiced);
        ASSERT_TRUE(path);
        // A gap of 17 bars is one over the limit, so one block has to go; the check does not say
        // which.
        if (std::isnan(c.cost)) {
            EXPECT_EQ(path->placements.size(), 1U) << c.voiced;
        } else {
            EXPECT_EQ(where(*path), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {1, n - 2}}));
            EXPECT_FLOAT_EQ(path->score, 10.0F + ((10.0F + 1.0F) - c.cost)) << c.voiced;
        }
    }
}

TEST(BlockPath, StartsAndTailsPayForVoicedBars)
{
    // Only the Refrão (profile 1) fits: starting there costs 2 as the Verso is sung, and 0.3 per
    // voiced bar before it and after it.
    Table t({"Verso", "Refrão"}, 8);
    // The block covers bars 3 and 4. Bars 0 and 2 are voiced before it and bars 5 and 6 after it,
    // so each side costs 0.6 and the score is 5 - 2 - 0.6 - 0.6 = 1.8.
    t.at(1, 3, 5.0F);
    const auto path = t.path(voiced_of("x.x..xx."));
    ASSERT_TRUE(path);
    EXPECT_EQ(where(*path), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 3}}));
    EXPECT_FLOAT_EQ(path->score, ((5.0F - 2.0F) - 0.6F) - 0.6F);

    Table third({"Verso", "Refrão", "Ponte"}, 8);
    third.at(2, 0, 5.0F);
    EXPECT_FALSE(third.path(VoicedBars(8, true))) << "only the first two blocks start a path";
}

TEST(BlockPath, OrderRulesBetweenBlocks)
{
    using Places = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    // Verso, Refrão, Ponte back to back, then a return at bar 6 to profile 0 or 1.
    struct Case {
        std::size_t back_to;
        std::string_view kind_of_1;
        Places want;
        float score;
    } cases[] = {
        {1, "Refrão", {{0, 0}, {1, 2}, {2, 4}, {1, 6}}, 4 * 3.0F + 1 + 1 - 2.5F},
        {1, "Verso", {{0, 0}, {1, 2}, {2, 4}}, 3 * 3.0F + 1 + 1},
        {0, "Refrão", {{0, 0}, {1, 2}, {2, 4}}, 3 * 3.0F + 1 + 1},
        {2, "Refrão", {{0, 0}, {1, 2}, {2, 4}, {2, 6}}, 4 * 3.0F + 1 + 1 - 2},
    };
    // Going back to the Refrão gains 3 - 2.5 = 0.5 and lifts the path from 11 to 11.5; repeating
    // the Ponte gains 3 - 2 = 1. A Verso cannot be gone back to, so those paths stop at 11. All
    // bars are silent, which keeps tail costs out of the sums.
    for (const Case& c : cases) {
        Table t({"Verso", c.kind_of_1, "Ponte"}, 8);
        t.at(0, 0, 3.0F).at(1, 2, 3.0F).at(2, 4, 3.0F).at(c.back_to, 6, 3.0F);
        const auto path = t.path(VoicedBars(8, false));
        ASSERT_TRUE(path);
        EXPECT_EQ(where(*path), c.want) << c.back_to << " " << c.kind_of_1;
        EXPECT_FLOAT_EQ(path->score, c.score);
    }
    Table skip({"Verso", "Refrão", "Ponte"}, 8);
    // The Ponte's 9 would beat the Verso's 3, but it can neither follow the Verso directly nor
    // start a path as the third profile.
    skip.at(0, 0, 3.0F).at(2, 2, 9.0F);
    EXPECT_EQ(where(*skip.path(VoicedBars(8, false))), (Places{{0, 0}})) << "no block is skipped";

    Table none({"Verso"}, 8);
    EXPECT_FALSE(none.path(VoicedBars(8, true)));
}

TEST(BlockPath, RestrictionKeepsOnlyTheChosenRowOfAKind)
{
    Table t({"Verso", "Refrão", "Verso"}, 4);
    for (std::size_t p = 0; p < 3; ++p)
        for (std::size_t k = 0; k < 4; ++k) t.scores.at(p, k, 0) = 1.0F;
    // Both Verso blocks share the kind and lose rows 0, 1 and 3; the Refrão is absent from the
    // choice and keeps all four.
    const PlacementScores r = restrict_line_lengths(t.scores, {{"Verso", 2}}, t.profiles, t.chart.blocks);
    for (std::size_t p = 0; p < 3; ++p)
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_EQ(r.at(p, k, 0), p == 1 || k == 2 ? 1.0F : kNegInf) << p << " " << k;
    EXPECT_EQ(t.scores.at(0, 0, 0), 1.0F) << "the input stays as it was";
}

TEST(BlockPath, FindsTheSungPlanOfAGeneratedSong)
{
    const Chart chart = parse_chart(testing::synthetic_chart_text({.blocks = 6, .lines_per_block = 4}));
    testing::SongPlan plan = testing::plan_in_chart_order(chart, {.first_bar = 6, .bars_per_line = 2});
    const testing::SyntheticSong song = testing::generate_song(chart, plan);
    const auto profiles = profile_chart_blocks(chart.blocks);
    const LineBars lb = line_bar_counts(profiles);
    const PlacementScores scores = placement_scores(profiles, lb, song.vote_words, song.voiced, plan.n);
    const auto path = best_block_path(scores, profiles, lb, song.voiced, chart.blocks, plan.n);
    ASSERT_TRUE(path);
    for (const testing::PlannedBlock& want : plan.blocks) {
        // A planned block without a sung line has no words to fix its position, so it is not
        // checked.
        bool sung = false;
        for (const BlockProfile& p : profiles)
            if (p.block == want.block) sung = p.is_sung();
        if (!sung) continue;
        bool found = false;
        // Each placement of the block must match the plan, so a stray repeat fails too; length
        // index 1 is the plan's two bars per line.
        for (const BlockPlacement& got : path->placements)
            if (profiles[got.profile].block == want.block) {
                found = true;
                EXPECT_EQ(got.start_bar, want.start_bar) << chart.blocks[want.block].name;
                EXPECT_EQ(got.length, 1U);
            }
        EXPECT_TRUE(found) << chart.blocks[want.block].name;
    }
}

}  // namespace
}  // namespace tavrilen::library
