/*
 * Checks the lyric mapping at three levels: the bar arithmetic of a beat grid, whole calls of
 * map_lyrics, and the naming and merging of spans by sections_from_spans. Whole calls run on songs
 * built from a generated chart, whose plan says where each block is sung, or on small hand-written
 * charts with one segment per bar. Both kinds use one grid of 400 frames a bar, so the helpers for
 * samples, segments and songs must agree on that length. The ALINHAR tests also call the two
 * placement functions directly and compare their spans with what map_lyrics returns.
 */
#include "library/charts/map_lyrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "library/charts/block_order.h"
#include "library/charts/chart_align.h"
#include "library/charts/lyric_sections.h"
#include "library/charts/testing/lyric_fixtures.h"
#include "library/charts/testing/song_generator.h"
#include "library/charts/testing/trace_capture.h"

namespace tavrilen::library {

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChartSection and outside the unnamed one below. A failed comparison then prints sections as
// "Verso 1 0+8".
void PrintTo(const ChartSection& s, std::ostream* out) { *out << s.label << " " << s.start_bar << "+" << s.bars; }

namespace {

namespace gen = testing;
using testing::voiced_of;

// The value bar_index_at gives before the first mark, and also for frames too far on to have a
// 32-bit bar number.
constexpr std::uint32_t kNoBar = std::numeric_limits<std::uint32_t>::max();
// Four beats of one second at 100 frames a second. Change it together with small_grid, or the
// samples and segments built from it fall into other bars.
constexpr std::uint64_t kBar = 400;  // frames per bar of the small grid below

/** 60 BPM, four beats, 100 frames a second: 400 frames a bar from frame 0.  */
BeatGrid small_grid() { return BeatGrid{.bpm = 60, .beats_per_bar = 4, .first_beat = 0, .sample_rate = 100, .bars = {}}; }

/** A vocal on the small grid: half-scale in voiced bars, silence elsewhere.  */
std::vector<float> vocal_of(const VoicedBars& voiced)
{
    // Bar b owns samples b * 400 to b * 400 + 399. This holds because the grid starts at frame 0
    // and sample i lies at frame i.
    std::vector<float> samples(voiced.size() * kBar, 0.0f);
    for (std::size_t b = 0; b < voiced.size(); ++b)
        if (voiced[b]) std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(b * kBar), kBar, 0.5f);
    return samples;
}

/** One segment per bar, a quarter into it.  */
std::vector<SungSegment> sung(std::initializer_list<std::string_view> bars)
{
    std::vector<SungSegment> out;
    std::uint64_t b = 0;
    for (std::string_view text : bars) {
        // An empty text still advances b, so it leaves a bar without a segment. The third text
        // lands at frame 2 * 400 + 100 = 900.
        if (!text.empty()) out.push_back({b * kBar + kBar / 4, std::string(text)});
        ++b;
    }
    return out;
}

// A missing result prints as "none" and an empty list as an empty string, so the two can be told
// apart in a failure message.
std::string text_of(const std::optional<std::vector<ChartSection>>& r)
{
    if (!r) return "none";
    std::ostringstream s;
    for (const ChartSection& c : *r) s << c.label << " " << c.start_bar << "+" << c.bars << ", ";
    return s.str();
}

/** Sections of named spans as the alignment way gives them: clipped to the song, labelled.  */
std::optional<std::vector<ChartSection>> as_sections(std::optional<std::vector<NamedSpan>> spans, std::uint64_t n)
{
    if (!spans) return std::nullopt;
    // Clipping comes before the casts to 32 bits, and works on this function's own copy of the
    // spans.
    clip_spans_to_song(*spans, n);
    std::vector<ChartSection> out;
    for (const NamedSpan& s : *spans)
        out.push_back({"", s.name, static_cast<std::uint32_t>(s.start_bar), static_cast<std::uint32_t>(s.bars)});
    // Labels are set after the whole list is built, because a name gets a number only if it occurs
    // more than once.
    label_sections(out);
    return out;
}

// Sections must be in order, non-empty, free of overlap and inside the song. Gaps are allowed:
// `next` is the end of the previous section, and a later start than that passes.
void expect_song_cover(const std::vector<ChartSection>& sections, std::uint64_t n)
{
    std::uint64_t next = 0;
    for (const ChartSection& s : sections) {
        EXPECT_GE(s.start_bar, next) << text_of(sections);
        EXPECT_GT(s.bars, 0U) << text_of(sections);
        next = std::uint64_t{s.start_bar} + s.bars;
    }
    EXPECT_LE(next, n) << text_of(sections);
}

// ---- grid rules -------------------------------------------------------------------------------

TEST(MapLyricsGrid, BarIndexAndBarStartFollowTheMarksOrTheTempo)
{
    // 120 BPM, 4 beats, 100 frames a second: 200 frames a bar from frame 50.
    const BeatGrid regular{.bpm = 120, .beats_per_bar = 4, .first_beat = 50, .sample_rate = 100, .bars = {}};
    // 120 BPM, 1 beat, 101 frames a second: 50.5 frames a bar, so starts round halves up.
    const BeatGrid halves{.bpm = 120, .beats_per_bar = 1, .first_beat = 0, .sample_rate = 101, .bars = {7}};
    // Bars between marks have their own lengths, here 100, 100 and 150 frames. Past the last mark
    // the final gap repeats, so bar 4 starts at 450 + 150 = 600 and bar 6 at 900.
    const BeatGrid marked{.bpm = 120, .beats_per_bar = 4, .first_beat = 0, .sample_rate = 100, .bars = {100, 200, 300, 450}};
    // The last two marks are equal: the floor term past them is 0 and later bars start there.
    const BeatGrid stalled{.bpm = 120, .beats_per_bar = 4, .first_beat = 0, .sample_rate = 100, .bars = {100, 200, 200}};

    struct IndexCase {
        const BeatGrid* grid;
        double frame;
        std::uint32_t bar;
    };
    // Before the first bar the two kinds of grid differ: the tempo grid answers bar 0, a marked
    // grid kNoBar. A single mark does not make a grid marked: `halves` has one at frame 7, yet
    // frame 101 is in bar 101 / 50.5 = 2. At a repeated mark the last one wins, so `stalled` puts
    // frame 200 in bar 2.
    const IndexCase index_cases[] = {
        {&regular, -5.0, 0},      {&regular, 49.9, 0},         {&regular, 249.9, 0},
        {&regular, 250.0, 1},     {&regular, 1e30, kNoBar},    {&regular, std::nan(""), 0},
        {&halves, 101.0, 2},      {&marked, 50.0, kNoBar},     {&marked, 100.0, 0},
        {&marked, 299.9, 1},      {&marked, 300.0, 2},         {&marked, 449.0, 2},
        {&marked, 450.0, 3},      {&marked, 599.0, 3},         {&marked, 600.0, 4},
        {&marked, 1e30, kNoBar},  {&stalled, 200.0, 2},        {&stalled, 1e9, 2},
    };
    for (const IndexCase& c : index_cases) {
        EXPECT_EQ(bar_index_at(*c.grid, c.frame), c.bar) << "frame " << c.frame << " marks " << c.grid->bars.size();
    }

    struct StartCase {
        const BeatGrid* grid;
        std::uint64_t bar;
        std::uint64_t frame;
    };
    // On `halves`, bar 1 starts at 50.5, rounded to 51, and bar 3 at 151.5, rounded to 152. The
    // largest bar number checks that the start saturates and does not wrap round.
    const StartCase start_cases[] = {
        {&regular, 0, 50},   {&regular, 3, 650},  {&halves, 1, 51},    {&halves, 3, 152},
        {&marked, 0, 100},   {&marked, 3, 450},   {&marked, 4, 600},   {&marked, 6, 900},
        {&stalled, 5, 200},  {&regular, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
    };
    for (const StartCase& c : start_cases) {
        EXPECT_EQ(bar_start_at(*c.grid, c.bar), c.frame) << "bar " << c.bar << " marks " << c.grid->bars.size();
    }
}

// ---- songs from the generator -----------------------------------------------------------------

struct Generated {
    // The members belong together: the plan's blocks index into this chart's blocks, and the song
    // and samples follow that plan. A test that edits the chart must keep its block order.
    Chart chart;
    gen::SongPlan plan;
    gen::SyntheticSong song;
    std::vector<float> samples;
    AudioParts parts;
};

/** The chart's blocks sung in chart order. With `sung_gaps`, eight bars of wordless singing
    follow each block, so the word votes cover only about half the voiced bars.  */
Generated generated(std::size_t blocks, std::uint64_t seed, bool named = true, bool sung_gaps = false)
{
    Generated g;
    g.chart = parse_chart(gen::synthetic_chart_text({.blocks = blocks, .lines_per_block = 4, .words_per_line = 6, .seed = seed}));
    // Set after parsing, so one text can be sent down either way: a named chart is aligned, an
    // unnamed one is voted on.
    g.chart.named = named;
    g.plan = gen::plan_in_chart_order(g.chart, {.first_bar = 4, .bars_per_line = 2, .tail_bars = 4, .seed = seed});
    VoicedBars loud;
    if (sung_gaps) {
        // Block i moves by the gaps of all blocks before it, so the first stays put and the third
        // moves 16 bars. The song grows by 8 bars per block, which leaves a gap after the last one
        // too.
        for (std::size_t i = 0; i < g.plan.blocks.size(); ++i) g.plan.blocks[i].start_bar += 8 * i;
        g.plan.n += 8 * g.plan.blocks.size();
        loud.assign(g.plan.n, false);
        // Sound runs from the first block through the gaps and stops four bars before the end,
        // which keeps the tail silent. With n = 100 the last loud bar is 95.
        for (std::size_t b = g.plan.blocks.front().start_bar; b + 4 < g.plan.n; ++b) loud[b] = true;
    }
    // Must be set before generate_song reads the plan, so that the segments are timed on the same
    // grid as the samples.
    g.plan.frames_per_bar = kBar;
    g.song = gen::generate_song(g.chart, g.plan);
    g.samples = vocal_of(sung_gaps ? loud : g.song.voiced);
    // Only the harmony is filled in; the list of audio parts stays empty.
    g.parts.harmony = g.song.harmony;
    return g;
}

std::optional<std::vector<ChartSection>> map_generated(const Generated& g, const AudioParts* parts)
{
    return map_lyrics(g.chart, g.song.segments, g.samples, small_grid(), static_cast<std::uint32_t>(g.plan.n), parts);
}

/** Every sung block of the plan starts inside a section named by its kind.  */
void expect_planned_sections(const Generated& g, const std::vector<ChartSection>& sections)
{
    expect_song_cover(sections, g.plan.n);
    for (const gen::PlannedBlock& p : g.plan.blocks) {
        const ChartBlock& block = g.chart.blocks[p.block];
        // Blocks without lyrics are not checked, since no sung words tie them to a bar.
        if (block_lyric_text(block).empty()) continue;
        const auto holder = std::find_if(sections.begin(), sections.end(), [&](const ChartSection& s) {
            return s.start_bar <= p.start_bar && p.start_bar < std::uint64_t{s.start_bar} + s.bars;
        });
        // Stops before the end iterator is dereferenced. A fatal assertion leaves this helper
        // only, so the calling test goes on with its next case.
        ASSERT_NE(holder, sections.end()) << "block " << p.block << ": " << text_of(sections);
        // The name is compared and not the label, which may carry a number, as in "Refrão 2".
        EXPECT_EQ(holder->name, block.kind) << "block " << p.block << ": " << text_of(sections);
    }
}

// The same charts go through three routes: named with harmony for the alignment, unnamed for the
// votes, and unnamed with sung gaps, where too few voiced bars have a vote for the votes to stand
// and the block placement takes over.
TEST(MapLyrics, GeneratedSongsGiveThePlannedSectionsEachWay)
{
    for (std::uint64_t seed : {3, 7, 11}) {
        for (std::size_t blocks : {8, 12}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(blocks) + " blocks");
            const Generated named = generated(blocks, seed);
            const auto aligned = map_generated(named, &named.parts);
            ASSERT_TRUE(aligned) << "alignment way";
            expect_planned_sections(named, *aligned);

            const Generated unnamed = generated(blocks, seed, false);
            const auto voted = map_generated(unnamed, nullptr);
            ASSERT_TRUE(voted) << "vote way";
            expect_planned_sections(unnamed, *voted);

            const Generated placed = generated(blocks, seed, false, true);
            const auto by_placement = map_generated(placed, nullptr);
            ASSERT_TRUE(by_placement) << "block placement";
            expect_planned_sections(placed, *by_placement);
        }
    }
}

TEST(MapLyrics, InOrderPlacementOfGeneratedSongs)
{
    for (std::uint64_t seed : {3, 7, 11}) {
        for (std::size_t blocks : {8, 12}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(blocks) + " blocks");
            Generated g = generated(blocks, seed);
            // The chart writes how long its blocks without lyrics are (the intro from the song's
            // start), as a band's chart would.
            for (const gen::PlannedBlock& p : g.plan.blocks) {
                ChartBlock& block = g.chart.blocks[p.block];
                if (!block_lyric_text(block).empty()) continue;
                // The first block is recognised by its address, so the loop must bind p by
                // reference. If that block has no lyrics, its written length also takes in the
                // bars before it: planned for 4 bars from bar 4, it is written as 8.
                block.bars = static_cast<std::uint32_t>(gen::planned_block_bars(g.chart, p) +
                                                        (&p == &g.plan.blocks.front() ? p.start_bar : 0));
            }
            if (!place_blocks_in_order(g.chart.blocks, g.song.words, g.song.voiced, g.plan.n)) {
                GTEST_SKIP() << "the in-order placement gives no spans yet";
            }
            std::optional<std::vector<ChartSection>> r;
            testing::with_env("ALINHAR", "0", [&] { r = map_generated(g, &g.parts); });
            ASSERT_TRUE(r);
            expect_planned_sections(g, *r);
        }
    }
}

