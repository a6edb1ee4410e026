/*
 * Renders generated WAV files offline and compares the result with the source material sample by
 * sample. Song writes three staircase tracks that begin at different staircase frames, so a
 * rendered value shows which track it came from and how far into it. The rendering tests get their
 * samples either from written WAVs, read back with read_float_wav, or from blocks handed to a sink
 * callback. The other checks cover which names a folder listing keeps, and that rejected settings
 * give an exact message and leave no file behind.
 */
#include "engine/offline_render.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "engine/song_folder.h"
#include "engine/testing/audio_fixtures.h"

namespace tavrilen::engine {
namespace {

using S = RouteSource;
using testing::staircase_value;
using testing::TempDir;
using testing::WavFormat;

constexpr std::uint64_t kFrames = 30000;
// Each track is the staircase from its own starting frame, so every track is told apart.
constexpr std::uint64_t kClickFirst = 0;
constexpr std::uint64_t kGuideFirst = 3000;
// The staircase ranges overlap, so a value identifies its track only together with the output
// frame: click frame 6000 and left VS frame 0 both hold staircase_value(6000, 0).
constexpr std::uint64_t kVsFirst = 6000;

/** A song folder of a click, a Portuguese guide and a stereo backing track.  */
struct Song {
    TempDir dir;
    Song()
    {
        testing::write_wav(dir / "Click.wav", WavFormat::Pcm16, 1, 44100,
                           testing::staircase(kFrames, 1, kClickFirst));
        testing::write_wav(dir / "Guia PT.wav", WavFormat::Pcm16, 1, 44100,
                           testing::staircase(kFrames, 1, kGuideFirst));
        testing::write_wav(dir / "VS.wav", WavFormat::Pcm24, 2, 44100,
                           testing::staircase(kFrames, 2, kVsFirst));
        // A file that is not audio, which the folder listing is expected to skip.
        testing::write_bytes(dir / "notas.txt", "nada");
    }

    // The same files and kinds that kind_of yields, for tests that pass the tracks directly
    // instead of rendering a folder.
    std::vector<TrackEntry> tracks() const
    {
        return {{dir / "Click.wav", StripKind::Click},
                {dir / "Guia PT.wav", StripKind::Guide},
                {dir / "VS.wav", StripKind::Vs}};
    }
};

struct FloatWav {
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::vector<float> samples;
};

FloatWav read_float_wav(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    FloatWav w;
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    // Offsets 20, 22 and 24 hold when the fmt chunk follows the 12-byte RIFF header directly: 12
    // plus the 8 bytes of chunk id and size gives 20.
    std::memcpy(&format, bytes.data() + 20, 2);
    std::memcpy(&channels, bytes.data() + 22, 2);
    std::memcpy(&w.rate, bytes.data() + 24, 4);
    EXPECT_EQ(format, 3) << "IEEE float";
    w.channels = channels;
    // The data chunk is searched for, so other chunks may stand between it and fmt.
    const std::size_t data = bytes.find("data");
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + data + 4, 4);
    // The 8 bytes are the chunk's id and size field. The samples must run exactly to the end of
    // the file, which fails if the header was left with a wrong size.
    EXPECT_EQ(data + 8 + size, bytes.size());
    w.samples.resize(size / 4);
    std::memcpy(w.samples.data(), bytes.data() + data + 8, size);
    return w;
}

EngineSettings two_interfaces()
{
    EngineSettings s = settings_for_master({"Principal", Backend::Asio, 30, 0});
    s.slave = InterfaceProfile{"Casa", Backend::WasapiShared, 30, 0};
    set_mode(s, EngineMode::TwoInterfaces);
    return s;
}

/** The buses of the test song's files, as role rules would give them.  */
StripKind kind_of(std::string_view name)
{
    if (name == "Click.wav") return StripKind::Click;
    if (name == "Guia PT.wav") return StripKind::Guide;
    // Any other name counts as backing track; in this song that is VS.wav.
    return StripKind::Vs;
}

TEST(SongFolder, TracksOfAFolder)
{
    Song song;
    testing::write_bytes(song.dir / ".oculto.wav", "x");
    testing::write_bytes(song.dir / "~$temp.wav", "x");
    // The content is not valid audio and the name must still be listed, so the listing goes by
    // name; the capital extension checks that case is ignored.
    testing::write_bytes(song.dir / "Baixo.MP3", "x");
    // A directory with a matching extension must not pass for a track.
    std::filesystem::create_directory(song.dir / "pasta.wav");
    const auto tracks = *list_song_tracks(song.dir.path());
    std::vector<std::string> names;
    for (const auto& t : tracks) names.push_back(t.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"Baixo.MP3", "Click.wav", "Guia PT.wav", "VS.wav"}));
    // rfind with position 0 tests for a prefix, so the rest of the message stays unchecked.
    EXPECT_EQ(list_song_tracks(song.dir / "nada").error().message().rfind("nao consegui ler ", 0),
              0U);

}

