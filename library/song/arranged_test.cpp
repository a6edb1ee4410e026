#include "library/song/arranged.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "library/song/beats.h"
#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tiny_wav;

constexpr std::uint64_t kBar = 88200;  // 120 bpm, 4/4, 44100 Hz
constexpr std::uint64_t kBeat = 22050;

Item it(std::uint32_t section, std::uint32_t repeat = 1, bool hold = false)
{
    return Item{section, repeat, std::nullopt, hold};
}

// A song folder with a click, a bass and (optionally) a Portuguese guide whose samples are all
// 0.5, so cut cues are easy to recognise.
struct SongFixture {
    TempDir dir;
    Song song;

    /** Files and grid at `rate`: `frames` counts at 44.1 kHz, as kBar does.  */
    explicit SongFixture(bool with_guide, std::uint64_t frames = 20 * kBar, std::uint32_t rate = 44100)
    {
        frames = frames * rate / 44100;
        write_tiny_wav(dir / "Click.wav", frames, rate);
        write_tiny_wav(dir / "Baixo.wav", frames, rate);
        if (with_guide) {
            std::vector<float> half(frames, 0.5F);
            engine::testing::write_wav(dir / "Guia PT.wav", engine::testing::WavFormat::Float32, 1, rate, half);
        }
        auto files = list_audio_files(dir.path());
        EXPECT_TRUE(files.ok());
        song = build_song(SongFolder{"S", dir.path(), *files}, default_role_rules(), SongConfig{});
        song.map.grid = BeatGrid{120.0, 4, kBar * rate / 44100, rate, {}};
        song.map.sections = {{1, "Intro", 0, 4}, {2, "Verso", 4, 8}, {3, "Final", 12, 4}};
        song.map.arrangements = {{"Original", {it(1), it(2), it(3)}}};
    }
};

TEST(ArrangedPlan, NoArrangementMeansNoPlan)
{
    SongFixture f(false);
    f.song.map.active = 1;
    auto plan = build_arranged_plan(f.song, Lang::Pt, 44100);
    ASSERT_TRUE(plan.ok());
    EXPECT_FALSE(*plan);
    f.song.map.active = 0;
    f.song.map.grid.reset();
    EXPECT_FALSE(*build_arranged_plan(f.song, Lang::Pt, 44100));

    Song empty = f.song;
    empty.map.grid = BeatGrid{120.0, 4, 0, 44100, {}};
    empty.tracks.clear();
    auto no_length = build_arranged_plan(empty, Lang::Pt, 44100);
    ASSERT_FALSE(no_length.ok());
    EXPECT_EQ(no_length.error().message(), "nao consegui saber a duracao da musica para montar o arranjo");
}

// The plan counts frames at the engine's rate, whatever rate the song's files (and so its map)
// are at: the engine plays such files converted.
TEST(ArrangedPlan, TimelineOfRepeatsHoldsAndCountIn)
{
    struct Case {
        std::uint32_t files;
        std::uint32_t engine;
    };
    for (const Case c : {Case{44100, 44100}, Case{44100, 48000}, Case{48000, 44100}, Case{96000, 44100}}) {
        SCOPED_TRACE(std::to_string(c.files) + " Hz files, engine at " + std::to_string(c.engine));
        SongFixture f(false, 20 * kBar, c.files);
        f.song.map.arrangements.push_back({"Ao vivo", {it(2, 2, true), {1, 1, 2, false}, it(3)}});
        f.song.map.active = 1;
        auto built = build_arranged_plan(f.song, Lang::Pt, c.engine);
        ASSERT_TRUE(built.ok()) << built.error().message();
        ASSERT_TRUE(*built);
        const ArrangedPlan& plan = **built;
        const std::uint64_t bar = kBar * c.engine / 44100;
        const std::vector<TimelineEntry> expected{
            {0, bar, 0, 2, false},                      // the count-in, tagged with the first section
            {5 * bar, 13 * bar, bar, 2, false},         // Verso, first pass
            {5 * bar, 13 * bar, 9 * bar, 2, true},      // Verso, held last pass
            {bar, 3 * bar, 17 * bar, 1, false},         // Intro cut to 2 bars
            {13 * bar, 20 * bar, 19 * bar, 3, false},   // Final, out to the end of the file
        };
        EXPECT_EQ(plan.timeline.entries, expected);
        EXPECT_EQ(plan.base_timeline.entries, expected);
        EXPECT_EQ(plan.timeline.grid.sample_rate, c.engine);
        ASSERT_EQ(plan.plan.size(), 5U);
        EXPECT_EQ(plan.plan[3], (engine::PlanSegment{bar, 3 * bar}));
        EXPECT_EQ(plan.length, 20 * bar);
        EXPECT_EQ(plan.engine_rate, c.engine);
        EXPECT_FALSE(plan.dynamic_guide);
        EXPECT_FALSE(plan.cues);
        EXPECT_EQ(plan.tracks.size(), 2U);
        EXPECT_TRUE(plan.warnings.empty());  // no guide to attempt

        // A spoken cue is cut from the guide as the engine plays it.
        SongFixture g(true, 20 * kBar, c.files);
        const std::uint64_t file_bar = kBar * c.files / 44100;
        g.song.map.cues.pt = {{2, 4 * file_bar + file_bar / 2, 5 * file_bar}};
        g.song.map.arrangements.push_back({"Repete", {it(1), it(2, 2), it(3)}});
        g.song.map.active = 1;
        auto guided = build_arranged_plan(g.song, Lang::Pt, c.engine);
        ASSERT_TRUE(guided.ok()) << guided.error().message();
        ASSERT_TRUE(*guided && (**guided).dynamic_guide);
        const auto& verso = *(**guided).cue_audio.at(2);
        EXPECT_EQ(verso.size(), bar / 2);
        EXPECT_NEAR(verso[verso.size() / 2], 0.5F, 1e-4F);
        EXPECT_EQ((**guided).cue_leads.at(2), bar / 2);
    }
}