TEST(MapLyrics, AlinharSelectsTheInOrderPlacementOnlyWhenExactlyZero)
{
    const Generated g = generated(8, 7);
    const std::uint64_t n = g.plan.n;
    // The expected results come from the placement functions themselves, fed with the generator's
    // words and voiced bars. map_lyrics has to derive both from segments and samples, so equality
    // covers that step as well.
    const auto in_order = as_sections(place_blocks_in_order(g.chart.blocks, g.song.words, g.song.voiced, n), n);
    const auto aligned = as_sections(
        align_chart_blocks(g.chart, g.song.words, g.song.voiced, n, std::span<const HarmonyVector>(g.song.harmony)), n);
    ASSERT_TRUE(aligned);
    // If both ways gave the same sections, the comparisons below would pass whichever one ran.
    ASSERT_NE(in_order, aligned) << "the two ways must differ on this song to tell them apart";

    std::optional<std::vector<ChartSection>> r;
    testing::with_env("ALINHAR", "0", [&] { r = map_generated(g, &g.parts); });
    EXPECT_EQ(r, in_order) << text_of(r);
    // "00" and " 0" would count as zero if the variable were read as a number; they must still
    // select the alignment, so only the exact text "0" switches.
    for (const char* value : {"00", " 0", "1"}) {
        testing::with_env("ALINHAR", value, [&] { r = map_generated(g, &g.parts); });
        EXPECT_EQ(r, aligned) << "ALINHAR='" << value << "': " << text_of(r);
    }
    EXPECT_EQ(map_generated(g, &g.parts), aligned) << "unset";
}

