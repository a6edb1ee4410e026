/*
 * Checks, on a 120 bpm grid whose bars are easy to work out by hand, where announcements land and
 * what the sections are called. Most placement cases go through `sections_of`, which prints
 * sections or the error as strings, while `announced` and the small lambdas build items from
 * seconds or from the bar they should reach. The remaining tests cover the counted beats, the
 * shifted grid and the folding of a leading "Início", including the inputs that must leave
 * everything as it was.
 */
#include "library/analysis/guide_sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/song/arrangement.h"

namespace tavrilen::library {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint64_t kBeat = 22050;  // 120 bpm
constexpr std::uint64_t kBar = 88200;   // 4/4

std::uint64_t at(double seconds) { return static_cast<std::uint64_t>(seconds * kRate + 0.5); }

// Leaves the bar marks empty, so bar positions come from the tempo alone: 2 s a bar in 4/4.
BeatGrid grid_120(std::uint32_t beats_per_bar = 4, std::uint64_t first_beat = 0)
{
    return BeatGrid{120.0, beats_per_bar, first_beat, kRate, {}};
}

using N = SectionKind::Named;

// Without `count`, and as long as `counting` is unset, the item is placed from its start, so
// `from` decides the bar.
GuideItem announced(N kind, double from, double to, std::optional<double> count = std::nullopt,
                    std::optional<std::uint32_t> number = std::nullopt, std::optional<std::string> label = std::nullopt)
{
    GuideItem item;
    item.kind = kind;
    item.start = at(from);
    item.end = at(to);
    if (count) item.count_start = at(*count);
    item.number = number;
    item.label = std::move(label);
    return item;
}

// "Intro 0+8" per section, or the error text.
std::vector<std::string> sections_of(const BeatGrid& grid, std::uint64_t length, const std::vector<GuideItem>& items,
                                     std::uint32_t counted = 4)
{
    auto r = place_guide_items(grid, length, items, counted);
    if (!r.ok()) return {"error: " + r.error().message()};
    std::vector<std::string> out;
    for (const Section& s : r->sections) {
        // The id is printed first because an added Início takes 1 and shifts the ids after it.
        out.push_back(std::to_string(s.id) + " " + s.name + " " + std::to_string(s.start_bar) + "+" + std::to_string(s.bars));
    }
    return out;
}

TEST(GuideSections, WorkedExamplePlacesSectionsAndClips)
{
    // With 2 s of counted beats the Intro aims at 2.1 s, bar 1, and is moved to 0; the verse aims
    // at 16 s, bar 8. The chorus aims at 33 s, halfway between bars 16 and 17, so the expected 16
    // also pins a tie to the earlier bar.
    const std::vector<GuideItem> items = {announced(N::Intro, 0.1, 0.6), announced(N::Verse, 13.0, 15.5, 14.0),
                                          announced(N::Chorus, 30.0, 32.5, 31.0)};
    auto r = place_guide_items(grid_120(), at(60), items, 4);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const std::vector<Section> sections = {{1, "Intro", 0, 8}, {2, "Verso", 8, 8}, {3, "Refrão", 16, 14}};
    EXPECT_EQ(r->sections, sections);
    const std::vector<CueClip> clips = {{1, at(0.1), at(0.6)}, {2, at(13.0), at(15.5)}, {3, at(30.0), at(32.5)}};
    EXPECT_EQ(r->clips, clips);
}

TEST(GuideSections, PlacementAndNames)
{
    const std::uint64_t song = at(60);  // 30 bars
    // An item whose count starts on bar b's downbeat lands on bar b + 1.
    auto on = [](N kind, std::uint32_t bar, std::optional<std::uint32_t> number = std::nullopt,
                 std::optional<std::string> label = std::nullopt) {
        // `bar` is the bar reached and must be at least 1, as the subtraction is unsigned. For bar
        // 5 the count is at 8.0 s, and 2 s of counted beats lead to 10.0 s, where bar 5 begins.
        const double count = static_cast<double>((bar - 1) * kBar) / kRate;
        return announced(kind, count - 1.0, count + 2.0, count, number, std::move(label));
    };
    auto custom_at = [](std::uint32_t bar, std::optional<std::string> label = std::nullopt) {
        const double from = static_cast<double>((bar - 1) * kBar) / kRate;  // targets bar `bar`
        return announced(N::Custom, from, from + 1.0, std::nullopt, std::nullopt, std::move(label));
    };
    struct Case {
        const char* what;
        std::vector<GuideItem> items;
        std::vector<std::string> out;
    };
    // A chorus counted at 6.2 s aims at 8.2 s, so bar 4, which is taken; the error says 5 because
    // the message counts bars from 1. One counted at 9.0 s aims at 11.0 s, between bars 5 and 6,
    // which is not past the custom item's bar 6, so the chorus takes over that entry and its bar.
    // The song is 30 bars long, so an item at bar 30 is already past the end.
    const std::vector<Case> cases = {
        {"a count on a downbeat starts the section one bar later", {on(N::Verse, 5)}, {"1 Início 0+5", "2 Verso 5+25"}},
        {"a first section past bar 0 gets an Início before it", {on(N::Verse, 3), on(N::Chorus, 10)},
         {"1 Início 0+3", "2 Verso 3+7", "3 Refrão 10+20"}},
        {"unnumbered repeats are numbered in order", {on(N::Verse, 1), on(N::Verse, 5), on(N::Chorus, 9), on(N::Verse, 13)},
         {"1 Início 0+1", "2 Verso 1 1+4", "3 Verso 2 5+4", "4 Refrão 9+4", "5 Verso 3 13+17"}},
        {"a said number wins", {on(N::Verse, 1), on(N::Verse, 5, 2), on(N::Verse, 9)},
         {"1 Início 0+1", "2 Verso 1 1+4", "3 Verso 2 5+4", "4 Verso 3 9+21"}},
        {"custom sections by label, numbered when repeated",
         {on(N::Verse, 1), custom_at(5, "Vamos"), custom_at(9, "Vamos"), custom_at(13), custom_at(17)},
         {"1 Início 0+1", "2 Verso 1+4", "3 Vamos 1 5+4", "4 Vamos 2 9+4", "5 Seção 1 13+4", "6 Seção 2 17+13"}},
        {"a custom item two bars after a section is dropped, three bars after it is kept",
         {on(N::Verse, 1), custom_at(3), on(N::Chorus, 9), custom_at(12)},
         {"1 Início 0+1", "2 Verso 1+8", "3 Refrão 9+3", "4 Seção 12+18"}},
        {"the same announcement on the same bar once", {on(N::Chorus, 4), announced(N::Chorus, 5.5, 6, 6.2)},
         {"1 Início 0+4", "2 Refrão 4+26"}},
        {"an announcement replaces a custom item on its bar",
         {on(N::Verse, 1), custom_at(6), announced(N::Chorus, 8.0, 8.6, 9.0)},
         {"1 Início 0+1", "2 Verso 1+5", "3 Refrão 6+24"}},
        {"two announcements on one bar", {on(N::Verse, 4), announced(N::Chorus, 5.5, 6, 6.2)},
         {"error: os avisos 'Verso' e 'Refrão' do guia caem no mesmo compasso (compasso 5)"}},
        {"an announcement on the last bar", {on(N::Verse, 1), on(N::Ending, 30)},
         {"error: um aviso do guia cai depois do fim da musica"}},
        {"a custom one there is dropped", {on(N::Verse, 1), custom_at(30)}, {"1 Início 0+1", "2 Verso 1+29"}},
        {"only custom items past the end", {custom_at(31)}, {"error: o guia nao marca nenhuma secao dentro da musica"}},
        {"nothing at all", {}, {"error: o guia nao marca nenhuma secao dentro da musica"}},
    };
    for (const Case& c : cases) EXPECT_EQ(sections_of(grid_120(), song, c.items), c.out) << c.what;
}

// The Intro said at 1.0 s aims at 3.0 s, halfway between bars 1 and 2, and the rule for a first
// Intro turns bar 1 into 0. With three beats a bar lasts 1.5 s, so a count at 6.0 s reaches 7.5 s,
// bar 5 of 40.
TEST(GuideSections, ReferenceFrameOfCountsAndOfCountingAnnouncements)
{
    // An Intro at the start whose bar comes out as 1 still starts the song.
    EXPECT_EQ(sections_of(grid_120(), at(60), {announced(N::Intro, 1.0, 1.5)}), std::vector<std::string>{"1 Intro 0+30"});
    // A counting announcement counts 3.5 beats back from its end: 8.0 - 1.75 s + 2 s = bar 4.
    GuideItem counting = announced(N::Bridge, 5.0, 8.0);
    // Without this flag the start at 5.0 s would be used, aiming at 7.0 s, a tie that goes to bar
    // 3.
    counting.counting = true;
    EXPECT_EQ(sections_of(grid_120(), at(60), {counting}), (std::vector<std::string>{"1 Início 0+4", "2 Ponte 4+26"}));
    // With three counted beats the target is 1.5 s after the count.
    EXPECT_EQ(sections_of(grid_120(3), at(60), {announced(N::Verse, 5.0, 7.0, 6.0)}, 3),
              (std::vector<std::string>{"1 Início 0+5", "2 Verso 5+35"}));
    // Listed bar marks: the end bar is found among the marks.
    BeatGrid marked = grid_120();
    // With marks present the tempo no longer sets the end: 10 frames past the third mark give end
    // bar 2, and a length of 5 bars runs two past the last mark, 3 + 2.
    marked.bars = {0, kBar, 2 * kBar, 3 * kBar};
    EXPECT_EQ(sections_of(marked, 2 * kBar + 10, {announced(N::Intro, 0.0, 0.5)}), std::vector<std::string>{"1 Intro 0+2"});
    EXPECT_EQ(sections_of(marked, 5 * kBar, {announced(N::Intro, 0.0, 0.5)}), std::vector<std::string>{"1 Intro 0+5"});
}

TEST(GuideSections, CountedBeatsPerBar)
{
    // Only the text enters the tally, so times and confidences are fixed values.
    auto counted = [](std::vector<std::string> texts) {
        std::vector<SpeechSegment> t;
        for (auto& text : texts) t.push_back(SpeechSegment{std::move(text), "pt", 0, 0, 1, 1, 0});
        return counted_beats_per_bar(t);
    };
    const std::string four = "um dois três quatro", three = "one two three", six = "quatro cinco seis";
    EXPECT_EQ(counted({four, four, four, four, four, three, three}), 4U);
    // 3 and 6 are counted twice each, and the larger wins the tie.
    EXPECT_EQ(counted({three, three, six, six, "Refrão"}), 6U);
    // A run may begin at 2 and follow another word; "1, 2" has too few values to be tallied.
    EXPECT_EQ(counted({"Verso 2, 3, 4", "1, 2"}), 4U);
    EXPECT_EQ(counted({"um dois", "um três quatro", "Refrão"}), std::nullopt);
}

TEST(GuideSections, RegridFromCount)
{
    const BeatGrid grid = grid_120(4, 10000);
    GuideItem counted = announced(N::Verse, 0, 0);
    counted.count_start = 10000 + 5 * kBeat;
    // The Intro has no count start, so the search passes over it to the verse.
    auto regrid = regrid_from_count(grid, 3, std::vector{announced(N::Intro, 0, 0), counted});
    ASSERT_TRUE(regrid.has_value());
    // Five beats leave 2 after a whole bar of 3, so the first downbeat moves to 10000 + 44100 =
    // 54100.
    EXPECT_EQ(*regrid, (BeatGrid{120.0, 3, 10000 + 2 * kBeat, kRate, {}}));

    // A single frame before the first beat is already too early.
    counted.count_start = 9999;
    EXPECT_EQ(regrid_from_count(grid, 3, std::vector{counted}), std::nullopt);
    EXPECT_EQ(regrid_from_count(grid, 3, std::vector{announced(N::Intro, 0, 0)}), std::nullopt);
    // The first beat is 0 here, so 9999 passes the earlier check and the zero tempo alone leads to
    // no grid.
    EXPECT_EQ(regrid_from_count(BeatGrid{0.0, 4, 0, kRate, {}}, 3, std::vector{counted}), std::nullopt);
}

TEST(GuideSections, MergeInicioSection)
{
    SongMap map;
    map.sections = {{1, "Início", 0, 4}, {2, "Intro", 4, 8}, {3, "Verso", 12, 8}};
    // Builds the arrangement over three sections first, so the two items expected below show that
    // the merge rebuilt it.
    ensure_original_arrangement(map);
    merge_inicio_section(map);
    // The section that remains keeps id 2 and gains 4 bars, 8 + 4 = 12.
    const std::vector<Section> merged = {{2, "Intro", 0, 12}, {3, "Verso", 12, 8}};
    EXPECT_EQ(map.sections, merged);
    ASSERT_EQ(map.arrangements.size(), 1U);
    EXPECT_EQ(map.arrangements[0].items.size(), 2U);

    // The first list has its Início at bar 2, the second has no section to fold it into.
    for (std::vector<Section> kept : {std::vector<Section>{{1, "Início", 2, 4}, {2, "Intro", 6, 8}},
                                      std::vector<Section>{{1, "Início", 0, 4}}}) {
        SongMap other;
        other.sections = kept;
        merge_inicio_section(other);
        EXPECT_EQ(other.sections, kept);
        // The early return comes before the arrangement is rebuilt, so none appears here.
        EXPECT_TRUE(other.arrangements.empty());
    }
}

}  // namespace
}  // namespace tavrilen::library
