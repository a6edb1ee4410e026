/*
 * Checks complete_placement, build_named_spans and split_resung_blocks on small sketched charts. A
 * list of sketches becomes entries through entries_of, and the words, voicing and placements
 * around them are made by hand, so the in-order search is never run here. The complete_placement
 * cases give a filled PlacementState and compare the starts that come back; the span cases start
 * one step later, from starts and lengths written into the test. Because complete_placement may
 * write into the state it gets, the table-driven tests build a fresh one for every row.
 */
#include "library/charts/placed_sections.h"

#include <gtest/gtest.h>

#include "library/charts/testing/lyric_fixtures.h"
#include "library/charts/testing/trace_capture.h"

namespace tavrilen::library {
namespace {

using testing::BlockSketch;
using testing::chart_of;
using testing::voiced_of;

// Stands for an entry without a start, so that a row such as {8, o, 24, o} can be read as a list
// of bars.
constexpr std::nullopt_t o = std::nullopt;

// Four lines of long words: estimated at 8 bars with two bars per line.
const std::vector<std::string_view> kVerse{"aurora serena", "caminho longo", "montanha alta", "horizonte azul"};
// ResungBlocksSplitLongSpans puts the first line, word for word, into bar 20; a change here must
// be made there too, or the refrain is no longer heard in that test.
const std::vector<std::string_view> kChorus{"santo santo poderoso eterno", "digno louvado sempre", "gloria gloria",
                                            "aleluia amem"};

/** Entries of the sketched blocks; `written` gives chords-only blocks their bar counts.  */
std::vector<BlockEntry> entries_of(std::initializer_list<BlockSketch> blocks, std::vector<std::uint32_t> written = {})
{
    // The written bars must be set on the chart before the entries are made, since the entries are
    // built from its blocks.
    Chart chart = chart_of(blocks);
    // w moves on at blocks without lyrics alone, so `written` follows their order and not the
    // block index: {4, 4} for Tag, Verso, Instrumental, Refrão sets blocks 0 and 2. Values left
    // over are ignored, and a chords-only block past the end of the list keeps the bars it had.
    for (std::size_t i = 0, w = 0; i < chart.blocks.size(); ++i)
        if (chart.blocks[i].lines.empty() || chart.blocks[i].lines[0].lyrics.empty())
            if (w < written.size()) chart.blocks[i].bars = written[w++];
    return make_block_entries(chart.blocks);
}

// The words do not depend on the group: verse() and verse(3) sing the same lines but carry
// different content groups, while two calls with the default count as the same content.
BlockSketch verse(BlockKey group = 1) { return {"Verso", kVerse, group}; }
BlockSketch chorus(BlockKey group = 2) { return {"Refrão", kChorus, group}; }
// One chord line and no lyrics, which is what entries_of looks for when it hands out written bar
// counts.
BlockSketch chords(std::string_view kind) { return {kind, {}, 9, {"G D"}}; }

VoicedBars voiced_until(std::uint64_t n, std::uint64_t last_voiced_end)
{
    // Bars from last_voiced_end to the end stay silent; the test on n keeps the loop inside the
    // list when last_voiced_end is larger than the song.
    VoicedBars v(n, false);
    for (std::uint64_t b = 0; b < last_voiced_end && b < n; ++b) v[b] = true;
    return v;
}

TEST(PlacedSections, AcceptanceAndFallback)
{
    // Much sung (40 long words), five sung blocks, one found by its words: nothing.
    const std::vector<BlockEntry> five = entries_of({verse(), chorus(), verse(3), chorus(), verse(4)});
    // One long word in each of 40 bars is enough to count as much singing, which is what makes the
    // number of located blocks matter.
    BarWords busy(40, std::vector<std::string>{"palavra"});
    PlacementState st(five.size());
    record_placement(st, 0, 0, 8, true);
    EXPECT_FALSE(complete_placement(five, st, {busy, 40}, VoicedBars(40, true)));
    // With two located blocks the same words and the same entries are accepted, so the limit lies
    // between one and two.
    st.located = 2;
    EXPECT_TRUE(complete_placement(five, st, {busy, 40}, VoicedBars(40, true)));

    // Nothing placed: the first sung block goes to the first two voiced bars after the written intro.
    const std::vector<BlockEntry> intro = entries_of({chords("Intro"), verse()}, {4});
    // Twelve bars without a word: little was sung, so an empty placement is not refused and the
    // fallback is reached.
    const BarWords quiet(12);
    // `start` is the bar expected for the verse, entry 1. The intro is written as 4 bars, so the
    // look for two voiced bars begins at bar 4: in "xx....x.xxxx" bars 0 and 1 come too early, bar
    // 6 stands alone, and 8 with 9 is the first pair. With n = 7 a pair at 6 would need bar 7,
    // which the song does not have, even when the voiced list is longer.
    struct Case {
        const char* what;
        VoicedBars voiced;
        std::uint64_t n;
        std::optional<std::uint64_t> start;
    } cases[] = {
        {"voiced from bar 6", voiced_of("......xxxxxx"), 12, 6},
        {"a lone voiced bar is passed", voiced_of("xx....x.xxxx"), 12, 8},
        {"the pair may not run past the song", voiced_of("......x"), 7, o},
        {"nor past a longer voiced list", voiced_of("......xx"), 7, o},
        {"a short voiced list is silence after its end", voiced_of("......x"), 12, o},
    };
    for (const Case& c : cases) {
        PlacementState s(intro.size());
        const auto starts = complete_placement(intro, s, {quiet, c.n}, c.voiced);
        // A refused chart and a verse without a start both compare equal to `o` here.
        EXPECT_EQ(starts ? (*starts)[1] : std::nullopt, c.start) << c.what;
    }
    // Without a sung block there is nothing to put on the voiced bars, so the result is none
    // although the whole song is voiced.
    PlacementState none(2);
    EXPECT_FALSE(complete_placement(entries_of({chords("Intro"), chords("Final")}), none, {quiet, 12}, VoicedBars(12, true)));
}

TEST(PlacedSections, MissedBlocksAndSpacing)
{
    const BarWords quiet(64);
    const VoicedBars voiced(64, true);
    // The missed blocks are estimated at 8 bars, the same as the placed lengths. In {0, o, o, 40}
    // entry 1 is next to 0 and gets 0 + 8 = 8, entry 2 is next to 40 and gets 40 - 8 = 32. In {8,
    // 10, 20, o} the 10 is pushed to 8 + 4 = 12 and the last becomes 20 + 8 = 28; with n = 31
    // fewer than four bars remain after 28, so it is dropped. With n = 20 a start at 16 has
    // exactly four bars left and stays.
    struct Case {
        const char* what;
        std::vector<std::optional<std::uint64_t>> placed;  // lengths 8 where placed
        std::uint64_t n;
        FinalStarts want;
    } cases[] = {
        {"between 8 and 24: forward and backward agree", {8, o, 24, o}, 64, {8, 16, 24, 32}},
        {"the nearer neighbour decides", {0, o, o, 40}, 64, {0, 8, 32, 40}},
        {"before the first placed: backward", {o, o, 30, o}, 64, {14, 22, 30, 38}},
        {"starts kept four bars apart", {8, 10, 20, o}, 64, {8, 12, 20, 28}},
        {"a start within four bars of the end is dropped", {8, 10, 20, o}, 31, {8, 12, 20, o}},
        {"so is one past the end", {0, o, o, o}, 20, {0, 8, 16, o}},
    };
    const std::vector<BlockEntry> e = entries_of({verse(), chorus(), verse(3), chorus()});
    for (const Case& c : cases) {
        PlacementState st(e.size());
        st.located = 2;
        for (std::size_t i = 0; i < c.placed.size(); ++i)
            if (c.placed[i]) record_placement(st, i, *c.placed[i], 8, true);
        const auto starts = complete_placement(e, st, {quiet, c.n}, voiced);
        ASSERT_TRUE(starts) << c.what;
        EXPECT_EQ(*starts, c.want) << c.what;
    }
}

TEST(PlacedSections, TraceOfTheEntries)
{
    const std::vector<BlockEntry> e = entries_of({chords("Intro"), verse()}, {4});
    PlacementState st(e.size());
    record_placement(st, 1, 6, 8, true);
    const BarWords quiet(20);
    std::string text;
    // The variable is set to an empty text and the trace is still expected: being set is what
    // counts, not the value.
    testing::with_env("DEBUG_CHART", "", [&] {
        text = testing::with_stderr(testing::StderrSink::file,
                                    [&] { (void)complete_placement(e, st, {quiet, 20}, VoicedBars(20, true)); });
    });
    // The layout is compared to the character, so a change of column widths in the trace has to be
    // repeated here. The intro shows its 4 written bars and no start; the verse was found at bar 6
    // and keeps it.
    EXPECT_EQ(text,
              "   0 Intro        linhas  0 compassos Some(4) achada None inicio None\n"
              "   1 Verso        linhas  4 compassos None achada Some(6) inicio Some(6)\n"
              "  compassos por linha 2, escala 1\n");
    text = testing::with_stderr(testing::StderrSink::file,
                                [&] { (void)complete_placement(e, st, {quiet, 20}, VoicedBars(20, true)); });
    EXPECT_EQ(text, "");
}

TEST(PlacedSections, NamedSpans)
{
    // Puts the given lengths into a new state, builds the spans and, when there are any, also
    // checks their order, overlap and bounds. `lengths` may be shorter than the entries, which
    // leaves the others without a recorded length, but must not be longer.
    const auto spans_of = [](const std::vector<BlockEntry>& e, const std::vector<std::optional<std::uint64_t>>& lengths,
                             const FinalStarts& starts, const VoicedBars& voiced, std::uint64_t n) {
        PlacementState st(e.size());
        for (std::size_t i = 0; i < lengths.size(); ++i) st.lengths[i] = lengths[i];
        auto spans = build_named_spans(e, st, starts, voiced, n);
        if (spans) {
            EXPECT_EQ(testing::named_spans_fault(*spans, n), "") << testing::spans_text(*spans);
        }
        return spans;
    };
    using Spans = std::vector<NamedSpan>;
    const std::vector<BlockEntry> one = entries_of({verse()});

    // Silent last 10 bars of 100: the last block ends there and the rest is "Final".
    EXPECT_EQ(spans_of(one, {8}, {84}, voiced_until(100, 90), 100),
              (Spans{{0, 84, "Intro"}, {84, 6, "Verso"}, {90, 10, "Final"}}));
    // A long last span: the block keeps its length and a filler named by the voice follows.
    EXPECT_EQ(spans_of(one, {8}, {60}, voiced_until(100, 90), 100),
              (Spans{{0, 60, "Intro"}, {60, 8, "Verso"}, {68, 22, "Ministração"}, {90, 10, "Final"}}));
    VoicedBars sparse = voiced_until(100, 68);
    // This single voiced bar keeps the end of the singing at 90, so "Final" still starts there;
    // bars 68 to 88 are silent, and that turns the filler's name from "Ministração" to
    // "Instrumental".
    sparse[89] = true;
    EXPECT_EQ(spans_of(one, {8}, {60}, sparse, 100),
              (Spans{{0, 60, "Intro"}, {60, 8, "Verso"}, {68, 22, "Instrumental"}, {90, 10, "Final"}}));
    // Three bars left after the last span join it.
    EXPECT_EQ(spans_of(entries_of({verse(), chords("Final")}, {3}), {o}, {4, o}, VoicedBars(20, true), 20),
              (Spans{{0, 4, "Intro"}, {4, 16, "Verso"}}));
    // A refrain laid out as 8 bars comes back with 20 before the next block: 8 and a filler of 12.
    EXPECT_EQ(spans_of(entries_of({chorus(), verse(), chorus(), verse(3)}), {}, {0, 8, 16, 36}, VoicedBars(44, true), 44),
              (Spans{{0, 8, "Refrão"}, {8, 8, "Verso"}, {16, 8, "Refrão"}, {24, 12, "Ministração"}, {36, 8, "Verso"}}));
    // Blocks without lyrics: the opening span takes the first one's name; those between two
    // placed blocks get their written bars before the next.
    EXPECT_EQ(spans_of(entries_of({chords("Tag"), verse(), chords("Instrumental"), chorus()}, {4, 4}), {}, {o, 4, o, 20},
                       VoicedBars(28, true), 28),
              (Spans{{0, 4, "Tag"}, {4, 12, "Verso"}, {16, 4, "Instrumental"}, {20, 8, "Refrão"}}));
    // The only entry has no start, so there is nothing to lay out and the result is none rather
    // than an empty list.
    EXPECT_FALSE(spans_of(one, {}, {o}, VoicedBars(8, true), 8));
}

TEST(PlacedSections, ResungBlocksSplitLongSpans)
{
    const std::vector<BlockEntry> e = entries_of({chorus(), verse()});
    BarWords words(40);
    // The refrain's whole first line in one bar; the other 39 bars are empty, so a cut can come
    // from bar 20 alone.
    words[20] = {"santo", "santo", "poderoso", "eterno"};
    const BarContext ctx{words, 40};
    using Spans = std::vector<NamedSpan>;
    // The verse in bars 8 to 31 is cut at 20: 12 bars before it, 8 for the refrain, and 32 - 28 =
    // 4 left to go on as verse. One bar shorter leaves 3, which join the refrain as 8 + 3 = 11.
    // The span 16+7 also holds bar 20, four bars after its start, so its length is what spares it;
    // in 17+12 bar 20 is three bars after the start.
    struct Case {
        const char* what;
        Spans spans;
        Spans want;
    } cases[] = {
        {"refrain heard at bar 12 of a 24-bar verse", {{0, 8, "Refrão"}, {8, 24, "Verso"}},
         {{0, 8, "Refrão"}, {8, 12, "Verso"}, {20, 8, "Refrão"}, {28, 4, "Verso"}}},
        {"fewer than four bars left join the refrain", {{0, 8, "Refrão"}, {8, 23, "Verso"}},
         {{0, 8, "Refrão"}, {8, 12, "Verso"}, {20, 11, "Refrão"}}},
        {"a span of 7 bars is never cut", {{0, 8, "Refrão"}, {16, 7, "Verso"}}, {{0, 8, "Refrão"}, {16, 7, "Verso"}}},
        {"within four bars of the span's start it is not looked for", {{0, 8, "Refrão"}, {17, 12, "Verso"}},
         {{0, 8, "Refrão"}, {17, 12, "Verso"}}},
    };
    // Entry 0 is the refrain at bar 0 and entry 1 the verse, whose start is taken from the second
    // span so that starts and spans agree in every row.
    for (const Case& c : cases)
        EXPECT_EQ(split_resung_blocks(e, {0, c.spans[1].start_bar}, c.spans, ctx), c.want) << c.what;
}

}  // namespace
}  // namespace tavrilen::library
