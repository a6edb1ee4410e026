/*
 * Checks word splitting, the split of trailing digits in headers, and the section kind chosen for
 * a header. Each test compares literal inputs with their expected results, and the header rows run
 * the whole path from raw text to kind.
 */
#include "library/charts/chart_words.h"

#include <gtest/gtest.h>

namespace tavrilen::library {
namespace {

using Words = std::vector<std::string>;

// "Ñandú" loses the accent on its last vowel but keeps ñ, which is not in the folding table. "x²"
// stays one word because ² counts as a number, while the apostrophe in "it's" separates.
TEST(ChartWords, SplitsFoldsAndJoins)
{
    const struct {
        std::string_view text;
        Words words;
    } cases[] = {
        {"Pré-Refrão 2x:", {"pre", "refrao", "2x"}},
        {"São_João da Cruz!", {"saojoao", "da", "cruz"}},
        {"ÇÃO", {"cao"}},
        {"Ñandú", {"ñandu"}},
        {"it's", {"it", "s"}},
        {"Straße x² Ålesund", {"straße", "x²", "ålesund"}},
        {"", {}},
        {"?!... — ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(chart_text_words(c.text), c.words) << c.text;
}

TEST(ChartWords, HeaderWordsSplitTrailingDigits)
{
    EXPECT_EQ(header_words("Verso2"), (Words{"verso", "2"}));
    // Only digits at the end are cut off, so a leading digit stays attached.
    EXPECT_EQ(header_words("2Verso"), (Words{"2verso"}));
    EXPECT_EQ(header_words("Refrão 2x"), (Words{"refrao", "2x"}));
    EXPECT_EQ(header_words("v2a"), (Words{"v2a"}));
}

TEST(ChartWords, SectionKindFromHeader)
{
    // Rows with two kinds fix the order of the rules: "Refrão final" and "Ponte para o refrão" are
    // both Refrão, since chorus words are tested before bridge and ending words. "Bis", which no
    // rule lists, and the empty header give no kind.
    const struct {
        std::string_view header;
        std::optional<std::string_view> kind;
    } cases[] = {
        {"Pré-refrão", "Pré-refrão"}, {"Pre-chorus", "Pré-refrão"}, {"PréRefrão", "Pré-refrão"},
        {"Pre coros", "Pré-refrão"},  {"Refrão", "Refrão"},         {"Chorus", "Refrão"},
        {"Coro", "Refrão"},           {"Refrain", "Refrão"},        {"Coros", std::nullopt},
        {"Intro", "Intro"},           {"Introdução", "Intro"},      {"Intro (4 compassos)", "Intro"},
        {"Intro/Refrão", "Refrão"},   {"Refrão final", "Refrão"},   {"Ponte para o refrão", "Refrão"},
        {"Ponte", "Ponte"},           {"Solo de guitarra", "Instrumental"}, {"Interlúdio", "Instrumental"},
        {"Riff", "Instrumental"},     {"Virada", "Instrumental"},   {"Passagem", "Instrumental"},
        {"Tab", "Instrumental"},      {"Fim", "Final"},             {"Outro", "Final"},
        {"Encerramento", "Final"},    {"Tag", "Tag"},               {"Espontâneo", "Ministração"},
        {"Parte 2", "Verso"},         {"Primeira parte", "Verso"},  {"Estrofe", "Verso"},
        {"Verso2", "Verso"},          {"Bis", std::nullopt},        {"O introito", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(section_kind_from_header(c.header), c.kind) << c.header;
}

}  // namespace
}  // namespace tavrilen::library
