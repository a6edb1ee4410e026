/*
 * Runs song preparation end to end on small generated WAV files in temporary folders, with the
 * tempo and the parts handed in, so the expected frames can be worked out by hand. Helpers build
 * the services and tones and recompute click samples; the tests then read back the written audio,
 * song.json, messages and progress. The last test covers the rebuild of sections from a chart,
 * where later steps work on the song.json that earlier ones left, so their order matters.
 */
#include "library/songmaker/song_preparation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "library/loops/spoken_words.h"
#include "library/song/beats.h"
#include "library/song/song_config.h"
#include "library/song/testing/library_fixtures.h"
#include "library/songmaker/chart_sections.h"
#include "library/songmaker/guide_recording.h"
#include "library/songmaker/wav_edit.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

SongPart part(std::string name, std::uint32_t start, std::uint32_t bars)
{
    std::string base = split_section_number(name).first;
    return SongPart{std::move(name), std::move(base), start, bars};
}

// Services that ignore the audio and return the given answers in both metres. The lambdas hold
// copies, so the arguments may go out of scope; the speech loader stays empty, as no test here
// hears a chart.
PrepareServices given(TempoEstimate estimate, std::vector<SongPart> parts, fs::path cache)
{
    PrepareServices s;
    s.estimate_tempo = [estimate](auto, auto, auto, std::uint32_t) -> Result<TempoEstimate> { return estimate; };
    s.estimate_grid = s.estimate_tempo;
    s.detect_parts = [parts](auto, auto, auto, std::uint32_t, const BeatGrid&, std::uint32_t) { return parts; };
    s.voice_cache = std::move(cache);
    return s;
}

// A voice cache whose English count-in cannot be read: English fails the way a missing voice does.
fs::path without_english(const fs::path& cache)
{
    for (int j = 0; j < 5; ++j) testing::write_text(cache / ("en-" + std::to_string(j) + ".wav"), "no voice");
    return cache;
}

std::vector<float> tone(std::size_t frames, float amp = 0.1F)
{
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i) x[i] = amp * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    return x;
}

std::vector<float> mono_of(const fs::path& p)
{
    auto a = read_mono(p);
    EXPECT_TRUE(a.ok()) << p;
    return a ? a->samples : std::vector<float>{};
}

// The click sample k frames into a beat of the given sound.
float click_sample(double freq, double amp, int k)
{
    // Repeats the formula of synthesise_click_into, decay of 180 included, so a change to the
    // click's sound has to be made in both places.
    const double t = k / 44100.0;
    return static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * t) * std::exp(-180.0 * t));
}

TEST(SongPreparation, ShiftsAndBarCounts)
{
    struct Shift {
        std::int64_t first_beat, sound_start;
        double spb;
        bool six_eight;
        std::int64_t want;
    };
    // The limit on a cut is the sound's start less 2,205 frames. Row three wants 176,400 - 882,000
    // = -705,600 but may cut only 85,995; row four's limit would be negative and is held to 0; row
    // five wants only 1,000, far below its limit.
    const Shift shifts[] = {
        {176400, 0, 22050, false, 0},              // the downbeat is exactly 8 beats in
        {132300, 88200, 22050, false, 44100},      // silence added
        {882000, 88200, 22050, false, -85995},     // 20 s in, sound at 2 s: only up to 50 ms before it
        {882000, 2000, 22050, false, 0},           // sound within 50 ms of the start: nothing cut
        {176400 + 1000, 882000, 22050, false, -1000},
        {0, 0, 14700, true, 176400},               // 6/8: twelve eighth notes
    };
    for (const Shift& c : shifts) {
        EXPECT_EQ(count_in_shift(c.first_beat, c.sound_start, c.spb, c.six_eight), c.want) << c.first_beat;
    }
    EXPECT_EQ(song_bar_count(441000, 0, 88200), 5U);
    EXPECT_EQ(song_bar_count(1000, 5000, 88200), 1U);  // a downbeat past the end never wraps
    EXPECT_EQ(song_bar_count(0, 0, 88200), 1U);
    // The count is capped at the largest 32-bit value, and a NaN bar length falls back to 1 bar.
    EXPECT_EQ(song_bar_count(std::uint64_t{1} << 62, 0, 1.0), 4294967295U);
    EXPECT_EQ(song_bar_count(441000, 0, std::nan("")), 1U);
}

