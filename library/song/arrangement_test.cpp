/*
 * Checks the grid arithmetic, the base arrangement, both map conversions, validation and segment
 * building against values worked out by hand. Most cases use 120 bpm, 4/4 and 44100 Hz, where a
 * bar is exactly 88200 frames and expected frames are simple multiples. Messages are compared in
 * full and in order, so changing a text or the sequence of checks breaks these tests. The segment
 * tests share a fixture whose song is longer than its sections, which exposes the extension of the
 * last one.
 */
#include "library/song/arrangement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrilen::library {
namespace {

// The plain item: played once, uncut and not held, so it qualifies for the extension to the end of
// the file.
Item it(std::uint32_t section) { return Item{section, 1, std::nullopt, false}; }

BeatGrid regular() { return BeatGrid{120.0, 4, 1000, 44100, {}}; }
// The marks sit exactly where regular() puts bars 0 to 2, so both grids should give the same
// answers.
BeatGrid marked() { return BeatGrid{120.0, 4, 1000, 44100, {1000, 89200, 177400}}; }

TEST(Arrangement, GridArithmetic)
{
    const BeatGrid g = regular();
    EXPECT_EQ(bar_len_at(g, 0), 88200.0);
    // On a regular grid the length does not depend on the frame, even far into the song.
    EXPECT_EQ(bar_len_at(g, 10'000'000), 88200.0);
    EXPECT_EQ(bar_start(g, 3), 265600U);
    EXPECT_EQ(next_bar_start(g, 999), 1000U);
    EXPECT_EQ(next_bar_start(g, 1000), 89200U);
    EXPECT_EQ(nearest_bar(g, 45100), 0U);
    EXPECT_EQ(nearest_bar(g, 45101), 1U);
    // Before first_beat there is no earlier boundary, so bar 0 is the nearest.
    EXPECT_EQ(nearest_bar(g, 10), 0U);

    BeatGrid single = g;
    // One mark must change nothing. Were it used, bar 0 would start at frame 5 instead of 1000.
    single.bars = {5};
    for (std::uint64_t a : {0ULL, 999ULL, 1000ULL, 45101ULL, 500000ULL}) {
        EXPECT_EQ(bar_len_at(single, a), bar_len_at(g, a));
        EXPECT_EQ(nearest_bar(single, a), nearest_bar(g, a));
        EXPECT_EQ(next_bar_start(single, a), next_bar_start(g, a));
    }

    const BeatGrid m = marked();
    // Beyond the last mark: 2 + floor((500000 - 177400) / 88200) = 5.
    EXPECT_EQ(bar_index(m, 500000), 5U);
    EXPECT_EQ(bar_start(m, 5), 442000U);
    EXPECT_EQ(bar_len_at(m, 500000), 88200.0);
    // A frame exactly on the last mark has to move on to the first extrapolated bar, 177400 +
    // 88200.
    EXPECT_EQ(next_bar_start(m, 177400), 265600U);
    EXPECT_EQ(bar_len_at(m, 10), 88200.0);  // before the first mark: bar 0
    EXPECT_EQ(next_bar_start(m, 10), 1000U);

    // Odd grids answer without failing.
    for (BeatGrid odd : {BeatGrid{0.0, 4, 0, 44100, {}}, BeatGrid{std::nan(""), 0, 7, 0, {}},
                         BeatGrid{120.0, 4, 0, 44100, {5, 5, 5}}, BeatGrid{120.0, 4, 0, 44100, {9, 3}}}) {
        (void)bar_len_at(odd, 1000);
        (void)nearest_bar(odd, 1000);
        // With the NaN tempo each bar starts at frame 7, and with marks 5, 5, 5 no bar starts
        // later than 5. Neither grid gets past 1000, so the bounded walk gives up and returns
        // 1001.
        EXPECT_GT(next_bar_start(odd, 1000), 1000U);
    }
    // Negative input gives 0, a half rounds up, and a value too large for 64 bits gives the
    // maximum.
    EXPECT_EQ(round_frames(-3.0), 0U);
    EXPECT_EQ(round_frames(2.5), 3U);
    EXPECT_EQ(round_frames(1e30), std::numeric_limits<std::uint64_t>::max());
}

TEST(Arrangement, OriginalArrangement)
{
    SongMap m;
    // Listed against start-bar order, so the expected items, id 2 before id 1, prove the sort.
    m.sections = {{1, "B", 8, 4}, {2, "A", 0, 8}};
    m.arrangements = {{"A1", {}}, {"B1", {}}};
    m.active = 1;
    ensure_original_arrangement(m);
    ASSERT_EQ(m.arrangements.size(), 3U);
    EXPECT_EQ(m.arrangements[0], (Arrangement{"Original", {{2, 1, std::nullopt, false}, {1, 1, std::nullopt, false}}}));
    EXPECT_EQ(m.active, 1U);

    // Only the exact name matches: "original" keeps its empty item list, while "Original" is
    // rebuilt at its own index and not moved to the front.
    m.arrangements = {{"A1", {}}, {"original", {}}, {"Original", {}}};
    // Out of range for three arrangements, so it has to fall back to 0.
    m.active = 5;
    ensure_original_arrangement(m);
    ASSERT_EQ(m.arrangements.size(), 3U);
    EXPECT_EQ(m.arrangements[2].items.size(), 2U);
    EXPECT_TRUE(m.arrangements[1].items.empty());
    EXPECT_EQ(m.active, 0U);
}

TEST(Arrangement, ScaleMap)
{
    SongMap m;
    // Odd frames, so that halving them lands on .5 and shows the direction of rounding: 1001 to
    // 501, 3001 to 1501, and the cue 3..5 to 2..3.
    m.grid = BeatGrid{120.0, 4, 1001, 44100, {1001, 3001}};
    m.sections = {{1, "A", 0, 4}};
    m.cues.en = {{1, 3, 5}};
    EXPECT_EQ(scale_map(m, 1.0), m);
    const SongMap s = scale_map(m, 2.0);
    EXPECT_EQ(s.grid->bpm, 240.0);
    EXPECT_EQ(s.grid->first_beat, 501U);
    EXPECT_EQ(s.grid->bars, (std::vector<std::uint64_t>{501, 1501}));
    EXPECT_EQ(s.cues.en[0], (CueClip{1, 2, 3}));
    EXPECT_EQ(s.sections, m.sections);
    // The input map must keep its frames, as the conversion works on a clone.
    EXPECT_EQ(m.grid->first_beat, 1001U);

    // Counted at another rate: frames x rate / the grid's rate, the tempo unchanged.
    EXPECT_EQ(map_at_rate(m, 44100), m);
    EXPECT_EQ(map_at_rate(m, 0), m);
    const SongMap r = map_at_rate(m, 48000);
    EXPECT_EQ(r.grid->sample_rate, 48000U);
    EXPECT_EQ(r.grid->bpm, 120.0);
    EXPECT_EQ(r.grid->first_beat, 1090U);  // 1001 x 160 / 147 = 1089.52, rounded
    EXPECT_EQ(r.grid->bars, (std::vector<std::uint64_t>{1090, 3266}));
    EXPECT_EQ(r.cues.en[0], (CueClip{1, 3, 5}));
    // Going back gives 1090 x 147 / 160 = 1001.44, rounded to the starting 1001. Rounding happens
    // both ways, so not every frame has to survive a round trip.
    EXPECT_EQ(map_at_rate(r, 44100).grid->first_beat, 1001U);
}

TEST(Arrangement, ValidateMap)
{
    SongMap m;
    m.sections = {{1, "A", 0, 4}};
    EXPECT_EQ(validate_map(m, 1000), (std::vector<std::string>{"ha secoes, mas a grade de compassos ainda nao foi definida"}));
    // Tempo and meter are both out of range, yet only the tempo is expected. With 0 beats a bar
    // has no length, so every section starts at frame 0 and none is reported as late.
    m.grid = BeatGrid{500.0, 0, 0, 44100, {}};
    // A covers bars 0 to 8, B 4 to 12 and C 4 to 8. A and C overlap too, but they are not
    // neighbours in start order and get no message.
    m.sections = {{1, "A", 0, 8}, {2, "B", 4, 8}, {3, "C", 4, 4}, {1, " \t", 20, 0}};
    EXPECT_EQ(validate_map(m, 10'000'000),
              (std::vector<std::string>{"o andamento deve ficar entre 20 e 400 bpm (veio 500.0)",
                                        "a secao ' \t' tem zero compassos", "a secao 1 esta sem nome",
                                        "ha secoes com o mesmo numero de identificacao",
                                        "as secoes 'A' e 'B' se sobrepoem", "as secoes 'B' e 'C' se sobrepoem"}));
    m.grid->bpm = 120.0;
    m.grid->beats_per_bar = 17;
    // Section starts are still computed with the rejected meter: 17 beats make 374850 frames a
    // bar, so bar 100 lies far beyond the song length.
    m.sections = {{1, "A", 0, 4}, {2, "Late", 100, 4}};
    EXPECT_EQ(validate_map(m, 88200 * 50), (std::vector<std::string>{"o compasso deve ter de 1 a 16 tempos (veio 17)",
                                                                     "a secao 'Late' comeca depois do fim da musica"}));
}

// Three adjoining sections cover bars 0 to 16, and the default song has 18 bars. The two spare
// bars show whether the last segment was extended.
struct SegmentsFixture : ::testing::Test {
    SongMap map;
    static constexpr std::uint64_t kBar = 88200;
    SegmentsFixture()
    {
        map.grid = BeatGrid{120.0, 4, 0, 44100, {}};
        map.sections = {{1, "Intro", 0, 4}, {2, "Verso", 4, 8}, {3, "Final", 12, 4}};
    }
    Result<ArrangedTimeline> run(std::vector<Item> items, std::uint64_t length = 18 * kBar)
    {
        // The arrangement is named "A", which the expected error texts quote.
        return arrangement_segments(map, Arrangement{"A", std::move(items)}, length);
    }
};

TEST_F(SegmentsFixture, RepeatsHoldsAndCuts)
{
    // Three passes with a hold, a cut from 4 bars to 2, and a cut of 12 bars on an 8-bar section.
    // Only the third pass may carry the hold.
    auto t = run({{2, 3, std::nullopt, true}, {1, 1, 2, false}, {2, 1, 12, false}});
    ASSERT_TRUE(t.ok()) << t.error().message();
    const std::vector<ArrangedSegment> expected{
        {4 * kBar, 12 * kBar, 0, 2, 0, false}, {4 * kBar, 12 * kBar, 0, 2, 1, false},
        {4 * kBar, 12 * kBar, 0, 2, 2, true},  {0, 2 * kBar, 1, 1, 0, false},
        {4 * kBar, 12 * kBar, 2, 2, 0, false}};
    EXPECT_EQ(t->segments, expected);
    EXPECT_EQ(t->warnings, (std::vector<std::string>{
                               "o corte de 'Verso' pede 12 compassos, mas a secao tem 8: tocando a secao inteira"}));
    // 3 x 8 + 2 + 8 bars. The list ends with section 2, not the last section, so nothing is
    // extended.
    EXPECT_EQ(t->total, 34 * kBar);
}

TEST_F(SegmentsFixture, TheLastSectionPlaysToTheEndOfTheFile)
{
    auto plain = run({it(1), it(3)});
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->segments.back().end, 18 * kBar);
    // The cut equals the full 4 bars, yet being set at all is enough to stop the extension.
    auto cut = run({it(1), {3, 1, 4, false}});
    EXPECT_EQ(cut->segments.back().end, 16 * kBar);
    auto held = run({it(1), {3, 1, std::nullopt, true}});
    EXPECT_EQ(held->segments.back().end, 16 * kBar);
    // The file ends inside the section: bars 12 to 16 are clamped to 15, with a warning.
    auto short_file = run({it(3)}, 15 * kBar);
    ASSERT_TRUE(short_file.ok());
    EXPECT_EQ(short_file->segments.back().end, 15 * kBar);
    EXPECT_EQ(short_file->warnings,
              (std::vector<std::string>{"a secao 'Final' passa do fim da musica: cortada no fim do arquivo"}));
}

