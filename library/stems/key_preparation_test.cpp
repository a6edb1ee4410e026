/*
 * Exercises the preparation of transposed and stretched track copies from the outside: the number
 * of workers, the wording of key and tempo changes, and what run_key_preparation returns, reports
 * and leaves on disk. The rendering tests build a Song over a TempDir with add_track, run the
 * preparation inside a DataFolderScope, then look at the result, pending_renders or the path from
 * needed_copy. Failures are brought about through PreparationSetup, whose hooks delay or refuse a
 * worker or swap the stretcher. The folder of the song has to be set before add_track, which
 * builds the track paths from it.
 */
#include "library/stems/key_preparation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "library/song/audio_file.h"
#include "library/song/prepared.h"
#include "library/song/testing/library_fixtures.h"
#include "library/stems/stretch.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::DataFolderScope;
using testing::TempDir;

constexpr std::uint32_t kRate = 44100;

TEST(KeyPreparation, WorkerCounts)
{
    struct Case {
        unsigned processors;
        std::size_t pending;
        std::size_t workers;
    };
    // The expected count is one less than the processors, held between 1 and 4 and never above the
    // pending tracks: 5 processors give 4 workers, 64 still give 4, and 8 with 3 tracks give 3. An
    // unknown processor count (0) gives 2, and no pending track gives no worker at all.
    for (const Case c : {Case{0, 10, 2}, Case{1, 10, 1}, Case{2, 10, 1}, Case{3, 10, 2}, Case{5, 10, 4},
                         Case{8, 10, 4}, Case{64, 10, 4}, Case{8, 3, 3}, Case{2, 3, 1}, Case{8, 0, 0}}) {
        EXPECT_EQ(preparation_worker_count(c.processors, c.pending), c.workers) << c.processors << " " << c.pending;
    }
}

TEST(KeyPreparation, Labels)
{
    // The argument counts semitones while the text counts whole tones, so 1 reads as a half and -3
    // as one and a half. The plural starts above one tone, and the minus is U+2212, not the ASCII
    // hyphen that the percentages use.
    EXPECT_EQ(key_label(0), "tom original");
    EXPECT_EQ(key_label(1), "+\u00BD tom");
    EXPECT_EQ(key_label(2), "+1 tom");
    EXPECT_EQ(key_label(-3), "\u22121\u00BD tons");
    EXPECT_EQ(key_label(4), "+2 tons");
    EXPECT_EQ(key_label(-12), "\u22126 tons");
    EXPECT_EQ(key_label(-1), "\u2212\u00BD tom");

    // With a BPM the label shows the resulting tempo to one decimal: 1.0375 x 100 = 103.75 reads
    // 103.8. A zero decimal is dropped, so 100.04 reads 100.
    EXPECT_EQ(tempo_label(1.0375, 96.0), "99.6 BPM");
    EXPECT_EQ(tempo_label(1.0375, 100.0), "103.8 BPM");
    EXPECT_EQ(tempo_label(1.0375, 120.0), "124.5 BPM");
    EXPECT_EQ(tempo_label(1.0004, 100.0), "100 BPM");
    // Without a grid the sign is that of the change itself, also when it rounds to 0.
    for (const auto& [factor, label] : {std::pair{0.95, "-5%"}, std::pair{1.2, "+20%"}, std::pair{1.0, "andamento original"},
                                        std::pair{0.996, "-0%"}, std::pair{1.004, "+0%"}, std::pair{0.994, "-1%"},
                                        std::pair{1.006, "+1%"}}) {
        EXPECT_EQ(tempo_label(factor, std::nullopt), label) << factor;
    }

    Song s;
    s.transpose = -1;
    EXPECT_EQ(key_tempo_label(s), "\u2212\u00BD tom");
    s.speed = 1.1;
    // With a grid the tempo part turns from a percentage into BPM: 120 x 1.1 = 132.
    s.map.grid = BeatGrid{120.0, 4, 0, kRate, {}};
    EXPECT_EQ(key_tempo_label(s), "\u2212\u00BD tom e 132 BPM");
    s.transpose = 0;
    s.speed = 0.9;
    // Six beats per bar halve the number shown: 120 x 0.9 = 108 reads 54.
    s.map.grid->beats_per_bar = 6;
    EXPECT_EQ(key_tempo_label(s), "54 BPM");
    s.map.grid.reset();
    EXPECT_EQ(key_tempo_label(s), "-10%");
    s.speed = 1.0;
    EXPECT_EQ(key_tempo_label(s), "tom original");
}