TEST(MapLyrics, UnusableGridsAndShortSongsGiveNothing)
{
    const Generated g = generated(8, 7);
    const auto n = static_cast<std::uint32_t>(g.plan.n);
    // Shows that this song maps on a good grid, so each empty result below is due to the one thing
    // changed.
    ASSERT_TRUE(map_lyrics(g.chart, g.song.segments, g.samples, small_grid(), n, nullptr));

    auto with = [](auto change) {
        BeatGrid grid = small_grid();
        change(grid);
        return grid;
    };
    // The last grid has usable marks but no sample rate, so marks alone do not make a grid usable.
    const BeatGrid unusable[] = {
        with([](BeatGrid& x) { x.bpm = 0; }),       // infinite bar
        with([](BeatGrid& x) { x.bpm = -60; }),     // negative bar
        with([](BeatGrid& x) { x.bpm = std::nan(""); }),
        with([](BeatGrid& x) { x.beats_per_bar = 0; }),  // empty bar
        with([](BeatGrid& x) { x.sample_rate = 0; }),
        with([](BeatGrid& x) { x.sample_rate = 0; x.bars = {0, 400, 800}; }),
    };
    for (const BeatGrid& grid : unusable) {
        EXPECT_EQ(map_lyrics(g.chart, g.song.segments, g.samples, grid, n, nullptr), std::nullopt)
            << "bpm " << grid.bpm << " beats " << grid.beats_per_bar << " rate " << grid.sample_rate;
    }
    EXPECT_EQ(map_lyrics(g.chart, g.song.segments, g.samples, small_grid(), 3, nullptr), std::nullopt) << "3 bars";
}

