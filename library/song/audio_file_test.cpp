/*
 * Writes small WAV files into a temporary folder and checks them byte by byte at fixed header
 * offsets. The helpers load a file whole and pick integers out of it in the host's byte order,
 * which matches the file on a little-endian machine. The cases cover exact sample values and
 * header fields, empty and silent input, the temporary name with the final move, and the largest
 * size the header can state.
 */
#include "library/song/audio_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A file that cannot be opened gives an empty string, so the size checks must come before any read
// at an offset.
std::string bytes_of(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The caller makes sure that four bytes exist from `at` on; memcpy avoids an unaligned read.
std::uint32_t u32_at(const std::string& b, std::size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

std::uint16_t u16_at(const std::string& b, std::size_t at)
{
    std::uint16_t v = 0;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

// Needs at least the 44 header bytes, as the unsigned subtraction would wrap on a shorter file.
std::vector<std::int16_t> samples_of(const std::string& b)
{
    std::vector<std::int16_t> out((b.size() - 44) / 2);
    std::memcpy(out.data(), b.data() + 44, out.size() * 2);
    return out;
}

TEST(DitheredWav, SamplesAndHeaderAreExact)
{
    TempDir dir;
    // Values worked out by hand from the generator starting at 0x12345678: the dither moves the
    // half-scale values, and full scale and beyond end at the 16-bit limits.
    const std::vector<float> in{0.0F, 0.5F, -0.5F, 1.0F, -1.0F, 1.5F, -1.5F, 0.25F};
    ASSERT_TRUE(save_wav_file(dir.path() / "a.wav", in, 2, 48000).ok());
    const std::string b = bytes_of(dir.path() / "a.wav");
    ASSERT_EQ(b.size(), 44U + 16U);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    // Eight samples of two bytes are 16 data bytes, and 36 header bytes follow the size field.
    EXPECT_EQ(u32_at(b, 4), 16U + 36U);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(b, 16), 16U);
    EXPECT_EQ(u16_at(b, 20), 1U);
    EXPECT_EQ(u16_at(b, 22), 2U);
    EXPECT_EQ(u32_at(b, 24), 48000U);
    EXPECT_EQ(u32_at(b, 28), 192000U);
    EXPECT_EQ(u16_at(b, 32), 4U);
    EXPECT_EQ(u16_at(b, 34), 16U);
    EXPECT_EQ(b.substr(36, 4), "data");
    EXPECT_EQ(u32_at(b, 40), 16U);
    // 0.5 scales to 16383.5, so 16383 shows a dither value below zero there. 1.5 and -1.5 scale to
    // about 49150 beyond zero on either side and are clamped, while -1.0 stays at -32767 because
    // its dither is too small to move it.
    EXPECT_EQ(samples_of(b), (std::vector<std::int16_t>{0, 16383, -16384, 32767, -32767, 32767, -32768, 8192}));

    // The same samples give the same bytes, through the block writer as well.
    ASSERT_TRUE(save_wav_file(dir.path() / "b.wav", in, 2, 48000).ok());
    EXPECT_EQ(bytes_of(dir.path() / "b.wav"), b);
    // Split into two writes of four samples, the bytes must still equal those of one write of
    // eight. frames() gives 4 because two samples make one stereo frame.
    auto w = dither_wav_create(dir.path() / "c.wav", 2, 48000);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(dither_wav_write(*w, std::span<const float>(in).first(4)).ok());
    ASSERT_TRUE(dither_wav_write(*w, std::span<const float>(in).subspan(4)).ok());
    EXPECT_EQ(w->frames(), 4U);
    ASSERT_TRUE(dither_wav_finish(std::move(*w)).ok());
    EXPECT_EQ(bytes_of(dir.path() / "c.wav"), b);
}

TEST(DitheredWav, EmptyAndSilentFiles)
{
    TempDir dir;
    ASSERT_TRUE(save_wav_file(dir.path() / "vazio.wav", {}, 1, 44100).ok());
    const std::string empty = bytes_of(dir.path() / "vazio.wav");
    ASSERT_EQ(empty.size(), 44U);
    EXPECT_EQ(u32_at(empty, 4), 36U);
    EXPECT_EQ(u32_at(empty, 40), 0U);
    // The byte rate is 44100 frames of 2 bytes, filled in even when there are no samples.
    EXPECT_EQ(u32_at(empty, 28), 88200U);
    EXPECT_EQ(u16_at(empty, 32), 2U);

    const std::vector<float> silence(10000, 0.0F);
    ASSERT_TRUE(save_wav_file(dir.path() / "s.wav", silence, 1, 44100).ok());
    bool moved = false;
    // Dither alone lies within -1..1, so after rounding only -1, 0 and 1 can appear. Without
    // dither each value would be 0 and `moved` would stay false.
    for (std::int16_t v : samples_of(bytes_of(dir.path() / "s.wav"))) {
        ASSERT_GE(v, -1);
        ASSERT_LE(v, 1);
        moved = moved || v != 0;
    }
    EXPECT_TRUE(moved) << "silence still carries dither";
}

TEST(DitheredWav, TemporaryNameThenRename)
{
    TempDir dir;
    EXPECT_EQ(partial_path(dir.path() / "Baixo.wav"), dir.path() / "Baixo.parcial");
    EXPECT_EQ(partial_path(dir.path() / "Baixo"), dir.path() / "Baixo.parcial");
    EXPECT_EQ(partial_path(dir.path() / ".wav"), dir.path() / ".wav.parcial");
    EXPECT_EQ(partial_path(dir.path() / "a.b.wav"), dir.path() / "a.b.parcial");

    // A target that cannot be replaced (a folder by that name) keeps the complete temporary file.
    fs::create_directories(dir.path() / "Baixo.wav" / "dentro");
    auto r = save_wav_file(dir.path() / "Baixo.wav", std::vector<float>(100, 0.1F), 1, 44100);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().message().starts_with("nao consegui gravar '" + (dir.path() / "Baixo.wav").string() + "': "))
        << r.error().message();
    // 44 header bytes and 100 samples of 2 bytes: the file was finished and closed before the move
    // failed.
    EXPECT_EQ(fs::file_size(dir.path() / "Baixo.parcial"), 244U);

    // An existing target is replaced only by a complete file.
    ASSERT_TRUE(save_wav_file(dir.path() / "Voz.wav", std::vector<float>(10, 0.1F), 1, 44100).ok());
    ASSERT_TRUE(save_wav_file(dir.path() / "Voz.wav", std::vector<float>(20, 0.1F), 1, 44100).ok());
    // 44 + 20 * 2, the size of the second save; the first one had 64 bytes.
    EXPECT_EQ(fs::file_size(dir.path() / "Voz.wav"), 84U);
    EXPECT_FALSE(fs::exists(dir.path() / "Voz.parcial"));
}

TEST(DitheredWav, RefusesWhatTheSizeFieldsCannotHold)
{
    TempDir dir;
    // The largest count that fits is 2147483629 samples: at 2 bytes each plus 36 that makes
    // 4294967294. One more sample makes 4294967296, just past what 32 bits hold.
    EXPECT_TRUE(check_wav_size("x.wav", (0xFFFFFFFFULL - 36) / 2).ok());
    auto r = check_wav_size("x.wav", (0xFFFFFFFFULL - 36) / 2 + 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "'x.wav' passaria de 4 GiB, o limite de um arquivo WAV");

    // The folder "nada" does not exist, so the file cannot be opened for writing.
    auto created = dither_wav_create(dir.path() / "nada" / "x.wav", 1, 44100);
    ASSERT_FALSE(created.ok());
    EXPECT_TRUE(created.error().message().starts_with("nao consegui criar '")) << created.error().message();
}

}  // namespace
}  // namespace tavrilen::library