// Adds a track to the song and returns a copy of it, so later changes to the returned value don't
// reach the song. Empty `samples` write no file, which gives a track whose path doesn't exist
// unless the test puts something there itself.
SongTrack add_track(Song& s, const std::string& file, TrackRole role, const std::vector<float>& samples)
{
    SongTrack t;
    t.file = file;
    t.path = s.folder / file;
    t.role = role;
    t.detected_role = role;
    if (!samples.empty()) {
        // EXPECT rather than ASSERT, because a fatal GoogleTest assertion can't be used in a
        // function that returns a value.
        EXPECT_TRUE(save_wav_file(t.path, samples, 1, kRate).ok());
    }
    s.tracks.push_back(t);
    return t;
}

// A quiet sine of about 210 Hz at 44,100 Hz (0.03 radians a sample), which has no clicks in it.
std::vector<float> tone(std::size_t frames)
{
    std::vector<float> s(frames);
    for (std::size_t i = 0; i < frames; ++i) s[i] = 0.3F * std::sin(0.03F * static_cast<float>(i));
    return s;
}

// Passing the processor count in keeps the number of workers the same on every machine: by the
// table in WorkerCounts, 8 allows up to four, 3 allows two and 2 allows one.
PreparationSetup quick(unsigned processors)
{
    PreparationSetup setup;
    setup.processors = processors;
    setup.poll_interval = std::chrono::milliseconds(5);
    return setup;
}

TEST(KeyPreparation, RendersEveryPendingTrackWithProgress)
{
    DataFolderScope data;
    TempDir dir;
    Song s;
    s.name = "S";
    s.folder = dir.path();
    s.speed = 1.1;
    s.transpose = 2;
    add_track(s, "Baixo.wav", TrackRole::vs(), tone(kRate));
    add_track(s, "Bateria.wav", TrackRole::vs(), testing::click_signal(kRate, 100));
    add_track(s, "Click.wav", TrackRole::click(), testing::click_signal(kRate, 120));
    add_track(s, "Guia.wav", TrackRole::guide(Lang::Pt), tone(kRate));  // not made of clicks: stretched

    // Guards `seen`, so that the callback may be called from whichever thread reports the
    // progress.
    std::mutex lock;
    std::vector<std::pair<std::string, float>> seen;
    const auto progress = [&](const std::string& stage, float percent) {
        const std::lock_guard l(lock);
        seen.emplace_back(stage, percent);
    };
    auto r = run_key_preparation(s, progress, quick(8));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, 4U);
    EXPECT_TRUE(pending_renders(s).empty());
    for (const SongTrack& t : s.tracks) {
        auto copy = read_audio_file(*needed_copy(t, s));
        ASSERT_TRUE(copy.ok()) << t.file;
        // Every source is one second long, so a single expected length serves the stretched tracks
        // and the click ones alike.
        EXPECT_EQ(copy->samples.size(), stretched_length(kRate, 1.1)) << t.file;
    }
    ASSERT_FALSE(seen.empty());
    for (const auto& [stage, percent] : seen) {
        // Transpose 2 is one whole tone, and without a grid the speed 1.1 is worded as a
        // percentage. The stage text is the same in every report; only the percentage moves.
        EXPECT_EQ(stage, "Preparando (+1 tom e +10%)");
        EXPECT_LE(percent, 99.0F);
    }

    // Nothing pending any more: no progress, nothing touched.
    seen.clear();
    r = run_key_preparation(s, progress, quick(8));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 0U);
    EXPECT_TRUE(seen.empty());
}

TEST(KeyPreparation, NothingPendingCreatesNoFolder)
{
    DataFolderScope data;
    TempDir dir;
    Song s;
    s.folder = dir.path();
    // Speed and transpose keep their defaults, so the track needs no copy and the run has to end
    // before it creates the "tons" folder.
    add_track(s, "Baixo.wav", TrackRole::vs(), tone(100));
    bool called = false;
    auto r = run_key_preparation(s, [&](const std::string&, float) { called = true; }, quick(8));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 0U);
    EXPECT_FALSE(called);
    EXPECT_FALSE(fs::exists(data.data_folder() / "tons"));
}

