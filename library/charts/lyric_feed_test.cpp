/*
 * Checks how parsed charts, timeline segments and typed lyrics become the rows, runs and version
 * texts of the lyric feed. Charts are written inline and go through parse_chart, while segments
 * and runs are plain frame numbers small enough to follow by hand. The tests share no state, so
 * their order does not matter. Fingerprints of empty input are pinned to literal text, so a change
 * in how they are formed shows up here.
 */
#include "library/charts/lyric_feed.h"

#include <gtest/gtest.h>

#include "library/charts/chart_lyrics.h"
#include "library/song/custom_lyrics.h"

namespace tavrilen::library {
namespace {

using Lines = std::vector<std::string>;

TEST(LyricFeed, SectionsTakeBlocksByNameThenByRoleInTurn)
{
    // The intro block does have a line, so the empty result for section 6 comes from its role and
    // not from a missing block.
    const Chart chart = parse_chart("[Verso]\nprimeiro verso\n\n[Refrão]\nsanto santo\n\n[Verso]\nsegundo verso\n"
                                    "\n[Intro]\nvem intro\n");
    // given out of bar order: served in bar order
    const std::vector<Section> sections{{4, "Refrão", 24, 8}, {1, "Verso 1", 0, 8}, {2, "Refrão", 8, 8},
                                        {3, "Verso 2", 16, 8}, {5, "Verso 3", 32, 8}, {6, "Intro", 40, 4},
                                        {7, "Bis", 44, 4},    {8, "Início", 48, 4}};
    // By bar the verses start at 0, 16 and 32. With two verse blocks, the third verse wraps to the
    // first one: (3 - 1) % 2 = 0.
    const SectionLyricsMap map = lyrics_by_section(&chart, sections);
    EXPECT_EQ(map.at(1), (Lines{"primeiro verso"}));
    EXPECT_EQ(map.at(2), (Lines{"santo santo"}));
    EXPECT_EQ(map.at(3), (Lines{"segundo verso"}));
    EXPECT_EQ(map.at(4), (Lines{"santo santo"}));
    EXPECT_EQ(map.at(5), (Lines{"primeiro verso"}));  // the blocks repeat in turn
    EXPECT_TRUE(map.at(6).empty());
    EXPECT_TRUE(map.at(7).empty());
    EXPECT_TRUE(map.at(8).empty());
    EXPECT_EQ(map.size(), 8u);

    const Chart numbered = parse_chart("[Refrão 1]\num dois\n\n[Refrão 2]\ntres quatro\n");
    const SectionLyricsMap turns =
        lyrics_by_section(&numbered, {{1, "Refrão", 0, 4}, {2, "Refrão", 4, 4}, {3, "Refrão", 8, 4}});
    EXPECT_EQ(turns.at(1), (Lines{"um dois"}));
    EXPECT_EQ(turns.at(2), (Lines{"tres quatro"}));
    EXPECT_EQ(turns.at(3), (Lines{"um dois"}));

    // Without a chart there is still an entry for each section, so at() finds every id.
    const SectionLyricsMap none = lyrics_by_section(nullptr, sections);
    EXPECT_EQ(none.size(), 8u);
    EXPECT_TRUE(none.at(1).empty());
}

// The first case merges although the loop marks differ: audio and timeline both go on at frame
// 100, and the run keeps the mark of its first segment.
TEST(LyricFeed, SpansMergeOnlyWhatPlaysOnInFileAndTimeline)
{
    // (file start, file end, timeline start, section, looping)
    EXPECT_EQ(section_spans({{0, 100, 0, 1, false}, {100, 200, 100, 1, true}}),
              (std::vector<SectionSpan>{{0, 200, 1, false}}));
    // The audio plays on, but the timeline leaves frames 100 to 149 unfilled, so a second run
    // starts.
    EXPECT_EQ(section_spans({{0, 100, 0, 1, false}, {100, 200, 150, 1, false}}).size(), 2u);
    // Here the timeline is unbroken and the audio jumps back to frame 50.
    EXPECT_EQ(section_spans({{0, 100, 0, 1, false}, {50, 150, 100, 1, false}}).size(), 2u);
    // Each pass of a held loop returns to audio frame 0, so two passes stay two runs.
    EXPECT_EQ(section_spans({{0, 100, 0, 1, true}, {0, 100, 100, 1, true}}),
              (std::vector<SectionSpan>{{0, 100, 1, true}, {100, 200, 1, true}}));
    EXPECT_TRUE(section_spans({}).empty());
    // With no runs nothing is hashed, which leaves the FNV-1a-64 offset basis.
    EXPECT_EQ(spans_fingerprint({}), "cbf29ce484222325");
    EXPECT_NE(spans_fingerprint({{0, 100, 1, false}}), spans_fingerprint({{0, 100, 1, true}}));
}

TEST(LyricFeed, CurrentSpanAndRowsToTheMillisecond)
{
    // Ends are exclusive, so frame 200 belongs to the second run, and 350 falls in the gap between
    // 300 and 400.
    const std::vector<SectionSpan> spans{{100, 200, 1, false}, {200, 300, 2, false}, {400, 500, 3, false}};
    EXPECT_EQ(current_span(spans, 50), std::nullopt);
    EXPECT_EQ(current_span(spans, 200), 1u);
    EXPECT_EQ(current_span(spans, 350), std::nullopt);
    EXPECT_EQ(current_span(spans, 10'000), 2u);

    const std::vector<Section> sections{{1, "Refrão", 0, 2}};
    // Section 7 is not in the list, hence the empty name and the role outro. Its start, 23 / 44100
    // = 0.00052 s, rounds up to 0.001, while 22 / 44100 = 0.000499 s further down rounds to 0.
    auto rows = lyric_rows({{0, 44100, 1, false}, {23, 22 + 44100, 7, true}}, sections, 44100, nullptr);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (LyricsSection{0, 1, "Refrão", "refrao", 0.0, 1.0, false, {}}));
    EXPECT_EQ(rows[1].inicio_s, 0.001);
    EXPECT_EQ(rows[1].nome, "");
    EXPECT_EQ(rows[1].tipo, "outro");
    EXPECT_TRUE(rows[1].em_loop);
    EXPECT_EQ(lyric_rows({{0, 22, 1, false}}, sections, 44100, nullptr)[0].fim_s, 0.0);
    EXPECT_EQ(lyric_rows({{0, 3, 1, false}}, sections, 0, nullptr)[0].fim_s, 3.0);
    const SectionLyricsMap lines{{1, {"la", "la"}}};
    rows = lyric_rows({{0, 10, 1, false}, {10, 20, 7, false}}, sections, 44100, &lines);
    EXPECT_EQ(rows[0].linhas, (Lines{"la", "la"}));
    EXPECT_TRUE(rows[1].linhas.empty());
}

TEST(LyricFeed, RoleKeysOfNames)
{
    // Accents, brackets and digits, even one glued on as in Verso2, do not hide a role. A chorus
    // word wins over final and intro, and Coros is not taken for a chorus.
    const std::pair<const char*, const char*> cases[] = {
        {"Início", "inicio"},        {"(Inicio 2)", "inicio"},  {"Pré-refrão", "pre_refrao"},
        {"Refrão final", "refrao"},  {"Coros", "outro"},        {"Intro/Refrão", "refrao"},
        {"Ponte", "ponte"},          {"Solo de guitarra", "instrumental"}, {"Fim", "final"},
        {"Tag", "tag"},              {"Espontâneo", "ministracao"}, {"Verso2", "verso"},
        {"Ministração", "ministracao"}, {"Bis", "outro"},       {"", "outro"},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(section_role_key(name), key) << name;
}

TEST(LyricFeed, FingerprintOfNothingAndOfChanges)
{
    EXPECT_EQ(lyrics_fingerprint(std::nullopt, {}, {}), "af64724c8602eb6e");
    const std::vector<Section> sections{{1, "Verso", 0, 8}};
    CustomLyrics typed;
    typed.secoes["1"] = {"Verso", 0, "la la"};
    const std::string base = lyrics_fingerprint("x", typed, sections);
    // Only an accent changes, so the typed text has to be hashed without folding.
    typed.secoes["1"].letra = "la lá";
    EXPECT_NE(lyrics_fingerprint("x", typed, sections), base);
    EXPECT_NE(lyrics_fingerprint("x", {}, {{1, "Verso", 0, 9}}), lyrics_fingerprint("x", {}, sections));
}

TEST(ChartLyrics, WordsOfTheLyricLines)
{
    EXPECT_FALSE(chart_has_lyrics(parse_chart("[Intro]\nG D\n\n[Refrão]\nAleluia\n")));
    EXPECT_TRUE(chart_has_lyrics(parse_chart("Santo, santo\n")));
    EXPECT_FALSE(chart_has_lyrics(parse_chart("meu_deus\n")));
    EXPECT_FALSE(chart_has_lyrics(Chart{}));

    struct Heard {
        std::string text;
    };
    const Chart chart = parse_chart("[Refrão]\nSanto santo santo\nDeus forte\nNação\n");
    // Santo stands three times in the chart but is heard once, so it adds one, and Deus makes 2.
    // In the next case santo is heard twice and NAÇÃO matches across case, giving 3.
    EXPECT_EQ(count_chart_words(chart, std::vector<Heard>{{"santo é o senhor"}, {"Deus"}}), 2u);
    EXPECT_EQ(count_chart_words(chart, std::vector<Heard>{{"santo santo"}, {"NAÇÃO"}}), 3u);
    EXPECT_EQ(count_chart_words(chart, std::vector<Heard>{}), 0u);
    EXPECT_EQ(count_chart_words(parse_chart("G D\n"), std::vector<Heard>{{"santo"}}), 0u);

    // The repeated line Santo is given once, the lower-case santo at the end stays, and the
    // heading is left out.
    EXPECT_EQ(chart_prompt(parse_chart("[Verso]\nSanto\nSanto\nDeus forte\nsanto\n")), "Santo Deus forte santo");
    EXPECT_EQ(chart_prompt(parse_chart("G D\n")), "");
}

}  // namespace
}  // namespace tavrilen::library
