/*
 * Builds whole songs through build_prepared_song from small WAV files written to a temporary
 * directory, then checks what comes out: strips, rings, bus, warnings, error texts and timeline
 * length. Most tests go through request(), which leaves the limits and timeline options at their
 * defaults, and change only the field they are about. A successful build already has its reader
 * thread running, so ring contents may be examined only after wait_for_rings has let that thread
 * catch up. The checks of song_warnings and paths_equal call those functions directly, with no
 * audio files.
 */
#include "engine/prepare.h"

#include <sys/resource.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "engine/testing/audio_fixtures.h"
#include "platform/open_files.h"

namespace tavrilen::engine {
namespace {

using testing::TempDir;
using testing::WavFormat;

// Samples follow testing::staircase, where a value can be computed from its frame and channel, so
// a test can tell which frame of the file a sample came from.
std::filesystem::path wav(const TempDir& dir, const char* name, std::uint64_t frames,
                          std::uint32_t channels = 1, std::uint32_t rate = 44100)
{
    const auto path = dir / name;
    testing::write_wav(path, WavFormat::Pcm16, channels, rate,
                       testing::staircase(frames, channels));
    return path;
}

PrepareRequest request(std::vector<TrackEntry> tracks)
{
    PrepareRequest r;
    r.tracks = std::move(tracks);
    return r;
}

// Rings count interleaved samples, hence the multiplication by the channel count. Running out of
// time is not a failure here: the function just returns, and the caller's own assertion then shows
// how much had arrived. `frames` must not exceed what a ring can hold or what its feeder will
// deliver, or the wait lasts the full 30 seconds.
void wait_for_rings(const LiveSong& live, std::size_t frames)
{
    // One deadline is shared by all taps, so a stalled song costs 30 seconds in total, not 30 per
    // track.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (const TrackTap& tap : live.taps) {
        while (tap.ring.available_rt() < frames * tap.channels &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

TEST(SongPreparation, LeavesOutUnreadableTracksWithAWarningFirst)
{
    TempDir dir;
    const auto click = wav(dir, "Click.wav", 44100);
    const auto vs = wav(dir, "VS.wav", 88200, 2);
    testing::write_bytes(dir / "ruim.wav", "RIFF....WAVEnada");
    auto song = build_prepared_song(request({{click, StripKind::Click},
                                              {dir / "ruim.wav", StripKind::Vs},
                                              {vs, StripKind::Vs}}));
    ASSERT_TRUE(song.ok()) << song.error().message();
    ASSERT_EQ(song->tracks.size(), 2U);
    EXPECT_EQ(song->tracks[1].path, vs);
    ASSERT_EQ(song->warnings.size(), 2U);
    // rfind with position 0 can match only at the start, which makes this a prefix check; the rest
    // of the text depends on the temporary directory.
    EXPECT_EQ(song->warnings[0].rfind("faixa ignorada: formato nao reconhecido em ", 0), 0U);
    EXPECT_EQ(song->warnings[1],
              "As faixas tem duracoes diferentes (1.0 s de diferenca). As mais curtas terminam "
              "em silencio.");
    const LiveSong& live = *song->live;
    EXPECT_EQ(live.total_frames, 88200U) << "as long as the longest track";
    ASSERT_EQ(live.strips.size(), 2U);
    EXPECT_EQ(live.strips[0].kind, StripKind::Click);
    EXPECT_EQ(live.strips[1].channels, 2U);
    // Scratch holds one render block of interleaved samples: 8192 frames x 2 channels = 16384.
    EXPECT_EQ(live.taps[1].scratch.size(), kRenderBlockFrames * 2);
    EXPECT_EQ(live.bus->reader_count(), 2U);
    EXPECT_EQ(live.gain_cell->load(), 1.0F);
    EXPECT_TRUE(song->reader.running());
    // The click file has only 44100 frames, so its ring reaches 88200 only because the feeder pads
    // it to the song's length.
    wait_for_rings(live, 88200);
    EXPECT_EQ(live.taps[0].ring.available_rt(), 88200U) << "the 1 s click ends in silence";
    EXPECT_EQ(live.taps[1].ring.available_rt(), 2U * 88200);
}

TEST(SongPreparation, ManyTinyTracksTakeBuffersAsLongAsTheSong)
{
    // 300 stereo tracks of 10 ms: each ring holds the song's length (at least 1024 frames), not
    // twice the read-ahead, and every track is there to the last frame.
    TempDir dir;
    std::vector<TrackEntry> tracks;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "t" + std::to_string(i) + ".wav";
        tracks.push_back({wav(dir, name.c_str(), 441, 2), StripKind::Vs});
    }
    // At two open files per track this song needs 600, so the process's soft limit has to leave
    // that many free for the test to pass.
    auto song = build_prepared_song(request(tracks));
    ASSERT_TRUE(song.ok()) << song.error().message();
    ASSERT_EQ(song->live->taps.size(), 300U);
    wait_for_rings(*song->live, 441);
    for (const TrackTap& tap : song->live->taps) {
        // The 441 frames of the song are below the 1024-frame minimum, so the minimum decides:
        // 1024 frames x 2 channels.
        ASSERT_EQ(tap.ring.capacity(), 2U * 1024);
        ASSERT_EQ(tap.ring.available_rt(), 2U * 441);
    }

    // A long song still reads its full read-ahead ahead.
    const auto long_track = wav(dir, "longa.wav", 44100 * 30, 2);
    auto full = build_prepared_song(request({{long_track, StripKind::Vs}}));
    ASSERT_TRUE(full.ok());
    // Thirty seconds are 1323000 frames, more than twice the 441000-frame read-ahead, so the ring
    // stops at 882000 frames x 2 channels. The 8 s song below has 352800 frames, under that cap,
    // and gets exactly its own length.
    EXPECT_EQ(full->live->taps[0].ring.capacity(), 2U * 2 * 441000);
    EXPECT_EQ(track_ring_samples(2, 44100 * 8, 441000), 2U * 44100 * 8) << "an 8 s song";
}

TEST(SongPreparation, ASongWhoseBuffersDoNotFitIsRefused)
{
    TempDir dir;
    std::vector<TrackEntry> tracks;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "t" + std::to_string(i) + ".wav";
        tracks.push_back({wav(dir, name.c_str(), 44100 * 30, 2), StripKind::Vs});
    }
    PrepareRequest r = request(tracks);
    // An explicit limit keeps the result independent of the machine's free memory. The four rings
    // alone take 882000 frames x 2 channels x 4 bytes each, about 27 MB together, which is already
    // over 20 MB.
    r.memory_limit = 20 * 1024 * 1024;
    auto song = build_prepared_song(std::move(r));
    ASSERT_FALSE(song.ok());
    EXPECT_EQ(song.error().message(),
              "a musica precisa de 32 MB de memoria para as faixas e so ha 20 MB disponiveis");
}

TEST(SongPreparation, ASongWithMoreTracksThanTheFileLimitIsRefusedBeforeOpeningAny)
{
    TempDir dir;
    std::vector<TrackEntry> tracks;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "t" + std::to_string(i) + ".wav";
        tracks.push_back({wav(dir, name.c_str(), 441), StripKind::Vs});
    }
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const std::optional<std::uint64_t> open = platform::open_file_count();
    ASSERT_TRUE(open);
    rlimit low = before;
    // The limit is set relative to the descriptors open now, so whatever the test process already
    // holds does not change the outcome. Only the soft limit moves; the hard one stays, which lets
    // an unprivileged process raise it back.
    low.rlim_cur = static_cast<rlim_t>(*open + 64 + 50);  // 114 files free, the song needs 120
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto refused = build_prepared_song(request(tracks));
    // Restored before any check of the result: a failing ASSERT returns from the test at once and
    // would leave the low limit in force for the tests that follow.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message().rfind("a musica tem 60 faixas e precisa de 120 arquivos abertos, e so ha ", 0),
              0U)
        << refused.error().message();
    // The system's own wording would mean that an open had been tried and failed, instead of the
    // count being checked beforehand.
    EXPECT_EQ(refused.error().message().find("Too many open files"), std::string::npos);
    EXPECT_TRUE(build_prepared_song(request(tracks)).ok()) << "the limit in force again";
}