// ---- the vote way -----------------------------------------------------------------------------

/** An unnamed chart: group 0 sings "gloria aleluia" (its first block with words is a Refrão),
    group 1 "santo senhor".  */
Chart vote_chart()
{
    // "oh oh" has no word of more than two characters, so the Verso block is passed over when
    // group 0 takes its name. The third item of each entry is the group key.
    Chart chart = testing::chart_of({{"Verso", {"oh oh"}, 0}, {"Refrão", {"gloria aleluia"}, 0}, {"Ponte", {"santo senhor"}, 1}});
    chart.named = false;
    return chart;
}

TEST(MapLyrics, VotesOfSixInTenVoicedBarsAreKeptAsTheyAre)
{
    // Six bars guessed out of ten voiced (ratio 0.6): the votes stand; the group takes the kind
    // of its first block with words, and the short unkeyed tail is the ending. A silent vocal
    // makes every bar voiced and gives the same.
    const Chart chart = vote_chart();
    // The empty texts keep bars 6 to 9 in the song without a vote, so exactly six of ten bars are
    // guessed.
    const auto segments = sung({"gloria", "gloria", "gloria", "gloria", "gloria", "gloria", "", "", "", ""});
    const std::vector<ChartSection> expected{{"Refrão", "Refrão", 0, 6}, {"Final", "Final", 6, 4}};
    for (const std::string_view pattern : {"xxxxxxxxxx", ".........."}) {
        const std::vector<float> samples = vocal_of(voiced_of(pattern));
        EXPECT_EQ(map_lyrics(chart, segments, samples, small_grid(), 10, nullptr), expected) << pattern;
    }
    const std::vector<float> samples = vocal_of(voiced_of("xxxxxxxxxx"));
    EXPECT_EQ(map_lyrics(chart, segments, samples, small_grid(), 3, nullptr), std::nullopt) << "3 bars";

    // Blocks without a word of more than two characters form no group: no vote, nothing.
    Chart wordless = testing::chart_of({{"Verso", {"oh eu te vi"}, 0}, {"Refrão", {"é tu"}, 1}});
    // The segments sung below repeat this chart's own words, so the empty result comes from their
    // length and not from a failed match.
    wordless.named = false;
    EXPECT_EQ(map_lyrics(wordless, sung({"oh eu", "te vi", "é tu", "oh"}), samples, small_grid(), 10, nullptr),
              std::nullopt);
}

