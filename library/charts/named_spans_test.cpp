/*
 * Checks the naming steps on small invented songs whose bar numbers can be worked out by hand.
 * Each scene holds a chart and song length, and the tests pass in block spans that are already
 * placed. Three tests run the whole chain through name_block_spans, with or without harmony, and
 * the last calls even_bar_boundaries alone. Results are compared as text in the form "name
 * start+bars", so a wrong name, start or length shows up in one string.
 */
#include "library/charts/named_spans.h"

#include <gtest/gtest.h>

#include "library/charts/testing/lyric_fixtures.h"
#include "library/charts/testing/trace_capture.h"

namespace tavrilen::library {
namespace {

using testing::chart_of;
using testing::spans_text;

// An aggregate, so a test gives only chart, bar words and length, and the other members take their
// defaults.
struct Scene {
    Chart chart;
    BarWords bar_words;
    std::uint64_t n;
    // Built from chart, so it must be declared after it: members are initialised in declaration
    // order.
    std::vector<BlockWords> tables = chart_word_tables(chart);
    std::vector<HeardWord> heard{};
    std::vector<LyricRun> runs{};
    VoicedBars voiced{};
    [[nodiscard]] AlignInputs inputs() const { return {chart, tables, heard, runs, bar_words, voiced, n}; }
};

// Leaves the first-word starts empty, so no start is protected by them, and sets the default ratio
// to 2 bars a line.
BlockLayout layout_of(std::vector<BlockSpan> spans, std::vector<std::uint8_t> anchored)
{
    return {std::move(spans), std::move(anchored), {}, 2.0F};
}

// Expands chord runs to one vector per bar, as the steps index harmony by bar. Each chord text
// must yield a template, since the result is dereferenced unchecked.
std::vector<HarmonyVector> harmony_of(std::initializer_list<std::pair<const char*, std::uint64_t>> runs)
{
    std::vector<HarmonyVector> h;
    for (auto [chord, bars] : runs)
        for (std::uint64_t i = 0; i < bars; ++i) h.push_back(*chord_text_template(chord));
    return h;
}

TEST(NamedSpans, ChordChangeMovesAShortBlocksEnd)
{
    // The chorus (once, four lines: 8 bars at 2 bars a line) was placed 6 bars long; the harmony
    // shows its last chords at bars 14 and 15 and the bridge's first chord from bar 16.
    const Scene s{chart_of({{"Verso", {"aa", "bb"}, 0, {"G", "D"}},
                            {"Refrão", {"cc", "dd", "ee", "ff"}, 1, {"E", "B", "C#m", "A"}},
                            {"Ponte", {"gg", "hh"}, 2, {"F", "Bb"}}}),
                  {}, 30};
    // The counts add up to 30, the length of the scene; the F run begins at 4 + 4 + 3 + 3 + 1 + 1
    // = 16.
    const auto h = harmony_of({{"G", 4}, {"D", 4}, {"E", 3}, {"B", 3}, {"C#m", 1}, {"A", 1}, {"F", 8}, {"Bb", 6}});
    // The chorus ends at 14 but expects 8 bars from bar 8, so bars 14 to 16 are scored. The verse
    // is already longer than its expected 4 bars, so its boundary is not tested.
    const BlockLayout layout = layout_of({{0, 0, 8}, {8, 1, 14}, {14, 2, 24}}, {1, 1, 1});
    std::string text;
    std::vector<NamedSpan> named;
    testing::with_env("DEBUG_CHART", "", [&] {
        text = testing::with_stderr(testing::StderrSink::file, [&] { named = name_block_spans(s.inputs(), layout, h); });
    });
    // The chorus keeps its end at 14, and the 2-bar gap up to the moved bridge is absorbed, giving
    // 8 bars. The 6 bars after 24 have no voiced bars and become "Final".
    EXPECT_EQ(spans_text(named), "Verso 0+8, Refrão 8+8, Ponte 16+8, Final 24+6");
    EXPECT_NE(text.find("    acordes na troca da parte 1 para a 2: [(14, "), std::string::npos) << text;
    EXPECT_NE(text.find("(16, 2)]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    pelos acordes da cifra: a parte 2 comeca em 16, nao em 14\n"), std::string::npos) << text;

    EXPECT_EQ(spans_text(name_block_spans(s.inputs(), layout, {})), "Verso 0+8, Refrão 8+6, Ponte 14+10, Final 24+6")
        << "without harmony the word-based starts stay";
    // 29 vectors for 30 bars fall one short, so the result must equal the run without harmony.
    EXPECT_EQ(spans_text(name_block_spans(s.inputs(), layout, std::span(h).first(29))),
              "Verso 0+8, Refrão 8+6, Ponte 14+10, Final 24+6")
        << "harmony for fewer bars than the song is not used";
}

TEST(NamedSpans, WrittenInstrumentalGivesTheNextStart)
{
    // Verso of 8 bars and 4 chords (2 bars a chord), then a word-less Instrumental of 4 chords:
    // the chorus is expected 8 bars after the verse's end, where its first chord D sounds.
    const Scene s{chart_of({{"Verso", {"aa", "bb"}, 0, {"G D", "Em C"}},
                            {"Instrumental", {}, 1, {"Am F C G"}},
                            {"Refrão", {"cc", "dd"}, 2, {"D A"}}}),
                  {}, 30};
    // D begins at bar 8 + 4 * 2 = 16, while bar 13, the placed start, still has C.
    const auto h = harmony_of({{"G", 8}, {"Am", 2}, {"F", 2}, {"C", 2}, {"G", 2}, {"D", 6}, {"A", 8}});
    const BlockLayout layout = layout_of({{0, 0, 8}, {13, 1, 21}}, {1, 1});
    EXPECT_EQ(spans_text(name_block_spans(s.inputs(), layout, h)), "Verso 0+8, Instrumental 8+8, Refrão 16+5, Final 21+9");
    // Without the move the gap from 8 to 13 has 5 bars and no words, so the verse absorbs it.
    EXPECT_EQ(spans_text(name_block_spans(s.inputs(), layout, {})), "Verso 0+13, Refrão 13+8, Final 21+9");
}

TEST(NamedSpans, NamesAndGaps)
{
    // The word-less Instrumental has no table entry, so block 1 in the spans below is the chorus,
    // although it is the third chart block.
    const Chart chart = chart_of({{"Verso", {"aa", "bb"}, 0}, {"Instrumental", {}, 1, {"Am F"}}, {"Refrão", {"cc", "dd"}, 2}});
    // One word in each of 20 bars puts exactly six in the gap from 8 to 14, the count at which an
    // "Instrumental" becomes "Ministração".
    const BarWords sung(20, std::vector<std::string>{"louvor"});
    struct Case {
        const char* what;
        std::vector<BlockSpan> spans;
        BarWords words;
        const char* named;
    };
    // No harmony is passed, so only the naming and evening steps can change these spans. In the
    // second case the last 5 bars become "Final", while the last two cases absorb a 2-bar tail.
    const Case cases[] = {
        {"an Intro before the first span", {{5, 0, 13}, {13, 1, 24}}, {}, "Intro 0+5, Verso 5+8, Refrão 13+11"},
        {"a 3-bar gap is absorbed", {{0, 0, 8}, {11, 1, 19}}, {}, "Verso 0+11, Refrão 11+8, Final 19+5"},
        {"a 6-bar gap after the written Instrumental", {{0, 0, 8}, {14, 1, 22}}, {}, "Verso 0+8, Instrumental 8+6, Refrão 14+10"},
        {"the same gap with many sung words", {{0, 0, 8}, {14, 1, 22}}, sung, "Verso 0+8, Ministração 8+6, Refrão 14+10"},
    };
    for (const Case& c : cases) {
        const Scene s{chart, c.words, 24};
        EXPECT_EQ(spans_text(name_block_spans(s.inputs(), layout_of(c.spans, std::vector<std::uint8_t>(c.spans.size(), 1)), {})),
                  c.named)
            << c.what;
    }
}

TEST(NamedSpans, EvenBoundaries)
{
    const Scene plain{chart_of({{"Verso", {"aa"}, 0}}), {}, 40};
    // Only bar 4 has a word: the last bar of the 5-bar Intro used below.
    const Scene sung_bar4{chart_of({{"Verso", {"aa"}, 0}}), BarWords{{}, {}, {}, {}, {"oh"}}, 40};
    struct Case {
        const char* what;
        const Scene* scene;
        std::vector<NamedSpan> spans;
        std::vector<std::uint64_t> first_bars;
        const char* after;
    };
    // In the first case the last chorus has 9 bars and the other one 8, so the boundary moves
    // later. In the others no span has an even namesake, so only the sung bar can move the
    // boundary, and a listed first bar stops it.
    const Case cases[] = {
        {"7 and 9 beside another chorus of 8",
         &plain,
         {{0, 8, "Refrão"}, {8, 7, "Verso"}, {15, 9, "Refrão"}, {24, 8, "Verso"}},
         {},
         "Refrão 0+8, Verso 8+8, Refrão 16+8, Verso 24+8"},
        {"a sung last Intro bar moves the boundary back", &sung_bar4, {{0, 5, "Intro"}, {5, 7, "Verso"}}, {}, "Intro 0+4, Verso 4+8"},
        {"an Intro without a sung last bar stays", &plain, {{0, 5, "Intro"}, {5, 7, "Verso"}}, {}, "Intro 0+5, Verso 5+7"},
        {"a start where a run began at its first word stays", &sung_bar4, {{0, 5, "Intro"}, {5, 7, "Verso"}}, {5},
         "Intro 0+5, Verso 5+7"},
    };
    for (const Case& c : cases) {
        // The function edits in place, so each case works on a copy.
        std::vector<NamedSpan> spans = c.spans;
        even_bar_boundaries(spans, c.scene->inputs(), c.first_bars);
        EXPECT_EQ(spans_text(spans), c.after) << c.what;
    }
}

}  // namespace
}  // namespace tavrilen::library