TEST(ArrangedPlan, DynamicGuideReplacesTheRecordedGuide)
{
    SongFixture f(true);
    // The Verso cue is said in the bar before it; the Final cue ends too late to measure a lead.
    f.song.map.cues.pt = {{2, 4 * kBar + 500, 5 * kBar + 100}, {3, 13 * kBar - 1000, 13 * kBar + kBeat + 1}, {9, 0, 10}};
    f.song.map.arrangements.push_back({"Repete", {it(1), it(2, 2), it(3)}});
    f.song.map.active = 1;
    auto built = build_arranged_plan(f.song, Lang::Pt, 44100);
    ASSERT_TRUE(built.ok()) << built.error().message();
    const ArrangedPlan& plan = **built;
    EXPECT_TRUE(plan.dynamic_guide);
    ASSERT_EQ(plan.cue_audio.size(), 2U);
    const auto& verso = *plan.cue_audio.at(2);
    ASSERT_EQ(verso.size(), kBar - 400);
    EXPECT_EQ(verso[0], 0.0F);
    EXPECT_EQ(verso[verso.size() / 2], 0.5F);
    EXPECT_EQ(plan.cue_leads.at(2), kBar - 500);
    EXPECT_EQ(plan.cue_leads.at(3), 4 * kBeat);  // the default: cue_lead_beats beats
    // Guides are left out of the tracks.
    ASSERT_EQ(plan.tracks.size(), 2U);
    for (const auto& t : plan.tracks) EXPECT_NE(t.kind, engine::StripKind::Guide);
    // Entries: count-in(0), Intro(1 bar), Verso x2, Final. Cues before Verso (twice: a repeat is
    // a new entry) and Final; none for the first entry.
    ASSERT_TRUE(plan.cues);
    ASSERT_EQ(plan.cues->size(), 3U);
    const auto& entries = plan.timeline.entries;
    EXPECT_EQ((*plan.cues)[0].frame, entries[2].at - (kBar - 500));
    EXPECT_EQ((*plan.cues)[1].frame, entries[3].at - (kBar - 500));
    EXPECT_EQ((*plan.cues)[2].frame, entries[4].at - 4 * kBeat);
    EXPECT_EQ((*plan.cues)[0].clip, plan.cue_audio.at(2));
}