TEST(SongPreparation, TracksAndRefusals)
{
    TempDir dir;
    // None of these counts as a stem: three are generated files, one is a bare extension and one
    // is no WAV by name.
    for (const char* name : {"Click.wav", "Guia PT.wav", "Guide EN.wav", ".wav", "notas.txt"}) {
        testing::write_tiny_wav(dir / name, 10);
    }
    const auto services = given(TempoEstimate{120, 0, 0}, {}, dir / "voz");
    auto none = prepare_from_chart(dir.path(), {}, false, std::nullopt, services);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "nao ha faixas na pasta");

    testing::write_tiny_wav(dir / "b.WAV", 10);
    // Sorted by path, a.wav comes first and is the one the rate error names; b.WAV shows that the
    // extension's case is ignored.
    testing::write_tiny_wav(dir / "a.wav", 10, 48000);
    auto listed = list_instrument_tracks(dir.path());
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(*listed, (std::vector<fs::path>{dir / "a.wav", dir / "b.WAV"}));
    auto rate = prepare_from_chart(dir.path(), {}, false, std::nullopt, services);
    ASSERT_FALSE(rate.ok());
    EXPECT_EQ(rate.error().message(), "'" + (dir / "a.wav").string() + "' nao esta em 44,1 kHz");
    EXPECT_FALSE(list_instrument_tracks(dir / "nada").ok());
}

TEST(SongPreparation, FourFourSongGetsClickGuidesAndMap)
{
    TempDir dir;
    const fs::path song = dir / "song";
    fs::create_directories(song);
    // The bass lasts 10 s and the drums 8 s, so the mix, and the click with it, must take the
    // longer length.
    ASSERT_TRUE(write_mono_wav(song / "baixo.wav", tone(441000)).ok());
    ASSERT_TRUE(write_mono_wav(song / "bateria.wav", tone(352800)).ok());
    testing::write_text(song / "song.json", "{not json");
    // 120 bpm, downbeat at 3 s: one second of silence makes room for the count-in.
    TempoEstimate estimate{120.0, 132300, 88200, 0.0, 0.05F, true};
    const std::vector<SongPart> parts{part("Intro", 0, 2), part("Verso 1", 2, 4), part("Refrão", 6, 4)};
    std::vector<std::pair<std::string, float>> stages;
    const JobProgressFn job = [&](const std::string& stage, float pct) { stages.emplace_back(stage, pct); };

    auto out = prepare_from_chart(song, job, false, std::string(" \n\t"), given(estimate, parts, dir / "voz"));
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->files, (std::vector<std::string>{"Click.wav", "Guia PT.wav", "Guide EN.wav"}));
    // The estimate has drift set and a confidence of 0.05, under the 0.08 limit, so both warnings
    // appear between the tempo and the parts.
    EXPECT_EQ(out->messages,
              (std::vector<std::string>{
                  "4/4, andamento 120.0 bpm",
                  "o andamento parece variar ao longo da musica (gravada sem clique?): confira o clique, ele pode sair "
                  "do tempo em algum trecho",
                  "nao tenho muita certeza do andamento (pouca bateria): confira o clique antes de usar",
                  "3 partes achadas pelo audio (Intro, Verso 1, Refrão): confira na aba Arranjo"}));
    EXPECT_FALSE(fs::exists(song / "cifra.txt"));  // a blank chart is no chart
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.back(), (std::pair<std::string, float>{"Pronto", 100.0F}));

    EXPECT_EQ(mono_of(song / "baixo.wav").size(), 441000U + 44100U);
    EXPECT_EQ(mono_of(song / "bateria.wav").size(), 352800U + 44100U);
    const std::vector<float> click = mono_of(song / "Click.wav");
    ASSERT_EQ(click.size(), 441000U + 44100U);
    // Compared five samples in because every sine starts at 0, where the three sounds cannot be
    // told apart. Beat -8 falls on the file's start: 176,400 - 8 x 22,050 = 0.
    EXPECT_NEAR(click[5], click_sample(1600, 0.85, 5), 1e-3);          // beat -8
    EXPECT_NEAR(click[22050 + 5], click_sample(1050, 0.60, 5), 1e-3);  // beat -7
    EXPECT_NEAR(click[88200 + 5], click_sample(1600, 0.85, 5), 1e-3);  // beat -4
    EXPECT_NEAR(click[176400 + 5], click_sample(1600, 0.85, 5), 1e-3); // the first downbeat

    EXPECT_EQ(testing::read_text(song / "song.json.bad"), "{not json");
    auto cfg = read_song_config(song);
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    const SongMap& map = cfg->map;
    // The downbeat moved with the stems: 132,300 + 44,100 = 176,400.
    EXPECT_EQ(map.grid, (BeatGrid{120.0, 4, 176400, 44100, {}}));
    EXPECT_EQ(map.sections, (std::vector<Section>{{1, "Intro", 0, 2}, {2, "Verso 1", 2, 4}, {3, "Refrão", 6, 4}}));
    ASSERT_EQ(map.arrangements.size(), 1U);
    EXPECT_TRUE(map.auto_tried && map.made_by_app && !map.no_count_in);
    // The count-in cue of the first section, then each later section one bar (88,200) ahead.
    for (const auto* cues : {&map.cues.pt, &map.cues.en}) {
        ASSERT_EQ(cues->size(), 3U);
        EXPECT_EQ((*cues)[0].section, 1U);
        // Two beats into the count-in, at 44,100; the later cues come at 264,600 and 617,400, a
        // bar before bars 2 and 6, counted from 0.
        EXPECT_EQ((*cues)[0].start, 176400U - 6U * 22050U);
        EXPECT_EQ((*cues)[1].section, 2U);
        EXPECT_EQ((*cues)[1].start, 176400U + 88200U);
        EXPECT_EQ((*cues)[2].start, 176400U + 5U * 88200U);
    }
    EXPECT_EQ(cfg->tracks.at("Click.wav"), (TrackCfg{1.2589254F, 0.0F, false, false, TrackRole::click()}));
    EXPECT_EQ(cfg->tracks.at("Guide EN.wav").role, TrackRole::guide(Lang::En));
    // The stems had no saved settings, and preparation adds entries only for the files it made.
    EXPECT_FALSE(cfg->tracks.contains("baixo.wav"));
}

