/*
 * Checks lyric matching from the word set of one line up to the alignment of a phrase, on made-up
 * heard words given as one string per bar. Expected sets come from set_of, which takes entries
 * literally and so does not lean on the code being tested, while line_set runs a lyric through
 * next_line_words. The larger tests walk tables of cases and print the case on failure. A
 * BarContext only refers to its words, so these stay in a named variable or table row while it is
 * used.
 */
#include "library/charts/lyric_lines.h"

#include <gtest/gtest.h>

#include "library/charts/testing/lyric_fixtures.h"

namespace tavrilen::library {
namespace {

using testing::bar_words_of;

LineWordSet set_of(std::initializer_list<const char*> entries)
{
    LineWordSet s;
    for (const char* e : entries) s.entries.insert(e);
    return s;
}

// An empty set stands for a line that yields none. The cursor only views the local vector, so the
// set is handed back as a copy.
LineWordSet line_set(const char* lyrics)
{
    const std::vector<ChartLine> lines{{"", lyrics}};
    LineCursor cursor{lines};
    auto r = next_line_words(cursor);
    return r ? r->first : LineWordSet{};
}

// Copies the strings behind the pointers, so that tests compare texts and not addresses.
std::vector<std::string> texts(const std::vector<const std::string*>& words)
{
    std::vector<std::string> out;
    for (const std::string* w : words) out.push_back(*w);
    return out;
}

TEST(LyricLines, LineWordSetsAndSkippedLines)
{
    const std::vector<ChartLine> lines{
        {"", "Em ti eu creio"}, {"", "paz"}, {"G", ""}, {"", "de mim"}, {"", "Ó   Senhor"}};
    LineCursor cursor{lines};
    const auto a = next_line_words(cursor);
    ASSERT_TRUE(a);
    // em, ti and eu are under four characters, so they appear only inside pairs.
    EXPECT_EQ(a->first, set_of({"creio", "+emti", "+tieu", "+eucreio"}));
    // The first word is reported even when it is too short to be an entry itself.
    EXPECT_EQ(a->second, "em");
    // "paz" alone gives nothing, nor does a chord line: both are consumed on the way.
    const auto b = next_line_words(cursor);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->first, set_of({"+demim"}));
    EXPECT_EQ(b->second, "de");
    const auto c = next_line_words(cursor);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->first, set_of({"senhor", "+osenhor"}));  // accents folded, length in characters
    EXPECT_FALSE(next_line_words(cursor));
    EXPECT_EQ(set_of({"senhor", "+osenhor", "agua"}).single_words(), 2U);
}

