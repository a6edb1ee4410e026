#include "library/charts/chart.h"

#include <gtest/gtest.h>

namespace tavrilen::library {
namespace {

/** One block as "name|kind|group|bars" followed by its lines as "chords>lyrics".  */
std::vector<std::string> dump(const Chart& chart)
{
    std::vector<std::string> out;
    for (const ChartBlock& b : chart.blocks) {
        std::string s = b.name + "|" + b.kind + "|" + std::to_string(b.group) + "|" +
                        (b.bars ? std::to_string(*b.bars) : "-");
        for (const ChartLine& l : b.lines) s += " [" + l.chords + ">" + l.lyrics + "]";
        out.push_back(s);
    }
    return out;
}

using Dump = std::vector<std::string>;

TEST(ChartParser, KeyRemarksAndEmptyCharts)
{
    for (std::string_view text : {"", "\n\n  \n", "Tom: G\nCAPOTRASTE NA 2ª CASA\nAfinação: Drop D\n\n"}) {
        const Chart c = parse_chart(text);
        EXPECT_TRUE(c.blocks.empty()) << text;
        EXPECT_FALSE(c.named);
    }
    EXPECT_EQ(parse_chart("Tom: G\nCAPOTRASTE\n").key, "G");
    EXPECT_EQ(parse_chart("Tom: Bb (forma dos acordes: A)\nG\nx y z\n").key, "Bb");
    EXPECT_EQ(parse_chart("TOM: Bb\nTom:\n").key, std::nullopt);
}

TEST(ChartParser, LinesIntoBlocks)
{
    const struct {
        std::string_view text;
        Dump blocks;
    } cases[] = {
        // the bracket header carries chords; a blank line ends the block
        {"[Intro] G D Em C\n\n[Verso]\n  G       D\nEu te louvo\n",
         {"Intro|Intro|0|- [G D Em C>]", "Verso|Verso|1|- [  G       D>Eu te louvo]"}},
        // two chord lines: the first stands alone; a chord line before a header ends the block
        {"[Verso]\nG D\nEm C\nSenhor\nA E\n[Refrão]\nSanto\n",
         {"Verso|Verso|0|- [G D>] [Em C>Senhor] [A E>]", "Refrão|Refrão|1|- [>Santo]"}},
        // parentheses, an unopened ")" and a line of repeats only
        {"Refrão\nG\nEu canto (eu canto) a ti\na ti)\n(2x)\nD\nFinal feliz\n",
         {"Refrão|Refrão|0|- [G>Eu canto a ti] [>a ti)] [D>Final feliz]"}},
        // header forms; the text after a bracket that is no chord line is lost; two headers in a row
        {"Refrão:\nx y\n[Refrão] Santo, santo\nx y\nRefrão 2x\nRefrão (2x):\nVerso 2\nx y\n",
         {"Refrão|Refrão|0|- [>x y]", "Refrão|Refrão|0|- [>x y]", "Refrão 2x|Refrão|1|-",
          "Refrão (2x)|Refrão|2|-", "Verso 2|Verso|0|- [>x y]"}},
        // tablature goes and the chord line keeps waiting; "Intro: G D" is a lyric line
        {"[Solo]\nG\nE|-----0-----|\nB|-3-|\nla la\nIntro: G D Em C\n",
         {"Solo|Instrumental|0|- [G>la la] [>Intro: G D Em C]"}},
        // a stanza after a blank line stays in its section; chords alone make a block of their own
        {"[Verso]\nG\num dois\n\nD\ntres quatro\n\nG D\n\n[Refrão]\nx y\n",
         {"Verso|Verso|0|- [G>um dois] [D>tres quatro]", "Instrumental|Instrumental|1|- [G D>]",
          "Refrão|Refrão|2|- [>x y]"}},
        // title lines above the first section go when the chart has chords
        {"Grande É o Senhor\nFulano de Tal\n\n[Intro] G\n\n[Verso]\nla la\n",
         {"Intro|Intro|0|- [G>]", "Verso|Verso|1|- [>la la]"}},
        // bar counts in headers
        {"[Intro (4 compassos)]\n[Solo 8 compassos de 6/8]\n[Intro quatro compassos]\n[Final 99999999999 compassos]\n",
         {"Intro (4 compassos)|Intro|0|4", "Solo 8 compassos de 6/8|Instrumental|1|8",
          "Intro quatro compassos|Intro|2|-", "Final 99999999999 compassos|Final|3|-"}},
        // an unnamed block repeating a chorus' words becomes a chorus; a sung block right after a
        // chords-only header block takes that block's kind
        {"[Intro]\nG D\n\nSanto santo\n\n[Refrão]\nDigno es\n\n[Solo]\nG\n\nDigno es\n",
         {"Intro|Intro|0|- [G D>]", "Intro|Intro|1|- [>Santo santo]", "Refrão|Refrão|2|- [>Digno es]",
          "Solo|Instrumental|3|- [G>]", "Refrão|Refrão|2|- [>Digno es]"}},
    };
    for (const auto& c : cases) EXPECT_EQ(dump(parse_chart(c.text)), c.blocks) << c.text;
}

TEST(ChartParser, TitleLinesStayWithoutChords)
{
    const Chart c = parse_chart("Grande É o Senhor\n\n[Verso]\nla la\n");
    EXPECT_EQ(dump(c), (Dump{"Verso|Verso|0|- [>Grande É o Senhor]", "Verso|Verso|1|- [>la la]"}));
    EXPECT_TRUE(c.named);
}

TEST(ChartParser, CharacterCleanUpAndLineEnds)
{
    const std::string lf = "[Verso]\nG\tD\nEu\u00A0te\u200Blouvo\xC2\xAD\n";
    const std::string crlf = "[Verso]\r\nG\tD\r\nEu\u00A0te\u200Blouvo\xC2\xAD\r\n";
    EXPECT_EQ(parse_chart(lf), parse_chart(crlf));
    EXPECT_EQ(dump(parse_chart(lf)), (Dump{"Verso|Verso|0|- [G D>Eu telouvo]"}));
    EXPECT_EQ(parse_chart("[Verso]\rG\rla").blocks.size(), 1u);  // CR alone: one line
    EXPECT_NO_THROW((void)parse_chart(std::string("\xFF\xC3[\x80]\n\xE2\x82", 9)));
}

TEST(ChartParser, SongFormWithoutHeaders)
{
    const std::string verse = "Andei por vales\nbusquei a luz\n\n";
    const std::string verse2 = "Outro dia veio\ne eu cantei\n\n";
    const std::string chorus = "Santo santo santo\nDeus forte\n\n";
    const std::string bridge = "Nada se compara\n\n";
    const Chart c = parse_chart(verse + chorus + verse2 + chorus + bridge + chorus);
    EXPECT_FALSE(c.named);
    EXPECT_EQ(dump(c)[1], "Refrão|Refrão|1|- [>Santo santo santo] [>Deus forte]");
    std::vector<std::string> kinds;
    for (const ChartBlock& b : c.blocks) kinds.push_back(b.kind);
    EXPECT_EQ(kinds, (Dump{"Verso", "Refrão", "Verso", "Refrão", "Ponte", "Refrão"}));

    const std::string pre = "Vem sobre mim\n\n";
    const Chart p = parse_chart("G D\n\n" + verse + pre + chorus + verse2 + pre + chorus + chorus + "C D\n\n");
    kinds.clear();
    for (const ChartBlock& b : p.blocks) kinds.push_back(b.kind);
    EXPECT_EQ(kinds, (Dump{"Intro", "Verso", "Pré-refrão", "Refrão", "Verso", "Pré-refrão", "Refrão", "Refrão",
                           "Final"}));
}

TEST(ChartParser, GroupsNeedSeventyPercentOfTheLargerBlock)
{
    std::string first = "[Verso]\n";
    for (int i = 0; i < 10; ++i) first += "linha numero " + std::to_string(i) + "\n";
    auto second = [](int shared) {
        std::string s = "\n[Refrão]\n";
        for (int i = 0; i < 10; ++i) s += (i < shared ? "linha numero " : "outra coisa ") + std::to_string(i) + "\n";
        return s;
    };
    EXPECT_EQ(parse_chart(first + second(7)).blocks[1].group, 0u);
    EXPECT_EQ(parse_chart(first + second(6)).blocks[1].group, 1u);
    // folded equality: case, accents and punctuation do not matter
    EXPECT_EQ(parse_chart("[Verso]\nNação santa!\n\n[Verso]\nnacao, SANTA\n").blocks[1].group, 0u);
}

}  // namespace
}  // namespace tavrilen::library
