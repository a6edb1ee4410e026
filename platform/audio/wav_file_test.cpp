/*
 * Exercises the WAV reader and writer from both ends: round trips through real files in a
 * temporary directory, and byte images built by handmade_wav for layouts the writer does not
 * produce. The images go straight to parse_wav, so those decoding cases need no disk. Samples are
 * compared exactly, which works because the chosen values survive their encoding without rounding.
 * The last test reads a file while its WavWriter still has it open.
 */
#include "platform/audio/wav_file.h"

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/testing/audio_test_support.h"

namespace tavrilen::audio {
namespace {

using testing::TempDir;

/** A WAV file built by hand, to read formats this module does not write.  */
std::vector<std::byte> handmade_wav(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits,
                                    const std::vector<std::uint8_t>& data, bool extensible = false,
                                    std::uint32_t declared_data = UINT32_MAX)
{
    std::string b;
    // Bytes are appended low first, so the image is little-endian whatever the host's own byte
    // order is.
    auto u16 = [&](unsigned v) { b += static_cast<char>(v & 0xFF); b += static_cast<char>((v >> 8) & 0xFF); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    auto tag4 = [&](const char* t) { b.append(t, 4); };
    auto raw = [&](std::initializer_list<int> bytes) { for (int x : bytes) b += static_cast<char>(x); };
    const unsigned block = channels * bits / 8;
    // The RIFF size stays 0, so these images parse only while the reader does not depend on that
    // field.
    tag4("RIFF"); u32(0); tag4("WAVE");
    tag4("LIST"); u32(3); raw({'a', 'b', 'c', 0});  // odd chunk, padded
    tag4("fmt ");
    // 40 is the 16 basic bytes, a 2-byte extension length and the 22 bytes of extension it
    // announces.
    u32(extensible ? 40 : 16);
    u16(extensible ? 0xFFFE : tag); u16(channels); u32(44100); u32(44100 * block); u16(block); u16(bits);
    if (extensible) {
        u16(22); u16(bits); u32(0x3);
        // With the outer tag set to 0xFFFE, the real format code sits in the first two bytes of
        // the 16-byte subformat identifier.
        u16(tag); raw({0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
    }
    // UINT32_MAX stands for "declare the true size", so a test that wants a false size must pass
    // some other value.
    tag4("data"); u32(declared_data == UINT32_MAX ? data.size() : declared_data);
    for (std::uint8_t x : data) b += static_cast<char>(x);
    std::vector<std::byte> out(b.size());
    std::memcpy(out.data(), b.data(), b.size());
    return out;
}

TEST(WavFile, WritesAndReadsBackFloatAndPcm16)
{
    TempDir dir;
    std::vector<float> samples;
    // Equality after Pcm16 needs every sample to be a multiple of 1/32768 within the 16-bit range;
    // another signal here would come back rounded.
    for (int i = 0; i < 1000; ++i) samples.push_back(testing::staircase(i * 37));
    for (WavEncoding e : {WavEncoding::Float32, WavEncoding::Pcm16}) {
        // Both encodings use the same path, so the second pass also covers replacing an existing
        // file.
        const auto path = dir / "a.wav";
        ASSERT_TRUE(write_wav_file(path, {2, 48000, e}, samples));
        auto back = read_wav_file(path);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->spec, (WavSpec{2, 48000, e}));
        EXPECT_EQ(back->frames(), 500U);
        EXPECT_EQ(back->samples, samples);
    }
}

TEST(WavFile, ReadsPcm24Pcm32AndExtensibleAndSkipsOtherChunks)
{
    // One stereo frame: -0.5 and +0.25.
    auto pcm24 = parse_wav(handmade_wav(1, 2, 24, {0x00, 0x00, 0xC0, 0x00, 0x00, 0x20}));
    ASSERT_TRUE(pcm24) << pcm24.error().message();
    EXPECT_EQ(pcm24->spec.encoding, WavEncoding::Pcm24);
    EXPECT_EQ(pcm24->samples, (std::vector<float>{-0.5F, 0.25F}));

    // Little-endian 0xC0000000 is -2^30, and divided by 2^31 that gives -0.5.
    auto pcm32 = parse_wav(handmade_wav(1, 1, 32, {0x00, 0x00, 0x00, 0xC0}, true));
    ASSERT_TRUE(pcm32) << pcm32.error().message();
    EXPECT_EQ(pcm32->samples, (std::vector<float>{-0.5F}));

    // 0x3F800000 is the IEEE bit pattern of 1.0; here tag 3 is found only through the extensible
    // subformat.
    auto flt = parse_wav(handmade_wav(3, 1, 32, {0x00, 0x00, 0x80, 0x3F}, true));
    ASSERT_TRUE(flt) << flt.error().message();
    EXPECT_EQ(flt->samples, (std::vector<float>{1.0F}));
}

TEST(WavFile, DataSizePastTheEndReadsTheWholeFramesPresent)
{
    // Six bytes are present at 4 bytes a frame, so one frame is whole: 0x4000 / 32768 = 0.5 and
    // 0xC000 gives -0.5.
    auto wav = parse_wav(handmade_wav(1, 2, 16, {0, 0x40, 0, 0xC0, 0, 0x20}, false, 0xFFFFFFF0));
    ASSERT_TRUE(wav) << wav.error().message();
    EXPECT_EQ(wav->samples, (std::vector<float>{0.5F, -0.5F}));  // the half frame is dropped
}

TEST(WavFile, RefusesWhatItCannotRead)
{
    struct Case {
        std::vector<std::byte> bytes;
        const char* message;
    };
    // The messages are matched word for word, so rewording one in the reader means changing it
    // here. The zero-channel case also has a block size of 0, so it must be refused before
    // anything divides by the frame size.
    const Case cases[] = {
        {std::vector<std::byte>(8), "nao e um arquivo WAV (RIFF/WAVE)"},
        {handmade_wav(1, 1, 8, {0x80}), "formato WAV nao suportado (codigo 1, 8 bits)"},
        {handmade_wav(6, 1, 16, {0, 0}), "formato WAV nao suportado (codigo 6, 16 bits)"},
        {handmade_wav(1, 0, 16, {}), "WAV com 0 canais a 44100 Hz"},
    };
    for (const auto& c : cases) {
        auto r = parse_wav(c.bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
    TempDir dir;
    auto missing = read_wav_file(dir / "none.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "nao consegui abrir '" + (dir / "none.wav").string() + "': No such file or directory");
    // Pcm24 can be read but not written, and the refusal comes even with no samples to encode.
    EXPECT_FALSE(write_wav_file(dir / "x.wav", {1, 44100, WavEncoding::Pcm24}, {}));
}

TEST(WavFile, WriterLeavesAReadableFileAtEveryHeaderUpdate)
{
    TempDir dir;
    const auto path = dir / "live.wav";
    auto w = WavWriter::create(path, {2, 44100, WavEncoding::Float32});
    ASSERT_TRUE(w) << w.error().message();
    // The writer is still open, so this passes only if create() has already pushed the empty
    // header out to the file.
    auto r0 = read_wav_file(path);
    ASSERT_TRUE(r0);
    EXPECT_EQ(r0->frames(), 0U);

    const std::vector<float> block{0.1F, 0.2F, 0.3F, 0.4F, 0.5F};  // 2.5 frames: half dropped
    ASSERT_TRUE((*w)->write(block));
    ASSERT_TRUE((*w)->update_header());
    ASSERT_TRUE((*w)->write(block));  // not in the header yet: a reader sees the first two frames
    // The header declares 2 frames, and the reader must stop there even if bytes of the second
    // write have reached the file.
    auto r1 = read_wav_file(path);
    ASSERT_TRUE(r1) << r1.error().message();
    EXPECT_EQ(r1->samples, (std::vector<float>{0.1F, 0.2F, 0.3F, 0.4F}));

    // Each write kept 2 of its 2.5 frames, so the header now says 4; the count stays readable from
    // the writer after closing.
    ASSERT_TRUE((*w)->close());
    auto r2 = read_wav_file(path);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->frames(), 4U);
    EXPECT_EQ((*w)->frames(), 4U);
}

}  // namespace
}  // namespace tavrilen::audio