TEST(ArrangedPlan, GuideWarnings)
{
    {
        SongFixture f(true);  // "Guia PT.wav" but no cue clips: the recorded guide plays
        auto original = build_arranged_plan(f.song, Lang::Pt, 44100);
        ASSERT_TRUE(original.ok());
        EXPECT_TRUE((*original)->warnings.empty());
        EXPECT_EQ((*original)->tracks.size(), 3U);
        f.song.map.arrangements.push_back({"Outro", {it(1), it(3)}});
        f.song.map.active = 1;
        EXPECT_EQ((*build_arranged_plan(f.song, Lang::Pt, 44100))->warnings,
                  (std::vector<std::string>{
                      "o guia original nao acompanha o arranjo: defina os avisos de voz para o guia dinamico"}));
    }
    {
        SongFixture f(true);
        f.song.map.cues.en = {{2, 0, 100}};
        auto plan = build_arranged_plan(f.song, Lang::En, 44100);
        ASSERT_TRUE(plan.ok());
        EXPECT_FALSE((*plan)->dynamic_guide);
        EXPECT_EQ((*plan)->warnings, (std::vector<std::string>{"os avisos de voz em ingles estao definidos, mas a "
                                                               "musica nao tem a faixa de guia desse idioma"}));
    }
    {
        SongFixture f(false);  // made by the application: the guide is tried, and it cannot be read
        f.song.map.made_by_app = true;
        f.song.map.cues.pt = {{2, 0, 100}};
        SongTrack guide = f.song.tracks[0];
        guide.file = "Guia.wav";
        guide.path = f.dir / "Guia.wav";
        guide.role = TrackRole::guide(Lang::Pt);
        f.song.tracks.push_back(guide);
        auto plan = build_arranged_plan(f.song, Lang::Pt, 44100);
        ASSERT_TRUE(plan.ok());
        ASSERT_EQ((*plan)->warnings.size(), 1U);
        EXPECT_TRUE((*plan)->warnings[0].starts_with("nao consegui ler o guia 'Guia.wav' para os avisos: nao consegui abrir "))
            << (*plan)->warnings[0];
    }
}

TEST(ArrangedPlan, MeasuredCueLeads)
{
    SongMap m;
    m.grid = BeatGrid{120.0, 4, 0, 44100, {}};
    m.sections = {{1, "A", 1, 4}, {2, "B", 20, 4}, {3, "C", 40, 4}, {4, "D", 60, 4}};
    m.cues.pt = {{1, 500, 88300},                        // measured: 87700
                 {2, 19 * kBar, 20 * kBar + kBeat + 1},  // more than a beat into the section
                 {3, 39 * kBar, 40 * kBar - 100000},     // more than a bar of silence before it
                 {4, 51 * kBar, 60 * kBar}};             // a lead of nine bars
    const auto measured = measured_cue_leads(m, Lang::Pt);
    EXPECT_EQ(measured, (std::map<std::uint32_t, std::uint64_t>{{1, 87700}}));
    const auto leads = cue_leads(m, Lang::Pt);
    EXPECT_EQ(leads.at(1), 87700U);
    for (std::uint32_t id : {2U, 3U, 4U}) EXPECT_EQ(leads.at(id), kBar);
    EXPECT_TRUE(measured_cue_leads(m, Lang::En).empty());
}

TEST(PlaceGuideCues, PassesHoldsFloorAndLead)
{
    const SharedClip clip = std::make_shared<const std::vector<float>>(10, 1.0F);
    const std::vector<TimelineEntry> entries{
        {0, 100, 0, 1, false},  {100, 200, 100, 2, false}, {100, 200, 200, 2, false},  // a repeat: new cue
        {300, 400, 300, 3, true}, {300, 400, 400, 3, true},  // a held loop pass: no cue
        {400, 500, 500, 3, false}};                          // continues in the file: no cue
    const std::map<std::uint32_t, SharedClip> clips{{1, clip}, {2, clip}, {3, clip}};
    auto cues = place_guide_cues(entries, 0, 30, 0, clips, {{2, 150}});
    ASSERT_EQ(cues.size(), 3U);
    EXPECT_EQ(cues[0].frame, 0U);    // lead above the frame: 0
    EXPECT_EQ(cues[1].frame, 50U);
    EXPECT_EQ(cues[2].frame, 270U);  // default lead
    EXPECT_EQ(place_guide_cues(entries, 250, 30, 0, clips, {}).size(), 1U);
    EXPECT_EQ(place_guide_cues(entries, 0, 30, 290, clips, {}).back().frame, 290U);
    EXPECT_TRUE(place_guide_cues(entries, 0, 30, 0, {}, {}).empty());
}

TEST(CutCueClip, FadesAndClamps)
{
    const std::vector<float> ones(10, 1.0F);
    const auto three = cut_cue_clip(ones, 44100, CueClip{0, 2, 5});
    EXPECT_EQ(*three, (std::vector<float>{0.0F, 1.0F, 0.0F}));
    EXPECT_EQ(cut_cue_clip(ones, 44100, CueClip{0, 8, 50})->size(), 2U);
    EXPECT_TRUE(cut_cue_clip(ones, 44100, CueClip{0, 12, 50})->empty());
    const auto faded = cut_cue_clip(ones, 400, CueClip{0, 0, 10});  // fade of 2 samples
    EXPECT_EQ(*faded, (std::vector<float>{0.0F, 0.5F, 1, 1, 1, 1, 1, 1, 0.5F, 0.0F}));
}

