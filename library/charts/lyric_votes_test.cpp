#include "library/charts/lyric_votes.h"

#include <gtest/gtest.h>

#include <cmath>

#include "library/charts/testing/lyric_fixtures.h"

namespace tavrilen::library {
namespace {

using testing::bar_words_of;
using testing::voiced_of;

constexpr BlockKey A = 0;
constexpr BlockKey B = 1;
constexpr std::nullopt_t o = std::nullopt;

GroupWordSets sets_of(std::initializer_list<std::pair<BlockKey, std::vector<std::string>>> groups)
{
    GroupWordSets sets;
    for (const auto& [key, words] : groups)
        for (const std::string& w : words) sets[key].insert(w);
    return sets;
}

BarGuesses vote(const BarWords& words, const VoicedBars& voiced, const GroupWordSets& sets)
{
    std::vector<BlockKey> keys;
    for (const auto& [k, s] : sets) keys.push_back(k);
    return vote_bar_groups(words, voiced, sets, keys, word_spread(sets));
}

TEST(LyricVotes, WordWeightsFollowHowManyGroupsShareAWord)
{
    // Two groups: "senhor" in both weighs ln 2 = 0.69 (< 0.8, no guess alone); "gloria" in one
    // weighs ln 3 = 1.10; an unknown word adds 0.35 to the total only.
    const GroupWordSets sets = sets_of({{A, {"senhor", "gloria"}}, {B, {"senhor", "santo"}}});
    EXPECT_EQ(vote(bar_words_of({"senhor"}), voiced_of("x"), sets), BarGuesses{o});
    EXPECT_EQ(vote(bar_words_of({"gloria"}), voiced_of("x"), sets), BarGuesses{A});
    EXPECT_EQ(vote(bar_words_of({"senhor ruido"}), voiced_of("x"), sets), BarGuesses{A})
        << "0.69 + 0.35 reaches 0.8; the first of equal groups may win";
    // Unvoiced bars never guess, but their words still count for the neighbours (0.5 each).
    EXPECT_EQ(vote(bar_words_of({"gloria", "gloria", ""}), voiced_of(".x."), sets),
              (BarGuesses{o, A, o}));
    // The best share must reach a quarter: 1.10 against 10 fillers (4.60 in all) is 0.239,
    // against 9 fillers 0.259.
    EXPECT_EQ(vote(bar_words_of({"gloria a b c d e f g h i j"}), voiced_of("x"), sets), BarGuesses{o});
    EXPECT_EQ(vote(bar_words_of({"gloria a b c d e f g h i"}), voiced_of("x"), sets), BarGuesses{A});
}

TEST(LyricVotes, WindowTotalJustBelowTheFloorGivesNoGuess)
{
    // One group: every known word weighs ln 2 = 0.693; halved at the window's sides it is 0.347.
    // "amor" in the bar (0.693) and nothing around: below 0.8 even though all of it matched.
    const GroupWordSets sets = sets_of({{A, {"amor", "paz"}}});
    EXPECT_EQ(vote(bar_words_of({"", "amor", ""}), voiced_of("xxx"), sets), (BarGuesses{o, o, o}));
    EXPECT_EQ(vote(bar_words_of({"paz", "amor", ""}), voiced_of("xxx"), sets),
              (BarGuesses{A, A, o}));
}

TEST(LyricVotes, PrefixRuleNeedsFiveCharactersOnBothSides)
{
    struct Case {
        const char* heard;
        const char* group_word;
        bool guessed;
    } cases[] = {
        {"cantarei", "cantando", true},   // 0.7 x 1.10 / 1.10 share
        {"canto", "cantarei", true},
        {"cant", "cantando", false},      // four characters: no prefix rule
        {"cantarei", "cant", false},      // group word of four characters
        {"cançoes", "cançao", true},      // characters, not bytes
    };
    for (const Case& c : cases) {
        const GroupWordSets sets = sets_of({{A, {c.group_word}}, {B, {"outra"}}});
        // Two copies so that the total passes 0.8 even for an unknown word (2 x 0.35 + ... ).
        const BarWords words = bar_words_of({std::string(c.heard) + " " + c.heard + " " + c.heard});
        const BarGuesses g = vote(words, voiced_of("x"), sets);
        EXPECT_EQ(g[0].has_value(), c.guessed) << c.heard << " vs " << c.group_word;
    }
}

TEST(LyricVotes, CleanUpFillsShortGapsAndDropsLonelyGuesses)
{
    struct Case {
        BarGuesses in;
        BarGuesses out;
    } cases[] = {
        {{A, o, A}, {A, A, A}},
        {{A, o, o, A}, {A, A, A, A}},
        {{A, o, o, o, A}, {o, o, o, o, o}},  // the gap stays; both ends are then lonely
        {{A, A, o, o, o, A, A}, {A, A, o, o, o, A, A}},
        {{o, A, A, B, A, A}, {o, A, A, A, A, A}},
        {{A, B, B}, {o, B, B}},
        {{o, A, o}, {o, o, o}},
        {{o, o, A, A}, {o, o, A, A}},  // gaps at the start are never filled
        {{A, o, B}, {o, o, o}},
    };
    for (const Case& c : cases) {
        BarGuesses g = c.in;
        clean_guesses(g);
        EXPECT_EQ(g, c.out);
    }
}

TEST(LyricVotes, SpansJoinShortUnguessedRunsToTheSpanBefore)
{
    BarGuesses g;
    for (auto [key, bars] : std::initializer_list<std::pair<std::optional<BlockKey>, int>>{
             {o, 2}, {A, 6}, {o, 2}, {B, 5}, {o, 3}, {A, 1}, {o, 1}})
        g.insert(g.end(), static_cast<std::size_t>(bars), key);
    const std::vector<KeyedSpan> spans = spans_from_guesses(g);
    EXPECT_EQ(spans, (std::vector<KeyedSpan>{{0, 2, o}, {2, 8, A}, {10, 5, B}, {15, 3, o}, {18, 2, A}}));
    EXPECT_EQ(testing::keyed_cover_fault(spans, g.size()), "");
    EXPECT_TRUE(spans_from_guesses({}).empty());
}

}  // namespace
}  // namespace tavrilen::library
