/*
 * Checks tempo, meter, first beat, warnings and confidence against synthetic clicks whose frames
 * are known exactly. Most cases build a click list, let detect() render and analyse it, and
 * compare the result with that same list. The error cases call the detector directly, and the last
 * two go through a file on disk. At 44100 Hz and 120 bpm one beat is 22050 frames, which is where
 * most of the frame numbers come from.
 */
#include "library/analysis/beat_grid.h"

#include <gtest/gtest.h>

#include "engine/testing/audio_fixtures.h"
#include "library/analysis/testing/signals.h"

namespace tavrilen::library {
namespace {

using testing::Click;
using testing::pulses;
using testing::steady_clicks;

constexpr std::uint32_t kRate = 44100;
// Warning texts are compared whole, so a change of wording in the detector has to be repeated
// here.
constexpr std::string_view kNoAccent =
    "o clique nao tem acento no tempo 1: assumi compasso 4/4 e o primeiro clique como inicio. Confira e ajuste.";
constexpr std::string_view kTempoMoves =
    "o andamento parece mudar no meio da musica: a grade de batidas vale para um andamento so e vai ficar "
    "desalinhada depois da mudanca. Ajuste na mao ou use arranjos so nos trechos em que ela vale.";

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a void function. On an
// error the test is marked failed and the caller goes on with a default BeatDetection, so its
// later checks fail too.
BeatDetection detect(const std::vector<Click>& clicks, std::uint32_t rate = kRate)
{
    auto r = detect_beat_grid(pulses(testing::length_after(clicks, rate), clicks), rate);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : BeatDetection{};
}

TEST(BeatGrid, SteadyAccentedClickGivesAConstantGridAtTheFirstClick)
{
    const auto clicks = steady_clicks(kRate, 120.0, 32, 22050, 4);
    const BeatDetection d = detect(clicks);
    EXPECT_EQ(d.grid.bpm, 120.0);
    EXPECT_EQ(d.grid.beats_per_bar, 4U);
    EXPECT_EQ(d.grid.first_beat, 22050U);
    EXPECT_EQ(d.grid.sample_rate, kRate);
    EXPECT_TRUE(d.grid.bars.empty());
    EXPECT_EQ(d.confidence, 1.0F);
    EXPECT_FALSE(d.tempo_changes);
    EXPECT_TRUE(d.warnings.empty());
    ASSERT_EQ(d.clicks.size(), 32U);
    // The sixth click must land on its exact frame: 22050 + 5 * 22050 = 132300.
    EXPECT_EQ(d.clicks[5], clicks[5].frame);
}

TEST(BeatGrid, UnaccentedClickAssumesFourFourFromTheFirstClick)
{
    const BeatDetection d = detect(steady_clicks(kRate, 120.0, 32, 22050, 0));
    EXPECT_EQ(d.grid.beats_per_bar, 4U);
    EXPECT_EQ(d.grid.first_beat, 22050U);
    EXPECT_EQ(d.warnings, std::vector<std::string>{std::string(kNoAccent)});
    // With no accent the meter is an assumption, so confidence is 0.8 although the tempo fits as
    // well as in the accented case.
    EXPECT_FLOAT_EQ(d.confidence, 0.8F);
}

TEST(BeatGrid, MeterFollowsTheAccent)
{
    struct Case {
        std::size_t clicks;
        std::size_t accent_every;
        std::uint32_t beats_per_bar;
    };
    // Six clicks of 4/4: the empty positions of an 8-beat bar count as 0 and 8 wins.
    for (const Case c : {Case{32, 2, 2}, Case{33, 3, 3}, Case{32, 4, 4}, Case{35, 7, 7}, Case{6, 4, 8}}) {
        const BeatDetection d = detect(steady_clicks(kRate, 120.0, c.clicks, 1000, c.accent_every));
        EXPECT_EQ(d.grid.beats_per_bar, c.beats_per_bar) << c.accent_every << " with " << c.clicks << " clicks";
        EXPECT_TRUE(d.warnings.empty());
    }
}

TEST(BeatGrid, AccentRatioOfExactlyOnePointOneFiveCounts)
{
    // 23/32 against 20/32 is a ratio of 1.15 exactly; a hair less is no accent.
    const BeatDetection at = detect(steady_clicks(kRate, 120.0, 32, 1000, 4, 0.71875F, 0.625F));
    EXPECT_TRUE(at.warnings.empty());
    const BeatDetection below = detect(steady_clicks(kRate, 120.0, 32, 1000, 4, 0.71875F - 1.0F / 1024, 0.625F));
    EXPECT_EQ(below.warnings, std::vector<std::string>{std::string(kNoAccent)});
    EXPECT_EQ(below.grid.beats_per_bar, 4U);
}

TEST(BeatGrid, CountInBeforeTheFirstAccentedBarIsReported)
{
    auto clicks = steady_clicks(kRate, 120.0, 12, 22050, 0);  // 0.5 s .. 6.0 s, unaccented
    // The count-in ends at 12 * 22050 = 264600, and 286650 is exactly one beat later. The spacing
    // therefore never breaks, and only the accents show where the first bar begins.
    for (const Click& c : steady_clicks(kRate, 120.0, 64, 286650, 4)) clicks.push_back(c);
    const BeatDetection d = detect(clicks);
    EXPECT_EQ(d.grid.first_beat, 286650U);  // 6.5 s
    EXPECT_EQ(d.grid.beats_per_bar, 4U);
    EXPECT_EQ(d.warnings, std::vector<std::string>{"a primeira batida acentuada so cai em 6.5 s: ha uma contagem ou "
                                                   "trecho sem clique no inicio"});
}

TEST(BeatGrid, OneMissingClickKeepsTheConstantGrid)
{
    auto clicks = steady_clicks(kRate, 120.0, 32, 22050, 4);
    // Index 10 is an unaccented third beat, so its removal leaves one double gap of 44100 frames
    // and every accent in place.
    clicks.erase(clicks.begin() + 10);
    const BeatDetection d = detect(clicks);
    EXPECT_EQ(d.grid.bpm, 120.0);
    EXPECT_EQ(d.grid.first_beat, 22050U);
    EXPECT_EQ(d.confidence, 1.0F);
    EXPECT_TRUE(d.warnings.empty());
    EXPECT_FALSE(d.tempo_changes);
}

TEST(BeatGrid, TempoChangeIsFollowedBeatByBeat)
{
    auto clicks = steady_clicks(kRate, 100.0, 40, 10000, 4);
    // The second run starts on click 40, a multiple of 4, so its accents carry on the bar count of
    // the first: 80 clicks make 20 bars, and bar b starts at clicks[4 * b].
    const std::uint64_t next = clicks.back().frame + 26460;  // one beat at 100 bpm
    for (const Click& c : steady_clicks(kRate, 130.0, 40, next, 4)) clicks.push_back(c);
    const BeatDetection d = detect(clicks);
    EXPECT_TRUE(d.tempo_changes);
    // With a changing tempo the single bpm value is the one the song starts in; the bar list
    // carries the rest.
    EXPECT_EQ(d.grid.bpm, 100.0);
    EXPECT_EQ(d.grid.beats_per_bar, 4U);
    ASSERT_EQ(d.grid.bars.size(), 20U);
    for (std::size_t b = 0; b < 20; ++b) EXPECT_EQ(d.grid.bars[b], clicks[4 * b].frame) << b;
    EXPECT_EQ(d.grid.first_beat, clicks[0].frame);
    EXPECT_FLOAT_EQ(d.confidence, 0.9F);
    EXPECT_EQ(d.warnings, std::vector<std::string>{"o andamento muda ao longo da musica (comeca em 100.0 bpm): os "
                                                   "compassos seguem o clique, batida a batida"});
}

TEST(BeatGrid, FewIrregularClicksFallBackToOneTempoWithAWarning)
{
    // Seven clicks that do not fit one tempo: too few to follow beat by beat.
    std::vector<Click> clicks;
    // The spacing is 22050 frames except for one step of 76150 to 90000, which is 13850 frames or
    // about 0.63 of a beat, so the later clicks cannot sit on the first grid.
    for (std::uint64_t f : {10000U, 32050U, 54100U, 76150U, 90000U, 112050U, 134100U}) clicks.push_back({f, 0.5F});
    const BeatDetection d = detect(clicks);
    EXPECT_TRUE(d.tempo_changes);
    EXPECT_TRUE(d.grid.bars.empty());
    // Stops the test before warnings[0] is read from an empty vector. Only the first warning is
    // pinned; others may follow it.
    ASSERT_FALSE(d.warnings.empty());
    EXPECT_EQ(d.warnings[0], kTempoMoves);
}

TEST(BeatGrid, TooFewClicksIsAnError)
{
    const auto text = [](std::size_t n) {
        return "so achei " + std::to_string(n) + " cliques: a faixa e mesmo o clique? Defina andamento e compasso na mao.";
    };
    auto silent = detect_beat_grid(std::vector<float>(kRate * 5, 0.0F), kRate);
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error().message(), text(0));
    auto five = steady_clicks(kRate, 120.0, 5, 1000, 4);
    auto r = detect_beat_grid(pulses(testing::length_after(five, kRate), five), kRate);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), text(5));
    // A loud buffer of 511 samples reports zero clicks, with the same message as silence.
    EXPECT_EQ(detect_beat_grid(std::vector<float>(511, 0.9F), kRate).error().message(), text(0));
    // Six clicks are the smallest count accepted, so this and the five-click case pin both sides
    // of the limit.
    EXPECT_EQ(detect(steady_clicks(kRate, 120.0, 6, 1000, 0)).clicks.size(), 6U);
}