TEST(SongPreparation, NoTrackOpens)
{
    TempDir dir;
    auto none = build_prepared_song(request({}));
    // With no tracks there are no warnings either, so the message ends without the colon and list
    // seen below.
    EXPECT_EQ(none.error().message(), "nenhuma faixa pode ser aberta");
    auto all_bad = build_prepared_song(
        request({{dir / "a.wav", StripKind::Vs}, {dir / "b.wav", StripKind::Vs}}));
    // Appending an empty component leaves a trailing separator, so the file names can be joined on
    // directly.
    const std::string shown = (dir / "").string();
    EXPECT_EQ(all_bad.error().message(),
              "nenhuma faixa pode ser aberta: faixa ignorada: nao consegui abrir " + shown +
                  "a.wav: No such file or directory | faixa ignorada: nao consegui abrir " +
                  shown + "b.wav: No such file or directory");
}

TEST(SongPreparation, PlanAndLengthErrors)
{
    TempDir dir;
    const auto t = wav(dir, "t.wav", 1000);
    auto r = request({{t, StripKind::Vs}});
    r.plan = std::vector<PlanSegment>{};
    EXPECT_EQ(build_prepared_song(r).error().message(), "o plano de reproducao esta vazio");
    r.plan = std::vector<PlanSegment>{{0, 10}, {20, 5}};
    // Segments are numbered from 1 in the message: {0, 10} passes and {20, 5}, at index 1, is
    // reported as segment 2.
    EXPECT_EQ(build_prepared_song(r).error().message(),
              "o segmento 2 tem tamanho zero ou negativo (20..5)");
    // A valid file with zero frames does open, so the error is about the song's length and not
    // about tracks that could not be opened.
    const auto empty = wav(dir, "vazio.wav", 0);
    EXPECT_EQ(build_prepared_song(request({{empty, StripKind::Vs}})).error().message(),
              "a musica esta vazia");
}

