/*
 * Checks tick positions against a table, onset detection on generated signals, and the whole path
 * from a click file in a temporary folder to its subdivided copy. The file tests build their song
 * with click_song, which sets click_sub to 3, and keep a DataFolderScope alive while they run. The
 * last test covers the WAV writer on its own.
 */
#include "library/loops/click_subdivision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "library/analysis/click_onsets.h"
#include "library/song/audio_file.h"
#include "library/song/song_library.h"
#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct TickCase {
    const char* name;
    std::vector<std::uint64_t> onsets;
    unsigned n;
    std::vector<std::uint64_t> expected;
};

class SubdivisionTicks : public ::testing::TestWithParam<TickCase> {};

TEST_P(SubdivisionTicks, BetweenRegularClicksAndAfterTheLast)
{
    EXPECT_EQ(subdivision_ticks(GetParam().onsets, GetParam().n), GetParam().expected);
}

// In the first case 333 and 367 follow the last click, using the interval before it. In the
// second, the gap from 200 to 400 is twice the median and gets no tick at 300, while 650 still
// follows the last click.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubdivisionTicks,
    ::testing::Values(
        TickCase{"SteadyTriplets", {0, 100, 200, 300}, 3, {33, 67, 133, 167, 233, 267, 333, 367}},
        TickCase{"PauseGetsNone", {0, 100, 200, 400, 500, 600}, 2, {50, 150, 450, 550, 650}},
        TickCase{"OneClick", {100}, 2, {}},
        TickCase{"Normal", {0, 100, 200}, 1, {}}),
    [](const auto& i) { return std::string{i.param.name}; });

TEST(ClickOnsets, SpacingAndSilence)
{
    EXPECT_TRUE(click_onsets(std::vector<float>(511, 0.9F), 44100).empty());
    EXPECT_TRUE(click_onsets(std::vector<float>(44100, 0.0F), 44100).empty());
    // 480 clicks a minute are 125 ms apart, so two seconds hold 16. At 600 a minute there are 20,
    // of which the detector keeps 10.
    const auto every_125ms = testing::click_signal(44100 * 2, 480.0);
    EXPECT_EQ(click_onsets(every_125ms, 44100).size(), 16U);
    const auto every_100ms = testing::click_signal(44100 * 2, 600.0);
    EXPECT_EQ(click_onsets(every_100ms, 44100).size(), 10U) << "every second click of a too dense click";
}

/** A song of one click track (mono or stereo) at 120 bpm.  */
Song click_song(const fs::path& folder, std::uint32_t channels, bool silent = false)
{
    const std::uint64_t frames = 4 * 44100;
    std::vector<float> mono = silent ? std::vector<float>(frames, 0.0F) : testing::click_signal(frames, 120.0);
    std::vector<float> samples;
    // Repeats each mono value once per channel, which gives interleaved frames with equal
    // channels.
    for (float v : mono) samples.insert(samples.end(), channels, v);
    fs::create_directories(folder);
    engine::testing::write_wav(folder / "Click.wav", engine::testing::WavFormat::Float32, channels, 44100, samples);
    auto files = list_audio_files(folder);
    EXPECT_TRUE(files.ok());
    Song song = build_song(SongFolder{"S", folder, *files}, default_role_rules(), SongConfig{});
    song.click_sub = 3;
    return song;
}

TEST(ClickSubdivision, MakesTheCopyOnceWithTicksOnEveryChannel)
{
    testing::DataFolderScope data;
    TempDir dir;
    const Song song = click_song(dir.path(), 2);
    EXPECT_TRUE(apply_click_subdivision(song).empty());
    const auto copy = subdivided_click_path(song.tracks[0].path, 3);
    ASSERT_TRUE(copy && fs::is_regular_file(*copy));
    EXPECT_EQ(click_substitute(song.tracks[0].path, 3), *copy);

    auto audio = read_audio_file(*copy);
    ASSERT_TRUE(audio.ok());
    ASSERT_EQ(audio->channels, 2U);
    float peak = 0.0F;
    // At 120 bpm clicks are 22,050 frames apart, so the first of the two added ticks starts at
    // 22,050 / 3 = 7,350. The loop covers its 882 frames, 20 ms at 44,100 Hz.
    for (std::size_t f = 7350; f < 7350 + 882; ++f) {
        EXPECT_NEAR(audio->samples[2 * f], audio->samples[2 * f + 1], 2.5F / 32768.0F);  // dither differs
        peak = std::max(peak, std::fabs(audio->samples[2 * f]));
    }
    EXPECT_GT(peak, 0.2F) << "a tick a third of a beat after the first click";

    // Replacing the copy with plain text makes a second write visible: the text survives only if
    // the existing file is left as it is.
    testing::write_text(*copy, "marca");
    EXPECT_TRUE(apply_click_subdivision(song).empty());
    EXPECT_EQ(testing::read_text(*copy), "marca") << "an existing copy is reused";
}

TEST(ClickSubdivision, SilentClickWarnsAndNormalDoesNothing)
{
    testing::DataFolderScope data;
    TempDir dir;
    // Silence has no onsets, so there are no tick positions and the track ends in a warning.
    Song song = click_song(dir.path(), 1, true);
    EXPECT_EQ(apply_click_subdivision(song),
              std::vector<std::string>{"nao consegui subdividir o clique 'Click.wav': nao achei cliques regulares no arquivo"});
    song.click_sub = 1;
    EXPECT_TRUE(apply_click_subdivision(song).empty());
    song.click_sub = 5;
    EXPECT_TRUE(apply_click_subdivision(song).empty());
    // Holds after all three calls: the silent click fails before the cache folder is created, and
    // 1 and 5 lie outside the accepted 2 to 4.
    EXPECT_FALSE(fs::exists(data.data_folder() / "clique"));
}

TEST(SaveWavFile, HeaderDitherAndNoTemporaryLeft)
{
    TempDir dir;
    ASSERT_TRUE(save_wav_file(dir / "vazio.wav", {}, 1, 44100).ok());
    // With no samples the file is just its 44-byte header.
    EXPECT_EQ(fs::file_size(dir / "vazio.wav"), 44U);
    const std::vector<float> silence(1000, 0.0F);
    ASSERT_TRUE(save_wav_file(dir / "s.wav", silence, 2, 48000).ok());
    EXPECT_FALSE(fs::exists(dir / "s.parcial"));
    auto back = read_audio_file(dir / "s.wav");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->rate, 48000U);
    EXPECT_EQ(back->samples.size(), 1000U);
    // Silence does not come back as exact zeros because of the dither; the bound is one and a half
    // 16-bit steps.
    for (float v : back->samples) EXPECT_LE(std::fabs(v), 1.5F / 32768.0F);
}

}  // namespace
}  // namespace tavrilen::library