TEST(OfflineRender, EachSourceReachesTheChannelsItsRoutesName)
{
    Song song;
    TempDir out;
    // Without a plan the whole song is rendered, hence the expected kFrames. The second device's
    // audio goes to mix.2.wav.
    auto summary =
        render_song_folder(song.dir.path(), two_interfaces(), std::nullopt, out / "mix.wav", kind_of);
    ASSERT_TRUE(summary.ok()) << summary.error().message();
    EXPECT_EQ(summary->frames, kFrames);
    EXPECT_EQ(summary->channel_counts, (std::vector<std::uint32_t>{2, 2}));

    const FloatWav main = read_float_wav(out / "mix.wav");
    const FloatWav second = read_float_wav(out / "mix.2.wav");
    EXPECT_EQ(main.rate, 44100U);
    ASSERT_EQ(main.channels, 2U);
    ASSERT_EQ(second.channels, 2U);
    // These sizes are asserted before the loop because it indexes both vectors up to 2 * kFrames -
    // 1.
    ASSERT_EQ(main.samples.size(), 2 * kFrames);
    ASSERT_EQ(second.samples.size(), 2 * kFrames);
    for (std::uint64_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ(main.samples[2 * i], staircase_value(kClickFirst + i, 0)) << "click, frame " << i;
        ASSERT_EQ(main.samples[2 * i + 1], staircase_value(kGuideFirst + i, 0)) << "guide " << i;
        ASSERT_EQ(second.samples[2 * i], staircase_value(kVsFirst + i, 0)) << "VS left " << i;
        ASSERT_EQ(second.samples[2 * i + 1], staircase_value(kVsFirst + i, 1)) << "VS right " << i;
    }
    // No temporary file may remain next to the finished mix.
    EXPECT_FALSE(std::filesystem::exists(out / "mix.wav.tmp"));
}

TEST(OfflineRender, MultichannelAndAPlan)
{
    Song song;
    EngineSettings settings = settings_for_master({"Principal", Backend::Asio, 30, 0});
    settings.routing.routes.clear();
    set_mode(settings, EngineMode::Multichannel);
    // Added after set_mode, so a rewrite of the routes there cannot drop it. It sends the click to
    // channel 5 at -6 dB, which makes the device six channels wide and leaves channel 4 without a
    // source.
    settings.routing.routes.push_back({S::Click, 0, 5, -6});
    // The segments hold 1000 and 500 frames, 1500 in all. They touch at 2000, so output frame i is
    // source frame 1000 + i even across the seam.
    const std::vector<PlanSegment> plan{{1000, 2000}, {2000, 2500}};
    std::vector<std::vector<float>> devices(1);
    auto summary = render_offline({song.tracks(), plan, settings},
                                  [&](std::size_t d, std::span<const float> block) -> Result<void> {
                                      devices[d].insert(devices[d].end(), block.begin(), block.end());
                                      return ok();
                                  });
    ASSERT_TRUE(summary.ok()) << summary.error().message();
    ASSERT_EQ(summary->channel_counts, std::vector<std::uint32_t>{6});
    ASSERT_EQ(devices[0].size(), 6U * 1500);
    // The comparison below is exact, so it relies on the renderer arriving at this same float
    // gain.
    const float minus6 = db_to_gain(-6.0F);
    for (std::uint64_t i = 0; i < 1500; ++i) {
        const float* f = devices[0].data() + 6 * i;
        const std::uint64_t file = 1000 + i;
        ASSERT_EQ(f[0], staircase_value(kClickFirst + file, 0)) << i;
        ASSERT_EQ(f[1], staircase_value(kGuideFirst + file, 0)) << i;
        ASSERT_EQ(f[2], staircase_value(kVsFirst + file, 0)) << i;
        ASSERT_EQ(f[3], staircase_value(kVsFirst + file, 1)) << i;
        ASSERT_EQ(f[4], 0.0F);
        ASSERT_EQ(f[5], staircase_value(kClickFirst + file, 0) * minus6) << i;
    }
}

TEST(OfflineRender, RefusesWhatTheEngineWouldRefuse)
{
    Song song;
    TempDir out;
    EngineSettings bad_rate = two_interfaces();
    bad_rate.sample_rate = 48000;
    EXPECT_EQ(render_offline_to_wav({song.tracks(), std::nullopt, bad_rate}, out / "x.wav")
                  .error()
                  .message(),
              "configuracao invalida: a taxa do projeto e 44100 Hz (veio 48000 Hz)");
    EngineSettings empty = settings_for_master({"Principal", Backend::Asio, 30, 0});
    empty.routing.routes.clear();
    EXPECT_EQ(render_offline_to_wav({song.tracks(), std::nullopt, empty}, out / "x.wav")
                  .error()
                  .message(),
              "roteamento invalido: A matriz de roteamento esta vazia. O dispositivo 1 (2 saidas) "
              "nao recebe nenhuma fonte.");
    // Both refused renders aimed at this folder, so one check covers them.
    EXPECT_TRUE(std::filesystem::is_empty(out.path())) << "no partial files";
    // The device index counts from 0, so index 1 gets the suffix 2.
    EXPECT_EQ(offline_output_path("/a/mix.wav", 1), std::filesystem::path("/a/mix.2.wav"));
}

}  // namespace
}  // namespace tavrilen::engine