TEST(SongPreparation, SixEightSinglePartWithoutEnglishVoice)
{
    TempDir dir;
    const fs::path song = dir / "song";
    fs::create_directories(song);
    ASSERT_TRUE(write_mono_wav(song / "guitarra.wav", tone(441000)).ok());
    const auto before = testing::read_text(song / "guitarra.wav");
    // 180 eighth notes a minute: 14,700 frames each; the downbeat exactly 12 of them in.
    TempoEstimate estimate{180.0, 176400, 100000, 0.0, 0.9F, false};
    const auto services = given(estimate, {part("Música", 0, 20)}, without_english(dir / "voz"));
    auto out = prepare_from_chart(song, {}, true, std::nullopt, services);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(testing::read_text(song / "guitarra.wav"), before);  // not shifted, not rewritten
    EXPECT_EQ(out->files, (std::vector<std::string>{"Click.wav", "Guia PT.wav"}));
    // A confident estimate and a single part add no message of their own, so only the tempo and
    // the missing English guide remain.
    ASSERT_EQ(out->messages.size(), 2U);
    EXPECT_EQ(out->messages[0], "6/8, andamento 90.0 bpm (180.0 colcheias por minuto)");
    EXPECT_TRUE(out->messages[1].starts_with("sem guia em ingles: ")) << out->messages[1];

    const std::vector<float> click = mono_of(song / "Click.wav");
    // Positions in eighth notes from the file's start, which is beat -12. The fourth of each bar,
    // at 3 and 9, has the half-bar sound, and 0, 6 and 12 start a bar; 14,700 is a plain beat.
    const std::pair<std::uint64_t, double> accents[] = {
        {0, 1600}, {14700, 1050}, {3 * 14700, 1300}, {6 * 14700, 1600}, {9 * 14700, 1300}, {12 * 14700, 1600}};
    for (const auto& [at, freq] : accents) {
        const double amp = freq == 1600 ? 0.85 : freq == 1300 ? 0.72 : 0.60;
        EXPECT_NEAR(click[at + 5], click_sample(freq, amp, 5), 1e-3) << at;
    }

    // One part: the guide says "Intro", one, two (beats -12, -6, -3) and nothing after.
    const std::vector<float> guide = mono_of(song / "Guia PT.wav");
    auto clips = count_in_clips(Lang::Pt, dir / "voz");
    ASSERT_TRUE(clips.ok());
    // Tells whether the peak within a window rises above 0.05; the window may run past the end of
    // the guide.
    const auto loud = [&](std::uint64_t from, std::uint64_t to) {
        float m = 0;
        for (std::uint64_t i = from; i < to && i < guide.size(); ++i) m = std::max(m, std::abs(guide[i]));
        return m > 0.05F;
    };
    EXPECT_TRUE(loud(0, 8000));
    EXPECT_TRUE(loud(88200, 96200));
    EXPECT_TRUE(loud(132300, 140300));
    // Silence is expected from the third clip's length after beat -3 to the end of the file.
    EXPECT_FALSE(loud(132300 + (*clips)[2].size(), guide.size()));
    auto cfg = read_song_config(song);
    ASSERT_TRUE(cfg.ok());
    EXPECT_TRUE(cfg->map.cues.pt.empty() && cfg->map.cues.en.empty());
    EXPECT_EQ(cfg->map.grid->beats_per_bar, 6U);
    EXPECT_FALSE(cfg->tracks.contains("Guide EN.wav"));
}