TEST_F(SegmentsFixture, CountIn)
{
    // One bar of count-in moves every section one bar later, so the song is given 20 bars here.
    map.grid->first_beat = 88200;
    auto t = segments_with_count_in(map, Arrangement{"A", {it(2)}}, 20 * kBar);
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(t->segments.size(), 2U);
    // The count-in borrows id 2 from the first section played.
    EXPECT_EQ(t->segments[0], (ArrangedSegment{0, 88200, 0, 2, 0, false}));
    EXPECT_EQ(t->total, 88200 + 8 * kBar);
    map.no_count_in = true;
    EXPECT_EQ(segments_with_count_in(map, Arrangement{"A", {it(2)}}, 20 * kBar)->segments.size(), 1U);
    map.no_count_in = false;
    map.grid->first_beat = 0;
    EXPECT_EQ(segments_with_count_in(map, Arrangement{"A", {it(2)}}, 20 * kBar)->segments.size(), 1U);
}

TEST_F(SegmentsFixture, Errors)
{
    struct Case {
        std::vector<Item> items;
        std::uint64_t length;
        const char* error;
    };
    // Each case breaks one rule. In the fifth the section starts exactly at the song length, which
    // already counts as past the end. In the last the first item alone exceeds the limit, yet the
    // message gives the total of both.
    const Case cases[] = {
        {{}, 18 * kBar, "o arranjo 'A' esta vazio"},
        {{it(9)}, 18 * kBar, "o arranjo 'A' usa uma secao que nao existe (numero 9)"},
        {{{2, 1, 0, false}}, 18 * kBar, "o corte da secao 'Verso' precisa de pelo menos 1 compasso"},
        {{{2, 0, std::nullopt, false}}, 18 * kBar, "'Verso' esta com zero repeticoes"},
        {{it(1), it(3)}, 12 * kBar, "a secao 'Final' comeca depois do fim da musica"},
        {{{1, 4'000'000'000U, std::nullopt, false}, {2, 5, std::nullopt, false}}, 18 * kBar,
         "o arranjo 'A' ficou grande demais (4000000005 segmentos; o limite e 100000)"},
    };
    for (const auto& c : cases) {
        auto t = run(c.items, c.length);
        ASSERT_FALSE(t.ok()) << c.error;
        EXPECT_EQ(t.error().message(), c.error);
    }
    // Up to the limit is fine.
    auto at_limit = run({{1, static_cast<std::uint32_t>(kMaxArrangedSegments), std::nullopt, false}});
    ASSERT_TRUE(at_limit.ok());
    EXPECT_EQ(at_limit->segments.size(), kMaxArrangedSegments);

    // From here the item is valid, so the error can only come from the grid checks, which run
    // before any item is read.
    map.grid.reset();
    EXPECT_EQ(run({it(1)}).error().message(), "defina a grade de compassos (andamento e compasso) antes de montar um arranjo");
    map.grid = BeatGrid{std::nan(""), 4, 0, 44100, {}};
    EXPECT_EQ(run({it(1)}).error().message(), "o andamento deve ficar entre 20 e 400 bpm (veio NaN)");
    map.grid = BeatGrid{120.0, 17, 0, 44100, {}};
    EXPECT_EQ(run({it(1)}).error().message(), "o compasso deve ter de 1 a 16 tempos (veio 17)");
}

}  // namespace
}  // namespace tavrilen::library
