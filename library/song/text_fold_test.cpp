/*
 * Pins down how names are folded, ordered and matched against keywords. A parameterised table
 * feeds fold_text one input per test, while natural_compare and longest_keyword_match run through
 * plain lists of cases. The ordering cases are checked in both directions, and a stable sort then
 * shows what equivalence means for a whole list.
 */
#include "library/song/text_fold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavrilen::library {
namespace {

struct FoldCase {
    const char* name;
    const char* input;
    const char* folded;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case is reported by its name
// rather than as a dump of the struct's bytes.
void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.name; }

class FoldText : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldText, Folds)
{
    EXPECT_EQ(fold_text(GetParam().input), GetParam().folded);
}

// Some literals are split in two, such as "\xC2\xA0" "b", because a hex escape takes every hex
// digit after it and would swallow the "b". The lambda makes the case name part of the test name,
// so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, FoldText,
    ::testing::Values(
        FoldCase{"empty", "", ""},
        FoldCase{"onlySeparators", "-- __ ..", ""},
        FoldCase{"trackName", "  Guia_PT (Final).wav", "guia pt final wav"},
        FoldCase{"upperAccents", "ÁGUAS-Purificadas", "aguas purificadas"},
        FoldCase{"preRefrao", "Pré-Refrão", "pre refrao"},
        FoldCase{"latin1Letters", "ÀÉÎÕÜ Ç Ñ", "aeiou c n"},
        FoldCase{"aeStays", "Æther", "æther"},
        FoldCase{"sharpSStays", "Straße", "straße"},
        FoldCase{"otherLatin1Stay", "ÐØÝÞÿ ×", "ðøýþÿ ×"},
        FoldCase{"combiningAcuteDropped", "a\xCC\x81", "a"},
        // U+0130 lowers to "i" + U+0307; that mark came from the mapping, so it stays.
        FoldCase{"dottedCapitalI", "\xC4\xB0stanbul", "i\xCC\x87stanbul"},
        FoldCase{"beyondLatin1", "ŁÓDŹ ΣΟΦΙΑ", "łodź σοφια"},
        FoldCase{"kelvinAndAngstrom", "\xE2\x84\xAA \xE2\x84\xAB", "k a"},
        FoldCase{"separatorRuns", "a  -  b", "a b"},
        FoldCase{"brackets", "(Intro)", "intro"},
        FoldCase{"unicodeSpaces", "a\xC2\xA0" "b\xE3\x80\x80" "c\te\xE2\x80\xA8" "f", "a b c e f"},
        FoldCase{"otherPunctuationKept", "Rock & Roll, #1!", "rock & roll, #1!"},
        FoldCase{"invalidBytes", "M\xFAsica", "m\xEF\xBF\xBDsica"}),
    [](const auto& i) { return std::string{i.param.name}; });

// Turns the ordering into a number: std::weak_ordering compares only with a literal zero, while
// the cases need a value they can print and negate.
int sign(std::weak_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); }

TEST(NaturalCompare, Cases)
{
    struct Case { const char* a; const char* b; int expected; };
    // "9" sorts after "10" as text but before it as a number. The 30-digit number does not fit in
    // 64 bits, so digit runs cannot be compared by converting them to an ordinary integer.
    for (const Case c : {Case{"Faixa 9", "faixa 10", -1},
                         Case{"Take 007", "take 7", 0},
                         Case{"abc", "abcd", -1},
                         Case{"b", "A", 1},
                         Case{"x1y", "x01y", 0},
                         Case{"Musica 2", "musica 10", -1},
                         Case{"00", "0", 0},
                         Case{"Pré-Refrão", "pre refrao", 0},
                         Case{"a10b2", "a10b10", -1},
                         Case{"1", "a", -1},
                         Case{"9", "", 1},
                         Case{"123456789012345678901234567890", "99", 1},
                         Case{"z", "é", 1},        // é folds to e
                         Case{"z", "ø", -1}}) {    // ø stays, above every ASCII letter
        EXPECT_EQ(sign(natural_compare(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, and equivalent names must stay at 0; sorting
        // relies on this symmetry.
        EXPECT_EQ(sign(natural_compare(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(NaturalCompare, StableSortKeepsEquivalentNamesInInputOrder)
{
    // "musica 2" and "Música 02" differ only in case, accent and a leading zero, so they compare
    // equal and must keep their input order.
    std::vector<std::string> names{"Musica 10", "musica 2", "Música 02", "Abertura", "MUSICA 1"};
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return natural_compare(a, b) < 0; });
    EXPECT_EQ(names, (std::vector<std::string>{"Abertura", "MUSICA 1", "musica 2", "Música 02",
                                               "Musica 10"}));
}

TEST(LongestKeywordMatch, Cases)
{
    using Words = std::vector<std::string>;
    EXPECT_EQ(longest_keyword_match("click", Words{}), std::nullopt);
    // These keywords hold nothing but separators and fold to empty text, which would otherwise be
    // found in any string with length 0.
    EXPECT_EQ(longest_keyword_match("click", Words{"", "--", " "}), std::nullopt);
    EXPECT_EQ(longest_keyword_match("clicktrack", Words{"clic"}), 4u);
    // Both keywords occur: "Guia_PT" folds to "guia pt" with 7 characters and beats "guia" with 4.
    EXPECT_EQ(longest_keyword_match("guia pt final wav", Words{"Guia_PT", "guia"}), 7u);
    EXPECT_EQ(longest_keyword_match("guia pt final wav", Words{"guide en"}), std::nullopt);
    // Length counts code points, not bytes; matching crosses word boundaries.
    EXPECT_EQ(longest_keyword_match("łodź beat", Words{"ŁÓDŹ", "beat"}), 4u);
    // "METRÔ" folds to "metro", which is found inside the longer word "metronomo".
    EXPECT_EQ(longest_keyword_match("o metronomo", Words{"METRÔ"}), 5u);
    EXPECT_EQ(longest_keyword_match("voz guia", Words{"z g"}), 3u);
}

}  // namespace
}  // namespace tavrilen::library