TEST(ChartSections, RebuildsSectionsFromTheChart)
{
    TempDir dir;
    const fs::path song = dir / "song";
    fs::create_directories(song);
    ASSERT_TRUE(write_mono_wav(song / "voz.wav", tone(441000)).ok());
    SongConfig cfg;
    // A setting that the rebuild must not touch; it is checked after the sections change.
    cfg.tracks["voz.wav"].volume = 0.5F;
    // 441,000 frames at 120 bpm in 4/4 are exactly 5 bars of 88,200, since the grid's first beat
    // is 0.
    cfg.map.grid = BeatGrid{120.0, 4, 0, 44100, {}};
    cfg.map.sections = {{1, "A", 0, 5}};
    cfg.map.cues.pt = {{1, 0, 100}};
    ASSERT_TRUE(write_song_config(song, cfg).ok());
    const fs::path cache = without_english(dir / "voz");
    std::uint32_t heard_bars = 0;
    // The chart job with these parts standing for what is heard.
    const auto rebuild = [&](const std::string& chart) -> Result<std::vector<std::string>> {
        // keep_chart stores the text and gives the bar count, and its result goes on to
        // lay_chart_parts, which writes the new map.
        auto read = keep_chart(song, chart);
        if (!read) return std::move(read).error();
        heard_bars = read->bars;
        return lay_chart_parts(song, *read, {part("Intro", 0, 1), part("Verso", 1, 4)}, {}, cache);
    };

    // A guide the user recorded stays: the intro folds into the verse and the cues go.
    auto kept = rebuild("[Verso]\nC G");
    ASSERT_TRUE(kept.ok()) << kept.error().message();
    EXPECT_EQ(heard_bars, 5U);
    EXPECT_EQ(*kept, (std::vector<std::string>{"1 partes montadas pela cifra (Verso)",
                                               "a guia gravada desta musica nao foi mudada"}));
    EXPECT_EQ(testing::read_text(song / "cifra.txt"), "[Verso]\nC G");
    auto now = read_song_config(song);
    ASSERT_TRUE(now.ok());
    // The verse takes the intro's bar as well: 1 + 4 = 5.
    EXPECT_EQ(now->map.sections, (std::vector<Section>{{1, "Verso", 0, 5}}));
    EXPECT_TRUE(now->map.cues.pt.empty());
    EXPECT_EQ(now->tracks.at("voz.wav").volume, 0.5F);
    EXPECT_FALSE(fs::exists(song / "Guia PT.wav"));

    // A map the program made gets its guides spoken again.
    now->map.made_by_app = true;
    // Saved first because the rebuild starts from the file, not from this copy.
    ASSERT_TRUE(write_song_config(song, *now).ok());
    auto redone = rebuild("[Verso]\nC G");
    ASSERT_TRUE(redone.ok()) << redone.error().message();
    EXPECT_EQ(redone->back(), "a guia agora fala o nome de cada parte");
    now = read_song_config(song);
    ASSERT_TRUE(now.ok());
    EXPECT_EQ(now->map.sections.size(), 2U);
    // The count-in would lie before the file's start, so only the verse has a cue: bar 1 less a
    // bar's lead.
    ASSERT_EQ(now->map.cues.pt.size(), 1U);
    EXPECT_EQ(now->map.cues.pt[0].section, 2U);
    // Bar 1 starts at 88,200, and a lead of one bar of 88,200 brings the cue to 0.
    EXPECT_EQ(now->map.cues.pt[0].start, 0U);

    // Without a grid there are no bars to place parts on, and the rebuild must end in an error.
    now->map.grid.reset();
    ASSERT_TRUE(write_song_config(song, *now).ok());
    EXPECT_EQ(rebuild("x").error().message(),
              "esta musica ainda nao tem grade de compassos: detecte o clique na aba Arranjo primeiro");
}

}  // namespace
}  // namespace tavrilen::library