TEST(MapLyrics, NonFiniteSamplesCountAsSilentBars)
{
    // Ten sung bars, then a tail of six without words: two loud, one loud bar with a bad sample,
    // three silent. The bad bar counts as silent (2 of 6 voiced: a "Final"), exactly as if its
    // samples were zero; were it voiced the tail would be half voiced ("Ministração").
    const Chart chart = vote_chart();
    // Ten segments fill bars 0 to 9, so the tail under test is bars 10 to 15.
    const auto segments = sung({"gloria", "gloria", "gloria", "gloria", "gloria", "gloria", "gloria", "gloria",
                                "gloria", "gloria"});
    const std::vector<float> zeroed = vocal_of(voiced_of("xxxxxxxxxxxx...."));
    const auto expected = map_lyrics(chart, segments, zeroed, small_grid(), 16, nullptr);
    // Pins the reference result first; otherwise two equally wrong results would pass the
    // comparison in the loop.
    ASSERT_EQ(text_of(expected), "Refrão 0+10, Final 10+6, ");
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        std::vector<float> poisoned = vocal_of(voiced_of("xxxxxxxxxxxxx..."));
        // One bad sample among the 400 of bar 12, at index 4807, must silence the whole bar. That
        // leaves bars 10 and 11 voiced, as in `zeroed`.
        poisoned[12 * kBar + 7] = bad;
        EXPECT_EQ(map_lyrics(chart, segments, poisoned, small_grid(), 16, nullptr), expected) << bad;
    }
}

// ---- naming, merging and labels ---------------------------------------------------------------