TEST(KeyPreparation, TheFirstErrorInStartOrderWins)
{
    DataFolderScope data;
    TempDir dir;
    Song s;
    s.folder = dir.path();
    s.speed = 0.9;
    // No samples, so the file is missing and reading it is the first thing to fail.
    add_track(s, "Sumiu.wav", TrackRole::vs(), {});
    add_track(s, "Baixo.wav", TrackRole::vs(), tone(kRate / 2));
    add_track(s, "Guia.wav", TrackRole::guide(Lang::Pt), {});
    testing::write_text(s.folder / "Guia.wav", "isto nao e audio");

    PreparationSetup setup = quick(3);  // two workers
    // The second worker starts once the first has taken, and failed on, the first track.
    setup.before_worker_start = [](std::size_t w) {
        if (w == 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    auto r = run_key_preparation(s, {}, setup);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "nao consegui ler 'Sumiu.wav'");
    EXPECT_TRUE(fs::exists(*needed_copy(s.tracks[1], s))) << "the other worker finished the list";

    // Alone, the undecodable guide reports its render's error inside the track's context.
    s.tracks.erase(s.tracks.begin(), s.tracks.begin() + 2);
    r = run_key_preparation(s, {}, quick(3));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().message().starts_with("faixa 'Guia.wav': ")) << r.error().message();
}

TEST(KeyPreparation, AWorkerThatCannotStartOrDiesIsReported)
{
    DataFolderScope data;
    TempDir dir;
    Song s;
    s.folder = dir.path();
    s.transpose = 1;
    for (const char* name : {"A.wav", "B.wav", "C.wav"}) add_track(s, name, TrackRole::vs(), tone(kRate / 4));

    // Eight processors and three tracks ask for three workers, so there is a worker 1 to refuse.
    PreparationSetup setup = quick(8);
    setup.before_worker_start = [](std::size_t w) {
        // The same exception std::thread throws when the system can't give it another thread.
        if (w == 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    auto r = run_key_preparation(s, {}, setup);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain().front(), "nao consegui iniciar a preparacao");
    EXPECT_TRUE(pending_renders(s).empty()) << "the worker that did start rendered the list and was joined";

    // Another transposition needs other copies, so the tracks are pending again after the first
    // half rendered them all.
    s.transpose = 3;
    setup = quick(2);
    setup.make_stretcher = [](std::uint32_t, std::uint32_t) -> std::unique_ptr<platform::Stretcher> {
        // Thrown while a track is being rendered. It has to come back as an error, since an
        // exception that leaves a thread's function ends the whole process.
        throw std::runtime_error("falha inesperada");
    };
    r = run_key_preparation(s, {}, setup);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "a preparacao parou de repente");
}

/** Records whether a stretcher was asked for formants, per render.  */
TEST(KeyPreparation, VocalTracksKeepTheirFormants)
{
    DataFolderScope data;
    TempDir dir;
    struct Case {
        const char* file;
        bool vocal;
    };
    // "Vocal" counts also when more text follows it, as in "Vocal2", and "Backs" counts, but
    // "Backing" and "Voices" don't.
    for (const Case c : {Case{"Back Vocals.wav", true}, Case{"Vocal Chops.wav", true}, Case{"Backs Coral.wav", true},
                         Case{"Backing.wav", false}, Case{"Voices.wav", false}, Case{"Vocal2.wav", true}}) {
        Song s;
        s.folder = dir.path();
        s.transpose = 2;
        add_track(s, c.file, TrackRole::vs(), tone(2000));
        // A stretcher that produces nothing and only notes the formant call. The flag lives in the
        // test and is reached by pointer, because the run owns the stretcher and the test has no
        // hold on it afterwards.
        struct Spy final : platform::Stretcher {
            bool* formants;
            explicit Spy(bool* f) : formants(f) {}
            void set_transpose_semitones(double, double) override {}
            void set_formant_factor(double, bool) override { *formants = true; }
            std::size_t input_latency() const override { return 0; }
            std::size_t output_latency() const override { return 0; }
            void seek(std::span<const float>, std::size_t, double) override {}
            void process(std::span<const float>, std::size_t, std::span<float>, std::size_t) override {}
            void flush(std::span<float>, std::size_t) override {}
        };
        bool formants = false;
        // Two processors mean one worker, so a single thread writes the flag, and it is read only
        // after the run has returned.
        PreparationSetup setup = quick(2);
        setup.make_stretcher = [&](std::uint32_t, std::uint32_t) { return std::make_unique<Spy>(&formants); };
        ASSERT_TRUE(run_key_preparation(s, {}, setup).ok());
        EXPECT_EQ(formants, c.vocal) << c.file;
    }
}

}  // namespace
}  // namespace tavrilen::library