TEST(SongPreparation, StartFrameIsKeptInsideTheTimeline)
{
    TempDir dir;
    const auto t = wav(dir, "t.wav", 1000);
    auto r = request({{t, StripKind::Vs}});
    r.start_frame = 5000;
    auto song = build_prepared_song(r);
    ASSERT_TRUE(song.ok());
    // 5000 lies past the end of a 1000-frame song, so the start is pulled back to the last frame,
    // 1000 - 1.
    EXPECT_EQ(song->live->start_frame, 999U);
    EXPECT_EQ(song->live->bus->consumer_position.load(), 999U);
    // Starting at 999 leaves a single frame to play; waiting for more would run into the deadline.
    wait_for_rings(*song->live, 1);
    std::vector<float> first(1);
    song->live->taps[0].ring.pop_rt(first);
    EXPECT_EQ(first[0], testing::staircase_value(999, 0)) << "the feeder starts at that frame";
}

TEST(SongPreparation, PlanSetsTheTimeline)
{
    TempDir dir;
    const auto t = wav(dir, "t.wav", 50000);
    auto r = request({{t, StripKind::Vs}});
    r.plan = std::vector<PlanSegment>{{0, 1000}, {10000, 12000}};
    auto song = build_prepared_song(r);
    ASSERT_TRUE(song.ok());
    // Segment ends are exclusive: 1000 + 2000 frames, whatever the file's own 50000.
    EXPECT_EQ(song->live->total_frames, 3000U);
    EXPECT_EQ(bus_timeline_length(*song->live->bus), 3000U);
}

TEST(SongPreparation, EmptyCueClipsStillMakeTheDynamicGuide)
{
    TempDir dir;
    const auto t = wav(dir, "t.wav", 5000);
    auto r = request({{t, StripKind::Vs}});
    // An engaged optional holding an empty vector differs from no value at all: only the former
    // asks for the guide track.
    r.cue_clips = std::vector<CueClip>{};
    auto song = build_prepared_song(r);
    ASSERT_TRUE(song.ok());
    ASSERT_EQ(song->tracks.size(), 2U);
    EXPECT_EQ(song->tracks[1].path, kDynamicGuideName);
    EXPECT_EQ(song->tracks[1].kind, StripKind::Guide);
    EXPECT_EQ(song->descriptions[1].declared_frames, 5000U);
    EXPECT_EQ(song->descriptions[1].channels, 1U);
    EXPECT_EQ(song->live->bus->reader_count(), 2U);
    wait_for_rings(*song->live, 5000);
    // Filled with ones so that the zeros checked below must have come out of the ring.
    std::vector<float> guide(5000, 1.0F);
    song->live->taps[1].ring.pop_rt(guide);
    for (const float x : guide) ASSERT_EQ(x, 0.0F);
}

TEST(SongPreparation, APreparationAgainKeepsTheControlsOfMatchingPaths)
{
    TempDir dir;
    const auto t = wav(dir, "t.wav", 5000);
    auto r = request({{t, StripKind::Vs}});
    r.cue_clips = std::vector<CueClip>{};
    auto first = build_prepared_song(r);
    ASSERT_TRUE(first.ok());
    first->controls[0]->volume.store(0.5F);
    // The extra "." component makes this path differ in spelling from the track's, so the match
    // depends on paths_equal.
    r.previous = {{dir.path() / "." / "t.wav", first->controls[0]},
                  {kDynamicGuideName, first->controls[1]}};
    r.start_frame = 100;
    auto again = build_prepared_song(r);
    ASSERT_TRUE(again.ok());
    // Pointer equality shows the controls object itself is shared, not copied, so the 0.5 volume
    // stored above carries over.
    EXPECT_EQ(again->controls[0], first->controls[0]);
    EXPECT_EQ(again->controls[1], first->controls[1]);
    EXPECT_EQ(again->live->strips[0].controls, first->controls[0]);
}