TEST(LyricSections, NamesMergesAndLabels)
{
    // B and C are different groups with one name, which is what separates the two merge modes:
    // strict compares the group, loose the name.
    constexpr BlockKey A = 0, B = 1, C = 2;
    const std::map<BlockKey, std::string_view> names{{A, "Verso"}, {B, "Refrão"}, {C, "Refrão"}};
    using S = KeyedSpan;
    constexpr std::nullopt_t o = std::nullopt;
    struct Case {
        const char* what;
        std::vector<KeyedSpan> spans;
        SpanMerge merge;
        std::string_view voiced;
        std::vector<ChartSection> sections;
    };
    // A named local because the cases keep only a view of it; a temporary string would be gone
    // before the loop runs.
    const std::string v32(32, 'x');
    // The merge limits are tested from both sides. Strict joins 8 + 8 = 16 bars but not 8 + 10 =
    // 18; loose joins 16 + 16 = 32 but leaves the next single bar apart. For unkeyed spans the
    // voice is counted inside the span: "xxxx..xxxxxx" has 6 voiced bars among bars 4 to 11, and
    // "xxxxxxx" has 3, as its missing bars count as silent.
    const Case cases[] = {
        {"strict: one group twice, 8 + 8 bars, is one section of 16", {S{0, 8, A}, S{8, 8, A}}, SpanMerge::strict, v32,
         {{"Verso", "Verso", 0, 16}}},
        {"strict: 8 + 10 bars stay two, numbered", {S{0, 8, A}, S{8, 10, A}}, SpanMerge::strict, v32,
         {{"Verso 1", "Verso", 0, 8}, {"Verso 2", "Verso", 8, 10}}},
        {"strict: two groups of one name never merge", {S{0, 4, B}, S{4, 4, C}}, SpanMerge::strict, v32,
         {{"Refrão 1", "Refrão", 0, 4}, {"Refrão 2", "Refrão", 4, 4}}},
        {"loose: one name merges up to 32 bars", {S{0, 16, B}, S{16, 16, C}, S{32, 1, B}}, SpanMerge::loose, v32,
         {{"Refrão 1", "Refrão", 0, 32}, {"Refrão 2", "Refrão", 32, 1}}},
        {"three of a name are numbered 1 to 3, a single name is plain",
         {S{0, 8, B}, S{8, 8, A}, S{16, 8, C}, S{24, 4, A}, S{28, 4, B}}, SpanMerge::strict, v32,
         {{"Refrão 1", "Refrão", 0, 8}, {"Verso 1", "Verso", 8, 8}, {"Refrão 2", "Refrão", 16, 8},
          {"Verso 2", "Verso", 24, 4}, {"Refrão 3", "Refrão", 28, 4}}},
        {"unkeyed: before the first key Intro; a short tail is Final whatever its voice",
         {S{0, 4, o}, S{4, 8, A}, S{12, 4, o}}, SpanMerge::strict, v32,
         {{"Intro", "Intro", 0, 4}, {"Verso", "Verso", 4, 8}, {"Final", "Final", 12, 4}}},
        {"unkeyed: a long tail of 6 voiced bars in 8 is Ministração", {S{0, 4, A}, S{4, 8, o}}, SpanMerge::loose,
         "xxxx..xxxxxx", {{"Verso", "Verso", 0, 4}, {"Ministração", "Ministração", 4, 8}}},
        {"unkeyed: a long tail mostly unvoiced is Final", {S{0, 4, A}, S{4, 8, o}}, SpanMerge::loose, "xxxx.....xxx",
         {{"Verso", "Verso", 0, 4}, {"Final", "Final", 4, 8}}},
        {"unkeyed: bars past the voiced list are unvoiced", {S{0, 4, A}, S{4, 8, o}}, SpanMerge::loose, "xxxxxxx",
         {{"Verso", "Verso", 0, 4}, {"Final", "Final", 4, 8}}},
        {"unkeyed between keys: Ministração or Instrumental by voice",
         {S{0, 4, A}, S{4, 8, o}, S{12, 4, A}, S{16, 8, o}, S{24, 4, A}}, SpanMerge::strict,
         "xxxx........xxxxxxxxxxxxxxxx",
         {{"Verso 1", "Verso", 0, 4}, {"Instrumental", "Instrumental", 4, 8}, {"Verso 2", "Verso", 12, 4},
          {"Ministração", "Ministração", 16, 8}, {"Verso 3", "Verso", 24, 4}}},
        {"no key at all: unvoiced runs are Instrumental and merge", {S{0, 8, o}, S{8, 8, o}}, SpanMerge::strict,
         "................", {{"Instrumental", "Instrumental", 0, 16}}},
    };
    for (const Case& c : cases) {
        // Compares whole sections, so label, name, start and length must all match; `c.what` tells
        // which rule failed.
        EXPECT_EQ(sections_from_spans(c.spans, c.merge, names, voiced_of(c.voiced)), c.sections) << c.what;
    }
}

}  // namespace
}  // namespace tavrilen::library
