#include "library/charts/content_groups.h"

#include <gtest/gtest.h>

#include <random>

#include "library/charts/testing/content_groups_by_rule.h"

namespace tavrilen::library {
namespace {

using testing::content_groups_by_rule;

std::vector<BlockKey> groups_of(const std::vector<FoldedLines>& blocks)
{
    std::uint32_t lines = 0;
    for (const FoldedLines& b : blocks) {
        for (std::uint32_t id : b) lines = std::max(lines, id + 1);
    }
    return content_groups(blocks, lines);
}

struct GroupCase {
    const char* name;
    std::vector<FoldedLines> blocks;
    std::vector<BlockKey> groups;
    friend void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }
};

class ContentGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(ContentGroups, FollowTheRule)
{
    const GroupCase& c = GetParam();
    EXPECT_EQ(content_groups_by_rule(c.blocks), c.groups);
    EXPECT_EQ(groups_of(c.blocks), c.groups);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ContentGroups,
    ::testing::Values(
        // 7 of 10 lines join, 6 of 10 do not.
        GroupCase{"sevenOfTen", {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 10, 11, 12}}, {0, 0}},
        GroupCase{"sixOfTen", {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 10, 11, 12, 13}}, {0, 1}},
        // The last block agrees only with the second, a later member of group 0 than its first.
        GroupCase{"laterMember",
                  {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 20}},
                  {0, 0, 0}},
        // A block without lyrics always opens a group; the same stanza again joins the first.
        GroupCase{"noLyricsAndRepeats", {{0, 1}, {}, {0, 1}, {1, 0}, {}}, {0, 1, 0, 0, 2}},
        // m counts the block's own repeats: three times a line the other holds once agrees.
        GroupCase{"repeatsCountInTheBlock", {{0, 1, 2, 3}, {0, 0, 0, 9}}, {0, 0}},
        GroupCase{"repeatsInTheOtherDoNot", {{0, 0, 0, 9}, {0, 1, 2, 3}}, {0, 1}},
        // The last block agrees with both earlier ones: the first in chart order wins.
        GroupCase{"firstBlockWins", {{0, 1, 3}, {0, 1, 2}, {0, 1, 2, 3}}, {0, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContentGroups, AgreeWithTheRuleOnRandomCharts)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 3000; ++round) {
        const auto pool = static_cast<std::uint32_t>(2 + rng() % 10);
        const std::size_t count = 1 + rng() % 40;
        std::vector<FoldedLines> blocks;
        for (std::size_t i = 0; i < count; ++i) {
            if (!blocks.empty() && rng() % 5 == 0) {  // a stanza sung again, its lines shuffled
                FoldedLines again = blocks[rng() % blocks.size()];
                std::shuffle(again.begin(), again.end(), rng);
                blocks.push_back(std::move(again));
                continue;
            }
            FoldedLines b(rng() % 13);
            const std::uint32_t narrow = 1 + static_cast<std::uint32_t>(rng() % pool);
            for (std::uint32_t& id : b) id = static_cast<std::uint32_t>(rng() % narrow);
            blocks.push_back(std::move(b));
        }
        ASSERT_EQ(groups_of(blocks), content_groups_by_rule(blocks)) << "round " << round;
    }
}

}  // namespace
}  // namespace tavrilen::library
