/*
 * Checks both JSON readers on raw text, comparing the parsed fields for good input and a piece of
 * the message for bad input. Matching only a piece leaves the rest of the wording free to change,
 * while the parts that lead to the faulty field stay fixed.
 */
#include "library/charts/chart_align_input.h"

#include <gtest/gtest.h>

namespace tavrilen::library {
namespace {

// The voiced list has two flags for three bars and must come back with two, since the reader
// neither pads nor cuts. The second input puts 0.5 in the twelfth place to show that a vector is
// read to its end.
TEST(ChartAlignInput, ReadsAndFoldsTheWords)
{
    const auto r = read_align_request(
        R"({"n":3,"words":[["Eu te","LOUVO!"],[],["Coração"]],"voiced":[true,false],"harmony":null})");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->n, 3U);
    EXPECT_EQ(r->words, (BarWords{{"eu", "te", "louvo"}, {}, {"coracao"}}));
    EXPECT_EQ(r->voiced, (VoicedBars{true, false}));
    EXPECT_FALSE(r->harmony);
    const auto h = read_align_request(R"({"n":1,"words":[],"voiced":[],"harmony":[[1,0,0,0,0,0,0,0,0,0,0,0.5]]})");
    ASSERT_TRUE(h && h->harmony);
    EXPECT_FLOAT_EQ((*h->harmony)[0][11], 0.5F);
}

TEST(ChartAlignInput, ClearErrors)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"[1]", "entrada do alinhamento: era esperado um objeto JSON"},
        {R"({"words":[],"voiced":[]})", "entrada do alinhamento: falta o campo \"n\""},
        {R"({"n":-1,"words":[],"voiced":[]})", "entrada do alinhamento: campo \"n\""},
        {R"({"n":1,"words":[[3]],"voiced":[]})", "entrada do alinhamento: campo \"words\": compasso 0: palavra que nao e texto"},
        {R"({"n":1,"words":[],"voiced":[1]})", "entrada do alinhamento: campo \"voiced\""},
        {R"({"n":1,"words":[],"voiced":[],"harmony":[[1,2]]})", "o vetor do compasso 0 precisa de 12 numeros"},
        {R"({"n":1,"words":[],"voiced":[],"extra":0})", "campo desconhecido \"extra\""},
        {R"({"n":1,"words":[],)", "entrada do alinhamento"},
    };
    // ASSERT_FALSE comes before the message is read, because a successful result has no error to
    // ask for.
    for (const Case& c : cases) {
        const auto r = read_align_request(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    }
    const auto unequal = read_equalize_request(R"({"starts":[0,8],"ends":[8],"keys":["A","B"]})");
    ASSERT_FALSE(unequal);
    EXPECT_NE(unequal.error().message().find("mesmo tamanho"), std::string::npos);
    // The lists have equal lengths here, so only the check on rising starts can refuse them.
    EXPECT_FALSE(read_equalize_request(R"({"starts":[8,8],"ends":[8,9],"keys":["A","B"]})")) << "starts must rise";
    const auto ok = read_equalize_request(R"({"starts":[0,8],"ends":[8,9],"keys":["A",3]})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->keys, (std::vector<std::string>{"A", "3"}));
}

}  // namespace
}  // namespace tavrilen::library
