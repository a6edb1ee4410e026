/*
 * Each test works in its own temporary folder and judges the WAV functions by file sizes, error
 * texts and samples read back. The first chains its shifts on one file, so each step starts from
 * what the previous one left. The second feeds shift_wav_frames inputs that stop it at different
 * stages, and the third holds the direct 16-bit reader to the samples read_mono gives.
 */
#include "library/songmaker/wav_edit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "library/song/audio_file.h"
#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library {
namespace {

using testing::TempDir;

TEST(WavEdit, MonoWriterAndShifts)
{
    TempDir dir;
    const auto p = dir / "x.wav";
    ASSERT_TRUE(write_mono_wav(p, std::vector<float>{0.5F, -2.0F, 1.0F, 0.25F}).ok());
    EXPECT_EQ(std::filesystem::file_size(p), 44U + 8U);
    auto a = read_audio_file(p);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->rate, 44100U);
    // -2.0 is clamped to -1.0 and stored as -32767, while reading divides by 32768, so the value
    // lands just short of -1.
    EXPECT_NEAR(a->samples[1], -32767.0F / 32768.0F, 1e-6);

    ASSERT_TRUE(shift_wav_frames(p, 3).ok());
    a = read_audio_file(p);
    ASSERT_TRUE(a.ok());
    ASSERT_EQ(a->samples.size(), 7U);
    EXPECT_EQ(a->samples[2], 0.0F);
    EXPECT_NEAR(a->samples[3], 0.5F, 1e-4);
    // Of the seven frames, the three silent ones and the 0.5 go, which leaves the last three of
    // the clip.
    ASSERT_TRUE(shift_wav_frames(p, -4).ok());
    a = read_audio_file(p);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->samples.size(), 3U);
    // 100 frames ask for 200 bytes but only 6 are left; the cut is capped there and the bare
    // header remains.
    ASSERT_TRUE(shift_wav_frames(p, -100).ok());
    EXPECT_EQ(std::filesystem::file_size(p), 44U);
}

TEST(WavEdit, ShiftRefusesWhatItCannotRead)
{
    TempDir dir;
    testing::write_text(dir / "text.wav", std::string(60, 'x'));
    auto r = shift_wav_frames(dir / "text.wav", 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "'" + (dir / "text.wav").string() + "' nao e um WAV que eu saiba deslocar");
    // 16 + 8 + 30 = 54 bytes pass the 44-byte minimum, so the walk reaches a "data" chunk before
    // any "fmt " one. The explicit length 8 keeps the NUL bytes of the literal.
    std::string no_fmt = "RIFF....WAVEdata";
    no_fmt += std::string("\x04\0\0\0abcd", 8);
    no_fmt += std::string(30, '\0');
    testing::write_text(dir / "nofmt.wav", no_fmt);
    r = shift_wav_frames(dir / "nofmt.wav", 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "'" + (dir / "nofmt.wav").string() + "' tem cabecalho invalido");
    // The junk chunk claims 0x7FFFFFFF bytes but only 30 follow; the walk caps its step at the end
    // of the file.
    std::string no_data = "RIFF....WAVEjunk";
    no_data += std::string("\xFF\xFF\xFF\x7F", 4);
    no_data += std::string(30, '\0');
    testing::write_text(dir / "nodata.wav", no_data);
    r = shift_wav_frames(dir / "nodata.wav", 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "'" + (dir / "nodata.wav").string() + "' nao tem audio");
    EXPECT_FALSE(shift_wav_frames(dir / "missing.wav", 1).ok());
    // A FIFO of a stem's name is refused at once, not waited on.
    ASSERT_EQ(::mkfifo((dir / "fila.wav").c_str(), 0600), 0);
    r = shift_wav_frames(dir / "fila.wav", 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "nao consegui ler '" + (dir / "fila.wav").string() + "': nao e um arquivo comum");
}

TEST(WavEdit, StemsReadAsMonoLikeTheDecoder)
{
    TempDir dir;
    const auto stereo = engine::testing::sine(3000, 2, 44100, 440.0, 0.7F);
    engine::testing::write_wav(dir / "s16.wav", engine::testing::WavFormat::Pcm16, 2, 44100, stereo);
    engine::testing::write_wav(dir / "f32.wav", engine::testing::WavFormat::Float32, 2, 44100, stereo);
    auto fast = read_pcm16_wav_mono(dir / "s16.wav", 100);
    auto decoded = read_mono(dir / "s16.wav");
    ASSERT_TRUE(fast && decoded.ok());
    EXPECT_EQ(fast->samples, decoded->samples);
    EXPECT_EQ(fast->sample_rate, 44100U);
    EXPECT_GE(fast->samples.capacity(), 3100U);
    EXPECT_FALSE(read_pcm16_wav_mono(dir / "f32.wav", 0));  // left to the decoder
    EXPECT_FALSE(read_pcm16_wav_mono(dir / "missing.wav", 0));
}

}  // namespace
}  // namespace tavrilen::library