TEST(BeatGrid, FileAt48kHzKeepsItsOwnFrames)
{
    engine::testing::TempDir dir;
    const auto clicks = steady_clicks(48000, 120.0, 24, 24000, 4);
    const auto samples = pulses(testing::length_after(clicks, 48000), clicks);
    engine::testing::write_wav(dir / "click.wav", engine::testing::WavFormat::Pcm16, 1, 48000, samples);
    auto d = detect_beats_in_file(dir / "click.wav");
    ASSERT_TRUE(d.ok()) << d.error().message();
    EXPECT_EQ(d->grid.sample_rate, 48000U);
    EXPECT_EQ(d->grid.first_beat, 24000U);
    EXPECT_EQ(d->grid.bpm, 120.0);
    // At 48000 Hz a 120 bpm beat is 24000 frames, so the second click is at 48000. Resampling to
    // 44100 would move it to 44100.
    EXPECT_EQ(d->clicks[1], 48000U);
}

TEST(BeatGrid, UnreadableFileGivesTheReadersError)
{
    engine::testing::TempDir dir;
    auto d = detect_beats_in_file(dir / "missing.wav");
    ASSERT_FALSE(d.ok());
    // Only a fragment is matched, which leaves the rest of the reader's message free to vary.
    EXPECT_NE(d.error().message().find("nao consegui abrir"), std::string::npos) << d.error().message();
}

}  // namespace
}  // namespace tavrilen::library