TEST(LyricLines, NearWords)
{
    // casa / coisa takes two edits where words of up to seven characters are allowed one, and
    // adorarei / adorava takes three where eight characters allow two. coração / coraçao passes
    // because ã against a is a single edit, not because near_words folds accents.
    struct Case {
        const char* a;
        const char* b;
        bool near;
    } cases[] = {
        {"+amor", "amor", true},       {"++amor", "amor", true},     {"casa", "casas", true},
        {"casa", "coisa", false},      {"caminho", "caminhos", true}, {"paz", "paz", false},
        {"amor", "amores", false},     {"amor", "amorzinho", false},  {"louvarei", "louvaria", true},
        {"adorarei", "adorava", false}, {"santo", "sanco", true},      {"coração", "coraçao", true},
        {"coração", "corazon", false}, {"", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(near_words(c.a, c.b), c.near) << c.a << " / " << c.b;
}

TEST(LyricLines, MatchedLineWordsKeepEachTextOnce)
{
    const BarWords words = bar_words_of({"ao senhor", "louvado seja", "senhor louvados", "emti ti", "gloria"});
    const BarContext ctx{words, 5};
    // Gives senhor, louvado and the pairs +aosenhor, +senhorlouvado, +louvadoem and +emti.
    const LineWordSet set = line_set("Ao Senhor louvado em ti");
    // "seja" matches nothing; the second "senhor" and "louvados" (near "louvado", already
    // found as a different text) behave differently; "ti" is too short; "emti" is the pair.
    EXPECT_EQ(texts(matched_line_words(ctx, set, 0, 9)),
              (std::vector<std::string>{"senhor", "louvado", "louvados", "emti"}));
    // Repeats are tracked per call, so senhor is reported again for this range.
    EXPECT_EQ(texts(matched_line_words(ctx, set, 2, 3)), (std::vector<std::string>{"senhor", "louvados"}));
    EXPECT_TRUE(matched_line_words(ctx, set, 3, 3).empty());
    // The range begins past the fifth and last bar, so nothing is walked.
    EXPECT_TRUE(matched_line_words(ctx, set, 7, 9).empty());
}

TEST(LyricLines, FindLineStart)
{
    // Five single words ask for three distinct matches, (5 + 1) / 2 = 3, but aurora has six
    // characters and is enough alone. santo, digno and forte have five, so they must be counted.
    const LineWordSet five = set_of({"aurora", "brilha", "serena", "sobre", "monte"});
    const LineWordSet fives = set_of({"gloria", "santo", "digno", "forte", "sobre"});
    // With no single words the count needed is 0, so the window of bars 0 to 2 decides: demim in
    // bar 1 is found, in bar 3 it is not.
    const LineWordSet pair_only = line_set("de mim");
    // "digno digno" counts once, which with santo makes two, below three. santo in bar 0 and
    // "digno forte" in bar 3 never share a three-bar window.
    struct Case {
        const char* what;
        const LineWordSet* set;
        BarWords words;
        std::uint64_t first, end;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {"one long word is enough", &five, bar_words_of({"", "", "xx", "", "aurora"}), 0, 9, 4},
        {"range cut before it", &five, bar_words_of({"", "", "", "", "aurora"}), 0, 2, std::nullopt},
        {"three short ones in a window", &fives, bar_words_of({"", "santo", "", "digno forte"}), 0, 9, 1},
        {"two are not enough", &fives, bar_words_of({"", "santo", "", "digno digno"}), 0, 9, std::nullopt},
        {"four bars are too wide", &fives, bar_words_of({"santo", "", "", "digno forte"}), 0, 9, std::nullopt},
        {"joined pair, first window only", &pair_only, bar_words_of({"", "demim"}), 0, 9, 1},
        {"joined pair outside it", &pair_only, bar_words_of({"", "", "", "demim"}), 0, 9, std::nullopt},
        {"near form of the pair", &pair_only, bar_words_of({"demin"}), 0, 9, 0},
    };
    for (const Case& c : cases) {
        // n is the number of heard bars, so an end of 9 is cut down to it.
        const BarContext ctx{c.words, c.words.size()};
        EXPECT_EQ(find_line_start(ctx, *c.set, c.first, c.end), c.want) << c.what;
    }
}

TEST(LyricLines, PhraseCandidates)
{
    // Only mundo has four characters or more, so this phrase needs one long word, while the third
    // phrase needs two.
    const std::vector<std::string> luz{"a", "luz", "do", "mundo"};
    const std::vector<std::string> three{"luz", "do", "mundo"};
    const std::vector<std::string> longs{"santo", "santo", "poderoso", "eterno"};
    // Four matches at 2 points each give 8, and the extra "uh" costs 1, giving 7. In the case
    // finishing after end, "a" in bar 1 lies in [0, 2) and the rest in bars 4 and 5, within the
    // eight further bars that are read.
    struct Case {
        const char* what;
        const std::vector<std::string>* phrase;
        BarWords words;
        std::uint64_t first, end;
        std::vector<PhraseCandidate> want;
    } cases[] = {
        {"all four in order", &luz, bar_words_of({"oh", "a luz", "do mundo"}), 0, 3, {{1, 8}}},
        {"three words never do", &three, bar_words_of({"luz do mundo"}), 0, 1, {}},
        {"one extra word between", &luz, bar_words_of({"a luz uh do mundo"}), 0, 1, {{0, 7}}},
        {"heard past end, reported only inside", &luz, bar_words_of({"", "", "a", "luz", "do", "mundo"}), 0, 2, {}},
        {"match finishing after end", &luz, bar_words_of({"", "a", "", "", "luz do", "mundo"}), 0, 2, {{1, 8}}},
        {"near words count, two long needed", &longs, bar_words_of({"santo santo", "poderozo eternu"}), 0, 2, {{0, 8}}},
        {"one long word short", &longs, bar_words_of({"santo santo xxx yyy"}), 0, 1, {}},
        {"empty range", &luz, bar_words_of({"a luz do mundo"}), 1, 1, {}},
    };
    for (const Case& c : cases) {
        const BarContext ctx{c.words, c.words.size()};
        EXPECT_EQ(phrase_candidates(ctx, *c.phrase, c.first, c.end), c.want) << c.what;
    }
    // Two places, each bar once, in the order found.
    const BarWords twice = bar_words_of({"a luz do mundo", "", "a luz do mundo a luz do mundo"});
    // Bar 2 holds the phrase twice but appears once. Its score stays 8, because within one
    // alignment each of the four phrase words can match only once.
    EXPECT_EQ(phrase_candidates({twice, 3}, luz, 0, 3), (std::vector<PhraseCandidate>{{0, 8}, {2, 8}}));
}

TEST(LyricLines, NextLongWordWalksBarsInOrder)
{
    const BarWords words = bar_words_of({"eu te amo", "", "oh senhor", "fora"});
    const BarContext ctx{words, 4};
    // Bar 3 is outside [0, 3), so "fora" is not given.
    LongWordCursor cursor{ctx, 0, 3};
    std::vector<std::string> got;
    while (const std::string* w = next_long_word(cursor)) got.push_back(*w);
    // "amo" has exactly three characters and is given; "eu", "te" and "oh" are too short, and the
    // empty bar 1 is stepped over.
    EXPECT_EQ(got, (std::vector<std::string>{"amo", "senhor"}));
}

}  // namespace
}  // namespace tavrilen::library