TEST(ReadMono, AveragesStereo)
{
    TempDir dir;
    engine::testing::write_wav(dir / "s.wav", engine::testing::WavFormat::Float32, 2, 48000,
                               std::vector<float>{0.5F, 0.25F, -1.0F, 0.0F});
    auto mono = read_mono(dir / "s.wav");
    ASSERT_TRUE(mono.ok()) << mono.error().message();
    EXPECT_EQ(mono->sample_rate, 48000U);
    EXPECT_EQ(mono->samples, (std::vector<float>{0.375F, -0.5F}));
    EXPECT_FALSE(read_mono(dir / "none.wav").ok());
}

struct PositionFixture : ::testing::Test {
    ArrangedPlan plan;
    PositionFixture()
    {
        plan.map.sections = {{1, "A", 0, 2}, {2, "B", 2, 4}, {3, "Zero", 6, 0}};
        plan.timeline.grid = BeatGrid{120.0, 4, 0, 44100, {}};
        plan.timeline.entries = {{0, 2 * kBar, 0, 1, false},
                                 {2 * kBar, 4 * kBar, 2 * kBar, 2, false},
                                 {4 * kBar, 6 * kBar, 4 * kBar, 2, false},  // continues B in the file
                                 {6 * kBar, 7 * kBar, 6 * kBar, 3, false}};
        plan.speed = 1.0;
    }
};

TEST_F(PositionFixture, SectionsBarsAndNextSection)
{
    auto at = arranged_position(plan, kBar + 10, false);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->section_name, "A");
    EXPECT_EQ(at->bar, 2U);
    EXPECT_EQ(at->next_section, 2U);
    EXPECT_EQ(at->next_section_name, "B");

    auto b = arranged_position(plan, 3 * kBar, true);
    EXPECT_EQ(b->bar, 2U);
    EXPECT_EQ(b->next_section, 3U);  // the continuing stretch belongs to this occurrence
    EXPECT_TRUE(b->swap_pending);
    EXPECT_EQ(arranged_position(plan, 5 * kBar + 5, false)->bar, 4U);

    auto past = arranged_position(plan, 100 * kBar, false);
    ASSERT_TRUE(past);
    EXPECT_EQ(past->section, 3U);
    EXPECT_EQ(past->bar, 1U);  // a section of 0 bars
    EXPECT_FALSE(past->next_section);
    EXPECT_FALSE(past->change_beats_left);

    plan.map.sections.pop_back();
    EXPECT_FALSE(arranged_position(plan, 6 * kBar, false));
    EXPECT_FALSE(arranged_position(ArrangedPlan{}, 0, false));
}

TEST_F(PositionFixture, QueuedJumpCountsBeatsToTheEndOfTheOccurrence)
{
    plan.queued_section = 1;
    auto st = arranged_position(plan, 2 * kBar + kBeat, false);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->queued_name, "A");
    ASSERT_TRUE(st->change_beats_left);
    EXPECT_DOUBLE_EQ(*st->change_beats_left, 15.0);  // to the end of the second B stretch
    plan.queued_section.reset();
    plan.pending_change = 3 * kBar;
    EXPECT_DOUBLE_EQ(*arranged_position(plan, 2 * kBar, false)->change_beats_left, 4.0);
    EXPECT_FALSE(arranged_position(plan, 3 * kBar, false)->change_beats_left);
}

TEST_F(PositionFixture, HeldLoopsAndFileFrameAtSpeed)
{
    plan.timeline.entries = {{0, 2 * kBar, 0, 1, false},
                             {2 * kBar, 6 * kBar, 2 * kBar, 2, true},
                             {2 * kBar, 6 * kBar, 6 * kBar, 2, true},
                             {0, 2 * kBar, 10 * kBar, 1, false}};
    auto held = arranged_position(plan, 3 * kBar, false);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->looping);
    EXPECT_EQ(held->next_section, 1U);  // the held passes of B are one occurrence
    plan.timeline.loop = false;
    EXPECT_FALSE(arranged_position(plan, 3 * kBar, false)->looping);

    plan.speed = 0.9;
    plan.timeline.entries = {{0, 200000, 0, 1, false}};
    EXPECT_EQ(arranged_position(plan, 90000, false)->file_frame, 81000U);
}

}  // namespace
}  // namespace tavrilen::library
