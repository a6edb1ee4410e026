/*
 * Tests the WAV writer mostly through files in a temporary directory, comparing their bytes before
 * and after wav_finish. The size fields are read back with u32_at, which shares no code with the
 * writer's own byte helpers. Failed creation and the frame limit are checked through the error
 * texts.
 */
#include "library/stems/stem_wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "library/song/testing/library_fixtures.h"
#include "library/stems/testing/stem_fixtures.h"

namespace tavrilen::library {
namespace {

using testing::TempDir;
using testing::file_bytes;

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at)
{
    // The top byte is made unsigned before its shift, since a value of 0x80 or more would not fit
    // a signed int. Needs at + 4 bytes in `b`.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(StemWav, SampleConversion)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0.5 x 32767 is 16383.5, which shows the rounding away from zero on both signs.
    const std::pair<float, std::int16_t> cases[] = {
        {1.0F, 32767}, {-1.0F, -32767}, {0.5F, 16384}, {-0.5F, -16384}, {1.7F, 32767}, {-9.0F, -32767},
        {nan, 0},      {0.0F, 0},
    };
    for (const auto& [x, want] : cases) EXPECT_EQ(stem_sample(x), want) << x;
}

TEST(StemWav, HeaderIsWrittenOnlyOnFinish)
{
    TempDir dir;
    const auto path = dir.path() / "Bateria.wav";
    Result<StemWav> wav = wav_create(path);
    ASSERT_TRUE(wav) << wav.error().message();
    const std::vector<float> left{0.5F, 1.7F};
    const std::vector<float> right{-0.5F, 0.0F};
    ASSERT_TRUE(wav_write_stereo(*wav, left, right));
    EXPECT_EQ(wav->frames, 2U);
    // 1.7 counts in full here, although its stored sample is clamped to 32767.
    EXPECT_DOUBLE_EQ(wav->sum_squares, 0.25 + 0.25 + static_cast<double>(1.7F) * 1.7F);

    const std::vector<std::uint8_t> before = file_bytes(path);
    // 44 placeholder bytes and 2 frames of 4 bytes.
    ASSERT_EQ(before.size(), 52U);
    for (std::size_t i = 0; i < 44; ++i) ASSERT_EQ(before[i], 0) << i;
    EXPECT_EQ(before[44], 0x00);  // 16,384 and -16,384
    EXPECT_EQ(before[45], 0x40);
    EXPECT_EQ(before[46], 0x00);
    EXPECT_EQ(before[47], 0xC0);

    ASSERT_TRUE(wav_finish(*wav));
    const std::vector<std::uint8_t> b = file_bytes(path);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(u32_at(b, 4), 36U + 8U);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32_at(b, 24), 44100U);
    EXPECT_EQ(u32_at(b, 28), 176400U);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(u32_at(b, 40), 8U);
    EXPECT_FALSE(wav_finish(*wav));  // already closed
}

TEST(StemWav, EmptyStemIsAHeaderAlone)
{
    TempDir dir;
    const auto path = dir.path() / "x.wav";
    Result<StemWav> wav = wav_create(path);
    ASSERT_TRUE(wav);
    // Without frames the mean would be 0 / 0, so level() has to answer before dividing.
    EXPECT_EQ(wav->level(), 0.0);
    ASSERT_TRUE(wav_finish(*wav));
    const std::vector<std::uint8_t> b = file_bytes(path);
    ASSERT_EQ(b.size(), 44U);
    EXPECT_EQ(u32_at(b, 4), 36U);
    EXPECT_EQ(u32_at(b, 40), 0U);
}

TEST(StemWav, CreateFailureNamesThePath)
{
    TempDir dir;
    // O_CREAT makes the file but not its parent directory, so the open fails.
    const auto path = dir.path() / "missing" / "x.wav";
    Result<StemWav> wav = wav_create(path);
    ASSERT_FALSE(wav);
    EXPECT_EQ(wav.error().chain().front(), "nao consegui criar '" + path.string() + "'");
    // The message naming the path comes first, the system's cause second.
    EXPECT_EQ(wav.error().chain().size(), 2U);
}

// A stem longer than the 32-bit WAV sizes can describe is refused rather than given a wrapped
// header.
TEST(StemWav, OverlongStemIsRefusedNotWrapped)
{
    TempDir dir;
    Result<StemWav> wav = wav_create(dir.path() / "Longa.wav");
    ASSERT_TRUE(wav);
    EXPECT_EQ(kStemWavMaxFrames, 1073741814U);
    // With room for 3 frames, the first block of 2 fits and the second does not. The refused block
    // must leave the count at 2.
    wav->max_frames = 3;
    const std::vector<float> two{0.1F, 0.2F};
    ASSERT_TRUE(wav_write_stereo(*wav, two, two));
    Result<void> over = wav_write_stereo(*wav, two, two);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "a faixa 'Longa.wav' ficou longa demais para um arquivo WAV");
    EXPECT_EQ(wav->frames, 2U);
}

}  // namespace
}  // namespace tavrilen::library
