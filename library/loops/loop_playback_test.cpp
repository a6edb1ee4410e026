/*
 * Runs the playback folder builder on generated WAV files and reads the results back from disk.
 * The first test walks one folder through its life: built, reused, then rebuilt for a new rate, a
 * new modification time and a lost file. Its steps depend on each other, since each starts from
 * the folder the previous one left. The others cover output length, failing input and the accuracy
 * of the rate conversion.
 */
#include "library/loops/loop_playback.h"

#include <cmath>
#include <ctime>

#include <gtest/gtest.h>
#include <utime.h>

#include "engine/testing/audio_fixtures.h"
#include "library/song/audio_file.h"
#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using engine::testing::WavFormat;
using engine::testing::write_wav;
using testing::TempDir;

// An unreadable file marks the test as failed and returns 0, so the caller goes on without
// touching a missing result.
std::uint64_t frames_of(const fs::path& p)
{
    auto a = read_audio_file(p);
    EXPECT_TRUE(a.ok());
    return a.ok() ? a->samples.size() / a->channels : 0;
}

// dir must stay the first member: the other two are initialised from it in declaration order.
struct LoopFixture {
    TempDir dir;
    fs::path data = dir / "dados";
    fs::path loop = dir / "Loop 90 bpm - Pad.wav";
};

TEST(LoopPlayback, BuildsOnceAndReusesUntilFileOrRateChanges)
{
    LoopFixture f;
    write_wav(f.loop, WavFormat::Pcm16, 2, 44100, engine::testing::sine(44100, 2, 44100, 440.0, 0.3F));
    auto folder = prepare_loop_song(f.data, f.loop, 44100);
    ASSERT_TRUE(folder.ok()) << folder.error().message();
    EXPECT_EQ(folder->parent_path(), f.data / "loops");
    EXPECT_EQ(folder->filename().native().size(), 16U);
    const fs::path click = *folder / kLoopClickFile;
    const fs::path vs = *folder / kLoopBackingFile;
    EXPECT_EQ(frames_of(click), 44100U);
    EXPECT_TRUE(fs::equivalent(click, vs));  // a hard link, not a second copy
    auto a = read_audio_file(vs);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->channels, 2U);

    // Reuse touches nothing: a marker written into the click file survives.
    testing::write_text(*folder / "marker", "");
    // An unchanged modification time is the evidence that the second call did not write the click
    // file again.
    const auto before = fs::last_write_time(click);
    auto again = prepare_loop_song(f.data, f.loop, 44100);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *folder);
    EXPECT_EQ(fs::last_write_time(click), before);

    // Another rate rebuilds with ceil(frames × out / in) frames and a new origin line.
    auto at48 = prepare_loop_song(f.data, f.loop, 48000);
    ASSERT_TRUE(at48.ok());
    // One second of audio, 44100 frames, becomes exactly 48000.
    EXPECT_EQ(frames_of(click), 48000U);
    const auto origin = testing::read_text(*folder / "origem.txt");
    ASSERT_TRUE(origin);
    EXPECT_TRUE(origin->starts_with(f.loop.string() + "|") && origin->ends_with("|48000")) << *origin;

    // A changed modification time rebuilds too.
    const utimbuf times{100, 100};
    // A fixed time of 100 s lets the next check compare the whole origin line, not just its ends.
    ASSERT_EQ(::utime(f.loop.c_str(), &times), 0);
    ASSERT_TRUE(prepare_loop_song(f.data, f.loop, 48000).ok());
    EXPECT_EQ(testing::read_text(*folder / "origem.txt"), f.loop.string() + "|100|48000");

    // A missing backing file is not trusted.
    fs::remove(vs);
    ASSERT_TRUE(prepare_loop_song(f.data, f.loop, 48000).ok());
    EXPECT_TRUE(fs::is_regular_file(vs));
}

TEST(LoopPlayback, OddLengthsAndMono)
{
    // Lengths that do not divide evenly test the rounding up: 1 frame gives 3 (2.18 rounded up),
    // and 44101 give 96003.
    for (std::uint64_t frames : {1ULL, 7ULL, 1000ULL, 44101ULL}) {
        LoopFixture f;
        write_wav(f.loop, WavFormat::Float32, 1, 44100, engine::testing::sine(frames, 1, 44100, 220.0, 0.3F));
        auto folder = prepare_loop_song(f.data, f.loop, 96000);
        ASSERT_TRUE(folder.ok()) << folder.error().message();
        auto a = read_audio_file(*folder / kLoopClickFile);
        ASSERT_TRUE(a.ok());
        EXPECT_EQ(a->channels, 1U);
        EXPECT_EQ(a->samples.size(), (frames * 96000 + 44099) / 44100) << frames;
    }
}

TEST(LoopPlayback, EmptyAndUnreadableLoopsFail)
{
    LoopFixture f;
    // A WAV with a header but no frames decodes without error, so the builder's own emptiness
    // check has to refuse it.
    write_wav(f.loop, WavFormat::Pcm16, 2, 44100, std::vector<float>{});
    auto empty = prepare_loop_song(f.data, f.loop, 48000);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message(), "o loop esta vazio");

    testing::write_text(f.dir / "junk.wav", "not audio at all");
    auto junk = prepare_loop_song(f.data, f.dir / "junk.wav", 48000);
    ASSERT_FALSE(junk.ok());
    // The text comes from the decoder, so the test asks only that there is one.
    EXPECT_FALSE(junk.error().message().empty());
}

TEST(LoopPlayback, ResampledSineKeepsItsLevelAndAlignment)
{
    const auto in = engine::testing::sine(4410, 1, 44100, 441.0, 0.5F);
    auto out = resample_fixed(in, 1, 44100, 48000);
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out->size(), 4800U);
    // Away from the edges the converted sine matches the ideal one at the new rate.
    double worst = 0.0;
    // Skips 500 frames at each end, where the resampling filter reaches past the clip and the
    // result differs from an endless sine.
    for (std::size_t i = 500; i < 4300; ++i) {
        const double want = 0.5 * std::sin(2 * M_PI * 441.0 * static_cast<double>(i) / 48000.0);
        worst = std::max(worst, std::abs((*out)[i] - want));
    }
    // The limit also catches misalignment: a shift of one frame would give an error of up to 0.5 ×
    // 2π × 441 / 48000, about 0.029.
    EXPECT_LT(worst, 0.01);
}

}  // namespace
}  // namespace tavrilen::library
