/*
 * Checks that blocks start where they are heard and that the spans stay inside the song, using
 * songs generated from a plan of block starts. Most tests follow one path: chart_of builds a chart
 * from shared sketches, with_intro_bars writes the first block's length, sing generates the heard
 * words and voiced bars, and place_blocks_in_order gets both sides. Changes made by hand, through
 * hear or the voiced list, must follow sing because they edit what it generated. Songs made by
 * sing use two bars per line, so a four-line block takes 8 bars in the expected spans.
 */
#include "library/charts/block_order.h"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "library/charts/testing/lyric_fixtures.h"
#include "library/charts/testing/song_generator.h"
#include "library/charts/testing/trace_capture.h"

namespace tavrilen::library {
namespace {

using testing::chart_of;
using testing::spans_text;
using Spans = std::vector<NamedSpan>;

// A block counts as sung when at least one line yields words from its lyrics, so a block with no
// lines, or with lines that hold only chords, does not.
bool sung(const ChartBlock& block)
{
    return std::any_of(block.lines.begin(), block.lines.end(),
                       [](const ChartLine& l) { return !chart_text_words(l.lyrics).empty(); });
}

TEST(BlockOrder, GeneratedSongsGetTheirPlannedBlocksInOrder)
{
    // The cases vary song size, line length and the share of missed words. missed is per thousand,
    // so 50 means 5 percent and 100 means 10 percent.
    struct Case {
        std::size_t blocks;
        std::uint64_t bars_per_line;
        std::uint64_t seed;
        std::uint32_t missed;
    } cases[] = {{8, 2, 1, 0}, {8, 1, 2, 0}, {12, 2, 3, 50}, {16, 2, 4, 100}, {8, 4, 5, 0}, {12, 3, 6, 50}};
    for (const Case& c : cases) {
        Chart chart = parse_chart(testing::synthetic_chart_text({.blocks = c.blocks, .seed = c.seed}));
        testing::SongPlan plan =
            testing::plan_in_chart_order(chart, {.first_bar = 4, .bars_per_line = c.bars_per_line, .seed = c.seed});
        // Has to be set before generate_song reads the plan below.
        plan.missed_per_mille = c.missed;
        // The chart writes how long its blocks without lyrics are (the intro from the song's
        // start), as a band's chart would.
        for (const testing::PlannedBlock& p : plan.blocks)
            if (!sung(chart.blocks[p.block]))
                chart.blocks[p.block].bars = static_cast<std::uint32_t>(
                    testing::planned_block_bars(chart, p) + (&p == &plan.blocks.front() ? p.start_bar : 0));
        const testing::SyntheticSong song = testing::generate_song(chart, plan);
        const auto spans = place_blocks_in_order(chart.blocks, song.words, song.voiced, plan.n);
        const std::string where = fmt::format("{} blocks, {} bars per line, seed {}", c.blocks, c.bars_per_line, c.seed);
        ASSERT_TRUE(spans) << where;
        EXPECT_EQ(testing::named_spans_fault(*spans, plan.n), "") << where << ": " << spans_text(*spans);
        // Every sung block starts a span of its kind, in the planned order.
        std::size_t from = 0;
        // from moves past each matched span, so a block can only match a span later than the one
        // before it. This is what checks the order and not just the presence of the starts.
        for (const testing::PlannedBlock& p : plan.blocks) {
            const ChartBlock& block = chart.blocks[p.block];
            if (!sung(block)) continue;
            // The search goes by start bar alone and the kind is compared afterwards, so a failure
            // tells a missing start apart from a span with the wrong name.
            const auto it = std::find_if(spans->begin() + static_cast<std::ptrdiff_t>(from), spans->end(),
                                         [&](const NamedSpan& s) { return s.start_bar == p.start_bar; });
            ASSERT_NE(it, spans->end()) << where << ": " << block.name << " at " << p.start_bar << " in "
                                        << spans_text(*spans);
            EXPECT_EQ(it->name, block.kind) << where << ": " << block.name;
            from = static_cast<std::size_t>(it - spans->begin()) + 1;
        }
    }
}


// Four sung blocks of four lines with words of their own, and two without lyrics.
const testing::BlockSketch kVerse{"Verso", {"aurora serena desperta", "caminho longo adiante", "montanha alta distante",
                                            "horizonte azul brilhante"}, 1};
const testing::BlockSketch kChorus{"Refrão", {"santo santo poderoso eterno", "digno louvado rei vencedor",
                                              "gloria gloria ao cordeiro", "aleluia amem para sempre"}, 2};
const testing::BlockSketch kBridge{"Ponte", {"mares abertos rochas firmes", "ventos fortes nuvens passam",
                                             "tempestade acalmada enfim", "refugio seguro encontrado"}, 3};
const testing::BlockSketch kVerse2{"Verso", {"estrela guia nossa jornada", "lanterna acesa iluminando",
                                             "passos firmes sem temer", "chegada prometida virá"}, 4};
// Opens with the refrain's first line and goes on with the bridge's first line, so the first line
// alone cannot tell it from kChorus. With two lines it takes 4 bars where the other sung sketches
// take 8.
const testing::BlockSketch kEcho{"Ponte", {"santo santo poderoso eterno", "mares abertos rochas firmes"}, 6};
// Holds a chord line and no lyrics, so nothing of it can be heard. Its length has to come from the
// bars written in the chart or from where its neighbours start.
const testing::BlockSketch kIntro{"Intro", {}, 5, {"G D Em C"}};

// One performance of a chart block. block indexes the chart's list with the intro at 0, so {1, 4}
// in these charts is the verse starting at bar 4.
struct Sung {
    std::size_t block;
    std::uint64_t start;
};

// The list gives what is sung, which may differ from what the chart writes: a block may be left
// out, or listed twice to be sung twice. Each entry gets two bars per line.
testing::SyntheticSong sing(const Chart& chart, const std::vector<Sung>& sung_blocks, std::uint64_t n)
{
    testing::SongPlan plan;
    for (const Sung& s : sung_blocks) plan.blocks.push_back({s.block, s.start, 2});
    plan.n = n;
    return testing::generate_song(chart, plan);
}

// Takes the chart by value and returns the changed copy. The chart must have at least one block,
// and the length goes to block 0, which is the intro in the charts used here.
Chart with_intro_bars(Chart chart, std::uint32_t bars)
{
    chart.blocks[0].bars = bars;
    return chart;
}

TEST(BlockOrder, NothingWithoutLyricLines)
{
    const BarWords words(8, std::vector<std::string>{"santo"});
    // The verse here has three lines of one word each, and they are expected not to be enough to
    // place anything, although eight voiced bars of heard words are supplied.
    EXPECT_FALSE(place_blocks_in_order(chart_of({kIntro, {"Verso", {"paz", "sim", "luz"}, 1}}).blocks, words,
                                       VoicedBars(8, true), 8));
    EXPECT_FALSE(place_blocks_in_order({}, words, VoicedBars(8, true), 8));
}

TEST(BlockOrder, WhereTheSearchFindsTheBlocks)
{
    // want is the full list of spans, including the closing "Final" span, which is in no chart and
    // appears when bars remain after the last block.
    struct Case {
        const char* what;
        Chart chart;
        std::vector<Sung> sung;
        std::uint64_t n;
        Spans want;
    };
    // The wanted spans follow from the starts. In the first case the verse at 30 ends at 38, the
    // refrain ends at 46, and 4 of the 50 bars are left for the closing span; the intro grows from
    // its written 4 bars to 30. In the second, the unheard bridge gets the gap from 20 to 28. In
    // the third the refrain ends exactly at 20, so neither the bridge nor a closing span appears.
    // In the fourth, the refrains at 12 and 20 join into one span of 16 bars.
    const Case cases[] = {
        {"the first sung block is looked for in the whole song", with_intro_bars(chart_of({kIntro, kVerse, kChorus}), 4),
         {{1, 30}, {2, 38}}, 50, {{0, 30, "Intro"}, {30, 8, "Verso"}, {38, 8, "Refrão"}, {46, 4, "Final"}}},
        {"a block not heard is laid between its neighbours", with_intro_bars(chart_of({kIntro, kVerse, kChorus, kBridge, kVerse2}), 4),
         {{1, 4}, {2, 12}, {4, 28}}, 40,
         {{0, 4, "Intro"}, {4, 8, "Verso"}, {12, 8, "Refrão"}, {20, 8, "Ponte"}, {28, 8, "Verso"}, {36, 4, "Final"}}},
        {"blocks past the song's end are not searched", with_intro_bars(chart_of({kIntro, kVerse, kChorus, kBridge}), 4),
         {{1, 4}, {2, 12}}, 20, {{0, 4, "Intro"}, {4, 8, "Verso"}, {12, 8, "Refrão"}}},
        {"a refrain sung twice where the chart writes it once", with_intro_bars(chart_of({kIntro, kVerse, kChorus, kBridge}), 4),
         {{1, 4}, {2, 12}, {2, 20}, {3, 28}}, 40,
         {{0, 4, "Intro"}, {4, 8, "Verso"}, {12, 16, "Refrão"}, {28, 8, "Ponte"}, {36, 4, "Final"}}},
        {"a content seen before is looked for past the first window",
         with_intro_bars(chart_of({kIntro, kVerse, kChorus, kVerse2, kChorus}), 4), {{1, 4}, {2, 12}, {3, 20}, {4, 40}}, 52,
         {{0, 4, "Intro"}, {4, 8, "Verso"}, {12, 8, "Refrão"}, {20, 20, "Verso"}, {40, 8, "Refrão"}, {48, 4, "Final"}}},
        {"a bridge opening with the refrain's words is the bridge", with_intro_bars(chart_of({kIntro, kVerse, kChorus, kEcho}), 4),
         {{1, 4}, {2, 12}, {3, 20}}, 32, {{0, 4, "Intro"}, {4, 8, "Verso"}, {12, 8, "Refrão"}, {20, 4, "Ponte"}, {24, 8, "Final"}}},
    };
    for (const Case& c : cases) {
        const testing::SyntheticSong song = sing(c.chart, c.sung, c.n);
        std::optional<Spans> spans;
        std::string trace;
        // The placement has to run inside both helpers, since its trace depends on the environment
        // variable and is written to the standard error being captured.
        testing::with_env("DEBUG_CHART", "", [&] {
            trace = testing::with_stderr(testing::StderrSink::file,
                                         [&] { spans = place_blocks_in_order(c.chart.blocks, song.words, song.voiced, c.n); });
        });
        // Stops the test here when there is no result, because the next check dereferences spans.
        ASSERT_TRUE(spans) << c.what;
        EXPECT_EQ(spans_text(*spans), spans_text(c.want)) << c.what;
        // Only the refrain sung twice makes the search skip a repeat.
        const bool repeat = trace.find("    antes da parte 3: o bloco da parte 2 foi cantado de novo em 20 (8 compassos)\n") != std::string::npos;
        // The expected result is tied to the wording of the case's description, so renaming that
        // case means changing this prefix too. The bars in the trace line are those of the second
        // refrain: start 20, length 8.
        EXPECT_EQ(repeat, std::string_view(c.what).starts_with("a refrain sung twice")) << c.what << "\n" << trace;
        // Also fails if a skip is traced for another part, bar or length, which the exact search
        // above would miss.
        EXPECT_EQ(trace.find("antes da parte") != std::string::npos, repeat) << c.what;
    }
}

/** Adds heard words to bar b and makes it voiced.  */
void hear(testing::SyntheticSong& song, std::uint64_t b, std::initializer_list<const char*> words)
{
    // Appends after words the bar already has. b is not checked, so it must be below the length of
    // both lists.
    for (const char* w : words) song.words[b].emplace_back(w);
    song.voiced[b] = true;
}

std::uint64_t start_of_last(const Spans& spans, std::string_view name)
{
    // Searches from the back, because a name can occur several times and the cases ask about the
    // last refrain. With no match the result is UINT64_MAX, which no case wants, so a missing
    // refrain fails the comparison.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it)
        if (it->name == name) return it->start_bar;
    return UINT64_MAX;
}

TEST(BlockOrder, StartsMovedByKnownLengthsAndVoice)
{
    const Chart twice = with_intro_bars(chart_of({kIntro, kVerse, kChorus, kVerse, kChorus}), 4);
    const Chart once = with_intro_bars(chart_of({kIntro, kVerse, kChorus}), 4);
    // chart points at one of the two charts above, which therefore have to outlive the cases.
    // change may be empty when the song is used as generated.
    struct Case {
        const char* what;
        const Chart* chart;
        std::vector<Sung> sung;
        std::function<void(testing::SyntheticSong&)> change;
        std::uint64_t want;  // start of the last refrain
    };
    // In the two-round chart the first verse runs from 4 to 12, so 8 bars after the second verse
    // at 20 predicts the refrain at 28. The next two cases sing it at 34 and differ only in the
    // words at bars 28, 30 and 32: words found in neither block let the start move to 34, while
    // words from the verse's last line keep it at 28. The last two cases silence bar 12, then 12
    // and 13, which moves the start to the first voiced bar, 13 or 14.
    const Case cases[] = {
        {"predicted after the verse's known length", &twice, {{1, 4}, {2, 12}, {3, 20}, {4, 28}}, {}, 28},
        {"sung later, ad-libs between: where its first line is heard", &twice, {{1, 4}, {2, 12}, {3, 20}, {4, 34}},
         [](testing::SyntheticSong& s) {
             hear(s, 28, {"uou", "yeah"});
             hear(s, 30, {"vem", "agora"});
             hear(s, 32, {"ninguem", "igual"});
         },
         34},
        {"sung later, the verse's words between: the predicted bar", &twice, {{1, 4}, {2, 12}, {3, 20}, {4, 34}},
         [](testing::SyntheticSong& s) {
             hear(s, 28, {"horizonte", "azul"});
             hear(s, 30, {"brilhante", "horizonte"});
             hear(s, 32, {"azul", "brilhante"});
         },
         28},
        {"an unvoiced start bar before a voiced one", &once, {{1, 4}, {2, 12}},
         [](testing::SyntheticSong& s) { s.voiced[12] = false; }, 13},
        {"two unvoiced bars", &once, {{1, 4}, {2, 12}},
         [](testing::SyntheticSong& s) { s.voiced[12] = s.voiced[13] = false; }, 14},
    };
    for (const Case& c : cases) {
        testing::SyntheticSong song = sing(*c.chart, c.sung, 48);
        // Calling an empty std::function throws, so cases without a change skip the call.
        if (c.change) c.change(song);
        const auto spans = place_blocks_in_order(c.chart->blocks, song.words, song.voiced, 48);
        ASSERT_TRUE(spans) << c.what;
        EXPECT_EQ(start_of_last(*spans, "Refrão"), c.want) << c.what << ": " << spans_text(*spans);
        EXPECT_EQ(testing::named_spans_fault(*spans, 48), "") << c.what;
    }
}

TEST(BlockOrder, TracesTheSearchAndSurvivesABrokenStandardError)
{
    // The refrain's opening is heard too thinly for a phrase match: the scoring scan finds it.
    const Chart chart = with_intro_bars(chart_of({kIntro, kVerse, kChorus}), 4);
    // Only the verse is generated. The refrain's words are added by hand below, with gaps, so its
    // opening line is heard as just "santo poderoso".
    testing::SyntheticSong song = sing(chart, {{1, 4}}, 24);
    hear(song, 12, {"santo", "poderoso"});
    hear(song, 14, {"louvado"});
    hear(song, 16, {"gloria", "gloria"});
    hear(song, 17, {"ao", "cordeiro"});
    hear(song, 18, {"aleluia", "amem"});
    hear(song, 19, {"para", "sempre"});
    // Bars 13 and 15 get no words from the calls above, so hear does not mark them. The loop makes
    // the whole refrain, bars 12 to 19, voiced.
    for (std::uint64_t b = 12; b < 20; ++b) song.voiced[b] = true;
    const auto place = [&] { return place_blocks_in_order(chart.blocks, song.words, song.voiced, 24); };

    std::optional<Spans> spans;
    std::string text;
    testing::with_env("DEBUG_CHART", "1", [&] { text = testing::with_stderr(testing::StderrSink::file, [&] { spans = place(); }); });
    ASSERT_TRUE(spans);
    EXPECT_EQ(spans_text(*spans), "Intro 0+4, Verso 4+8, Refrão 12+8, Final 20+4");
    // The lines are searched for as one string, so they must follow each other in the trace with
    // nothing between. The brackets after the phrase are empty, as no phrase match was found.
    // Starts 11 and 12 both score 9.00 points, but 12 is where the verse ends (4 + 8), and the
    // start one bar off it drops to 8.92.
    EXPECT_NE(text.find("    frase da parte 2 (santo santo poderoso eterno digno louvado rei vencedor): [] busca 9..21\n"
                        "    parte 2 inicio 11 pontos 9.00 linhas 4 valor 8.92 (busca 9..21, conta 12, cpl 2)\n"
                        "    parte 2 inicio 12 pontos 9.00 linhas 4 valor 9.00 (busca 9..21, conta 12, cpl 2)\n"),
              std::string::npos)
        << text;

    // Without the switch nothing is written; a trace that cannot be written changes nothing.
    EXPECT_EQ(testing::with_stderr(testing::StderrSink::file, [&] { EXPECT_EQ(place(), spans); }), "");
    // On POSIX, writing to a pipe without a reader raises SIGPIPE, which by default ends the
    // process, so getting as far as the comparison is part of the check.
    for (const testing::StderrSink sink : {testing::StderrSink::broken_pipe, testing::StderrSink::closed})
        testing::with_env("DEBUG_CHART", "", [&] { (void)testing::with_stderr(sink, [&] { EXPECT_EQ(place(), spans); }); });
}

TEST(BlockOrder, SpansStayInsideTheSongWhateverTheListSizes)
{
    const Chart chart = with_intro_bars(chart_of({kIntro, kVerse, kChorus, kBridge, kChorus}), 4);
    const testing::SyntheticSong song = sing(chart, {{1, 4}, {2, 12}, {3, 20}, {4, 28}}, 40);
    // Pairs each length from 0 to 40 with lists that are empty, half as long, equally long, or 40
    // bars long and so often longer than the song. A size never exceeds 40, the length sing was
    // given, which keeps the iterators below in range.
    for (std::uint64_t n = 0; n <= 40; ++n)
        for (const std::size_t size : {std::size_t{0}, static_cast<std::size_t>(n / 2), static_cast<std::size_t>(n), std::size_t{40}}) {
            const BarWords words(song.words.begin(), song.words.begin() + static_cast<std::ptrdiff_t>(size));
            const VoicedBars voiced(song.voiced.begin(), song.voiced.begin() + static_cast<std::ptrdiff_t>(size));
            const auto spans = place_blocks_in_order(chart.blocks, words, voiced, n);
            // Having no result is allowed for these inputs. Only spans that are returned must fit
            // the song.
            if (spans) {
                EXPECT_EQ(testing::named_spans_fault(*spans, n), "") << n << " bars, lists of " << size;
            }
        }
}

TEST(BlockOrder, ASongFarLongerThanItsListsCostsNoMoreThanTheLists)
{
    // Bars past the lists are silent and unvoiced: the song's length moves only the closing span.
    const Chart chart = with_intro_bars(chart_of({kIntro, kVerse, kChorus, kBridge, kChorus}), 4);
    const testing::SyntheticSong song = sing(chart, {{1, 4}, {2, 12}, {3, 20}, {4, 28}}, 40);
    const auto near = place_blocks_in_order(chart.blocks, song.words, song.voiced, 1000);
    ASSERT_TRUE(near);
    // A loop over the song's bars would not finish in practice at these lengths, and at UINT64_MAX
    // adding even one bar to n would wrap to 0.
    for (const std::uint64_t n : {std::uint64_t{1'000'000'000'000}, UINT64_MAX}) {
        const auto far = place_blocks_in_order(chart.blocks, song.words, song.voiced, n);
        ASSERT_TRUE(far) << n;
        // The sizes must match before the lists are compared without their last span.
        ASSERT_EQ(far->size(), near->size()) << spans_text(*far);
        EXPECT_EQ(spans_text(Spans(far->begin(), far->end() - 1)), spans_text(Spans(near->begin(), near->end() - 1)));
        EXPECT_EQ(far->back().start_bar, near->back().start_bar);
        // The closing span has to end exactly at n, so it alone takes up the extra bars.
        EXPECT_EQ(far->back().start_bar + far->back().bars, n);
    }
}

}  // namespace
}  // namespace tavrilen::library