TEST(SongPreparation, WarningsAboutRatesFormatsAndLengths)
{
    const auto d = [](std::optional<std::uint64_t> frames, const char* path, std::uint32_t rate,
                      bool mp3) { return TrackDescription{frames, path, 1, rate, mp3}; };
    EXPECT_TRUE(song_warnings({d(2646000, "a.wav", 44100, false),
                               d(2646000 + 17640, "b.wav", 44100, false)},
                              44100)
                    .empty())
        << "60.0 s and 60.4 s";
    // The difference is 26460 / 44100 = 0.6 s, over the 500 ms tolerance, where the 17640 frames
    // above made 0.4 s. The MP3 has no declared length, so it counts for the format mix but adds
    // nothing to the length comparison.
    EXPECT_EQ(song_warnings({d(2646000, "a.wav", 44100, false),
                             d(2646000 + 26460, "b.wav", 44100, false), d(std::nullopt, "c.mp3",
                                                                         44100, true)},
                            44100),
              (std::vector<std::string>{
                  "Esta musica mistura MP3 e WAV. O MP3 tem um atraso de codificacao e pode "
                  "ficar alguns milissegundos fora de tempo em relacao ao WAV. Prefira o mesmo "
                  "formato em todas as faixas.",
                  "As faixas tem duracoes diferentes (0.6 s de diferenca). As mais curtas "
                  "terminam em silencio."}));
    EXPECT_TRUE(song_warnings({d(1, "a.mp3", 44100, true), d(1, "b.mp3", 44100, true)}, 44100)
                    .empty());
    EXPECT_EQ(song_warnings({d(1, "/musicas/x/Baixo.wav", 48000, false)}, 44100),
              std::vector<std::string>{
                  "Baixo.wav esta a 48000 Hz e toca convertida para os 44100 Hz do projeto."});
    // 44101 is inside the 4000 to 384000 range of converts_rate, so it is RateConverter::accepts
    // that turns it down.
    EXPECT_EQ(song_warnings({d(1, "/musicas/x/Baixo.wav", 44101, false)}, 44100),
              std::vector<std::string>{
                  "Baixo.wav esta a 44101 Hz e o projeto usa 44100 Hz: converta o arquivo, senao "
                  "toca no tom e na velocidade errados."})
        << "a rate the reader cannot convert";
    // Up to three names are spelled out and the fourth file at 48000 Hz becomes "e mais 1"; B.wav,
    // at the engine's rate, is not mentioned.
    EXPECT_EQ(song_warnings({d(1, "A.wav", 48000, false), d(1, "B.wav", 44100, false), d(1, "C.wav", 48000, false),
                             d(1, "D.wav", 96000, false), d(1, "E.wav", 48000, false), d(1, "F.wav", 48000, false)},
                            44100),
              (std::vector<std::string>{
                  "A.wav, C.wav, E.wav e mais 1 estao a 48000 Hz e tocam convertidas para os 44100 Hz do projeto.",
                  "D.wav esta a 96000 Hz e toca convertida para os 44100 Hz do projeto."}))
        << "one note per rate";
    // The one message is the conversion note for b.wav. Lengths compare as time: 2646000 / 44100
    // and 2880000 / 48000 are both 60 s, though the frame counts differ by 234000.
    EXPECT_TRUE(song_warnings({d(2646000, "a.wav", 44100, false), d(2880000, "b.wav", 48000, false)}, 44100)
                    .size() == 1)
        << "60 s at 44.1 kHz and 60 s at 48 kHz are the same length";
}

TEST(SongPreparation, ATrackAtAnotherRateStillPlays)
{
    TempDir dir;
    const auto t = wav(dir, "Baixo.wav", 4800, 1, 48000);
    auto song = build_prepared_song(request({{t, StripKind::Vs}}));
    ASSERT_TRUE(song.ok());
    ASSERT_EQ(song->warnings.size(), 1U);
    EXPECT_EQ(song->warnings[0], "Baixo.wav esta a 48000 Hz e toca convertida para os 44100 Hz do projeto.");
    EXPECT_EQ(song->descriptions[0].rate, 48000U) << "the file's own rate";
    // 48000 to 44100 reduces to 147 / 160, and 4800 x 147 / 160 = 4410.
    EXPECT_EQ(song->live->total_frames, 4410U) << "0.1 s at the engine's rate";
}

TEST(SongPreparation, PathsCompareComponentByComponent)
{
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Backslashes are ordinary characters to std::filesystem::path on POSIX systems, so its own
    // comparison would fail the first case. The last case shows that ".." is compared as a plain
    // component and not resolved.
    for (const Case c : {Case{"a/b/c", "a\\b\\c", true}, Case{"a//b/./c", "a/b/c", true},
                         Case{"a/b/c/", "a/b/c", true}, Case{"/a/b", "a/b", false},
                         Case{"A/b", "a/b", false}, Case{"a/b", "a/b/c", false},
                         Case{"a/../b", "b", false}}) {
        EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace tavrilen::engine
