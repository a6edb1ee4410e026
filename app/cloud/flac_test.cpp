/*
 * Checks both directions of the WAV/FLAC conversion against real files in a temporary folder. WAV
 * input is built byte by byte by small helpers, so a test can also give headers that lie, stop
 * early or name a foreign format. A round trip encodes with wav_to_flac and decodes with
 * flac_folder_to_wav, then compares the audio after the 44-byte header. The encoder's output is
 * also compared with a second encoding held in memory, whose settings must stay equal to those of
 * the converter. The remaining tests feed the decoder streams made directly with libFLAC and check
 * error texts and which files remain afterwards.
 */
#include <FLAC/stream_encoder.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cloud/flac.h"
#include "app/cloud/testing/cloud_fixture.h"

namespace tavrilen::app::cloud {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Low byte first, as RIFF stores numbers: put(s, 0x1234, 2) appends 34 12. A negative sample cast
// to unsigned keeps its two's complement form in the low bytes. `bytes` may be at most 4, since a
// fifth step would shift by 32.
void put(std::string& s, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// `declared` goes into the size field whatever the body holds, so a test can promise more bytes
// than it writes. No pad byte is added after an odd body; the caller appends one where it wants
// it.
std::string chunk(std::string_view id, std::string_view body, std::uint32_t declared)
{
    std::string s(id);
    put(s, declared, 4);
    s += body;
    return s;
}
std::string chunk(std::string_view id, std::string_view body)
{
    return chunk(id, body, static_cast<std::uint32_t>(body.size()));
}

std::string fmt_body(unsigned tag, unsigned channels, unsigned rate, unsigned bits)
{
    std::string b;
    // The division rounds down, so 12 bits count as one byte per sample here while the bits field
    // itself still says 12.
    const unsigned align = channels * (bits / 8);
    // Sixteen bytes in the order the scan reads them: tag at 0, channels at 2, rate at 4, bits at
    // 14.
    put(b, tag, 2), put(b, channels, 2), put(b, rate, 4), put(b, rate * align, 4), put(b, align, 2), put(b, bits, 2);
    return b;
}

/** An extensible "fmt " body (40 bytes) whose sub-format begins with `sub_tag`.  */
std::string extensible_body(unsigned channels, unsigned rate, unsigned bits, unsigned sub_tag)
{
    std::string b = fmt_body(0xFFFE, channels, rate, bits);
    // The 16 basic bytes plus 2, 2 and 4 put `sub_tag` at offset 24, where scan_chunks looks for
    // the real format once it meets the tag 0xFFFE.
    put(b, 22, 2), put(b, bits, 2), put(b, 0, 4), put(b, sub_tag, 2);
    b += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return b;
}

// The RIFF size stays zero: scan_chunks compares only "RIFF" and "WAVE" and finds the end of the
// data from the chunk sizes and the file length.
std::string riff(std::string_view chunks) { return "RIFF" + std::string(4, '\0') + "WAVE" + std::string(chunks); }

/** Bytes of `frames` frames of a deterministic signal that uses the whole sample range.  */
std::string audio_bytes(std::size_t frames, unsigned channels, unsigned bytes_per_sample)
{
    std::string s;
    // The fixed seed makes each call start the same sequence, so expected bytes can be built again
    // instead of stored.
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < frames * channels * bytes_per_sample; ++i) {
        x = x * 1103515245 + 12345;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after very few
        // steps.
        s.push_back(static_cast<char>(x >> 16));
    }
    return s;
}

std::string pcm_wav(unsigned channels, unsigned rate, unsigned bits, std::string_view data)
{
    return riff(chunk("fmt ", fmt_body(1, channels, rate, bits)) + chunk("data", data));
}

/** `frames` frames of 16- or 24-bit audio that compresses as music does: three triangle waves
    under a slow swell with a little noise, each channel a little different. Integer arithmetic
    only, so the bytes are the same on every machine.  */
std::string music_bytes(std::size_t frames, unsigned channels, unsigned bytes_per_sample)
{
    // The top 17 bits of the phase are the position in the wave. The first half rises from -32768
    // and the second half falls: 65535 gives 32767, 65536 gives 32767 again, and 131071 gives
    // -32768.
    const auto triangle = [](std::uint32_t phase) {  // -32768 .. 32767
        const auto v = static_cast<std::int32_t>(phase >> 15);  // 0 .. 131071
        return (v < 65536 ? v : 131071 - v) - 32768;
    };
    std::string s;
    std::uint32_t noise = 1;
    // Unsigned overflow is the wrap from one period to the next, so the phases need no reset.
    std::uint32_t phase[4] = {0, 0, 0, 0};
    // A step is frequency × 2^32 / 44,100; for 0.25 Hz that is 24,347.9, kept as 24,347.
    const std::uint32_t step[4] = {21'425'607, 26'994'040, 32'097'011, 24'347};  // 220, 277, 330 and 0.25 Hz
    // The signal is computed at 24-bit scale; for 16 bits the lowest 8 are shifted away.
    const int shift = bytes_per_sample == 3 ? 0 : 8;
    for (std::size_t i = 0; i < frames; ++i) {
        for (int p = 0; p < 4; ++p) phase[p] += step[p];
        // The weights add up to 10, so the chord stays within -327,680 .. 327,670. Multiplied by
        // the swell it passes 32 bits, hence the 64-bit arithmetic.
        const std::int64_t chord = triangle(phase[0]) * 5LL + triangle(phase[1]) * 3LL + triangle(phase[2]) * 2LL;
        const std::int64_t swell = 98'304 + triangle(phase[3]);  // 65,536 .. 131,071
        for (unsigned c = 0; c < channels; ++c) {
            noise = noise * 1664525 + 1013904223;
            // Channel 0 divides by 10, channel 1 by 11, so the channels are alike but not equal.
            // The quotient stays within ±32,768, times 200 gives about 6.55 million, and the noise
            // adds at most 8,192 either way. That is below the 24-bit limit of 8,388,608, so no
            // sample wraps; larger weights or factors must keep to this bound.
            const std::int64_t v = chord * swell / (131'072LL * (10 + c)) * 200 + static_cast<std::int32_t>(noise >> 18) - 8192;
            put(s, static_cast<std::uint32_t>(static_cast<std::int32_t>(v >> shift)), static_cast<int>(bytes_per_sample));
        }
    }
    return s;
}

// FLAC metadata is big-endian, unlike the WAV fields that le32 reads.
unsigned be16(const std::string& s, std::size_t at)
{
    return (static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]);
}
std::uint32_t le32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    // Starts at the highest byte and shifts it up: 24 00 00 00 gives 0x24, which is 36.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

/** Encodes `samples` (interleaved) straight with libFLAC, at any depth the format allows.  */
void raw_flac(const fs::path& path, unsigned channels, unsigned bits, const std::vector<FLAC__int32>& samples)
{
    // Block size and compression stay at the library's defaults, as these files serve only as
    // decoder input. The function returns void because the ASSERT macros need that; a failed one
    // leaves this helper, not the calling test.
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, channels);
    FLAC__stream_encoder_set_bits_per_sample(e, bits);
    FLAC__stream_encoder_set_sample_rate(e, 44100);
    ASSERT_EQ(FLAC__stream_encoder_init_file(e, path.c_str(), nullptr, nullptr), FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    if (!samples.empty()) {
        // The count is in frames, not samples: four stereo values are two. With no samples the
        // call is skipped, and finish still leaves a valid file without audio.
        ASSERT_TRUE(FLAC__stream_encoder_process_interleaved(e, samples.data(), samples.size() / channels));
    }
    ASSERT_TRUE(FLAC__stream_encoder_finish(e));
    FLAC__stream_encoder_delete(e);
}

/** A WAV's FLAC as the encoder makes it when the whole stream is kept in memory and written at
    once: the same settings, the stream's bytes patched where the encoder goes back to them, and
    the maximum block size copied over the minimum.  */
std::string whole_stream_flac(unsigned channels, unsigned rate, unsigned bits, std::string_view data)
{
    // Does in memory what FileSink does on disk. The callbacks capture nothing, so that they
    // convert to the C function pointers libFLAC takes, and reach this object through the client
    // data pointer.
    struct Memory {
        std::string bytes;
        std::size_t position = 0;
    } out;
    const auto write = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t count, uint32_t, uint32_t,
                          void* m) {
        auto& o = *static_cast<Memory*>(m);
        // Grows the string only when the write passes its end. With 100 bytes held, 10 bytes
        // written at position 8 replace bytes 8 to 17 and the length stays 100, which is how the
        // return to STREAMINFO keeps the frames.
        o.bytes.resize(std::max(o.bytes.size(), o.position + count));
        o.bytes.replace(o.position, count, reinterpret_cast<const char*>(buffer), count);
        o.position += count;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    const auto seek = [](const FLAC__StreamEncoder*, FLAC__uint64 offset, void* m) {
        static_cast<Memory*>(m)->position = offset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    };
    const auto tell = [](const FLAC__StreamEncoder*, FLAC__uint64* offset, void* m) {
        *offset = static_cast<Memory*>(m)->position;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    };
    const unsigned bytes = bits / 8;
    std::vector<FLAC__int32> samples(data.size() / bytes);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int32_t v = 0;
        for (unsigned b = 0; b < bytes; ++b) v |= static_cast<std::int32_t>(static_cast<unsigned char>(data[i * bytes + b])) << (8 * b);
        // 8-bit samples are unsigned around 128. Wider ones are moved to the top of the 32-bit
        // value and back to spread the sign: at 16 bits 0xFFFE becomes 0xFFFE0000, then -2.
        samples[i] = bytes == 1 ? v - 128 : (v << (32 - bits)) >> (32 - bits);
    }
    const std::size_t frames = samples.size() / channels;
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    // These settings repeat those in encode(), and a change to one side must be made on the other,
    // or the byte comparison fails. They come before the init call because libFLAC refuses them
    // afterwards.
    FLAC__stream_encoder_set_verify(e, false);
    FLAC__stream_encoder_set_channels(e, channels);
    FLAC__stream_encoder_set_bits_per_sample(e, bits);
    FLAC__stream_encoder_set_sample_rate(e, rate);
    FLAC__stream_encoder_set_total_samples_estimate(e, frames);
    FLAC__stream_encoder_set_blocksize(e, 4096);
    FLAC__stream_encoder_set_do_mid_side_stereo(e, channels == 2);
    FLAC__stream_encoder_set_loose_mid_side_stereo(e, false);
    FLAC__stream_encoder_set_max_lpc_order(e, 10);
    FLAC__stream_encoder_set_qlp_coeff_precision(e, 15);
    FLAC__stream_encoder_set_do_qlp_coeff_prec_search(e, false);
    FLAC__stream_encoder_set_do_exhaustive_model_search(e, false);
    FLAC__stream_encoder_set_apodization(e, "tukey(0.4)");
    FLAC__stream_encoder_set_min_residual_partition_order(e, 0);
    FLAC__stream_encoder_set_max_residual_partition_order(e, 4);
    EXPECT_EQ(FLAC__stream_encoder_init_stream(e, write, seek, tell, nullptr, &out), FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    // Feeds blocks of 4,096 frames as next_block does; the last call takes what is left, and a
    // source without audio makes no call at all.
    for (std::size_t f = 0; f < frames; f += 4096) {
        EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(e, samples.data() + f * channels,
                                                             static_cast<unsigned>(std::min<std::size_t>(4096, frames - f))));
    }
    EXPECT_TRUE(FLAC__stream_encoder_finish(e));
    FLAC__stream_encoder_delete(e);
    // "fLaC" and the metadata block header take 4 bytes each, so the minimum block size is at 8
    // and the maximum at 10. The copy follows finish, during which the encoder rewrites these
    // bytes itself.
    out.bytes[8] = out.bytes[10];
    out.bytes[9] = out.bytes[11];
    return out.bytes;
}

// GoogleTest builds a new fixture for each test, so each starts with its own temporary folder.
class FlacTest : public ::testing::Test {
protected:
    fs::path at(const std::string& name) const { return dir_.path() / name; }
    /** Encodes `wav`, decodes the FLAC again; the WAV that came back.  */
    std::string round_trip(const std::string& wav)
    {
        write_text(at("in.wav"), wav);
        // An existing folder is no error here, so one test can make several round trips. The
        // folder is apart from in.wav, so its FLAC is the only track the decoder finds.
        fs::create_directory(at("back"));
        auto converted = wav_to_flac(at("in.wav"), at("back/t.flac"));
        // EXPECT rather than ASSERT, which cannot be used in a function returning a string. A
        // result can be a success and still hold false, meaning the WAV was not convertible, so
        // both are checked.
        EXPECT_TRUE(converted.ok() && *converted) << (converted.ok() ? "not convertible" : converted.error().message());
        // Must be read before decoding, which removes the FLAC once its WAV is written.
        flac_ = read_text(at("back/t.flac"));
        auto decoded = flac_folder_to_wav(at("back"));
        EXPECT_TRUE(decoded.ok()) << decoded.error().message();
        EXPECT_FALSE(fs::exists(at("back/t.flac")));
        return read_text(at("back/t.wav"));
    }
    TempDir dir_;
    std::string flac_;
};

TEST_F(FlacTest, SixteenBitStereoComesBackBitIdenticalWithAFixedBlockSize)
{
    const std::string data = audio_bytes(10'000, 2, 2);
    // The destination already exists, so this round trip also covers replacing it.
    write_text(at("back/t.flac"), "an older file");
    const std::string wav = round_trip(pcm_wav(2, 44100, 16, data));
    EXPECT_EQ(wav.substr(44), data);
    EXPECT_EQ(le32(wav, 4), 36 + data.size());
    // Bytes per second: 44,100 frames of 4 bytes.
    EXPECT_EQ(le32(wav, 28), 176'400u);
    EXPECT_EQ(wav.substr(32, 4), std::string("\x04\x00\x10\x00", 4));
    EXPECT_EQ(le32(wav, 40), data.size());
    // STREAMINFO: minimum and maximum block size, though the last block holds 1,808 samples.
    EXPECT_EQ(flac_.substr(0, 4), "fLaC");
    EXPECT_EQ(be16(flac_, 8), 4096u);
    EXPECT_EQ(be16(flac_, 10), 4096u);

    // The only block is shorter than 4,096 frames, and the two sizes must still agree.
    round_trip(pcm_wav(1, 8000, 16, audio_bytes(1000, 1, 2)));
    EXPECT_EQ(be16(flac_, 8), be16(flac_, 10));
}

// The stream goes to disk frame by frame through a buffer; the file holds exactly the bytes of the
// stream made whole in memory, across buffer flushes and the return to STREAMINFO at the end.
TEST_F(FlacTest, TheFileHoldsTheWholeStreamByteForByte)
{
    // The first case is long enough to overflow the 1 MiB write buffer: at 16 bits the noise alone
    // spans 64 values, about 6 bits for each of 2,200,000 samples, or roughly 1.6 MB that cannot
    // be compressed away. The last has no frames, so the stream is metadata only.
    const struct {
        const char* what;
        unsigned channels, rate, bits;
        std::string data;
    } cases[] = {
        {"16-bit stereo, 25 s", 2, 44100, 16, music_bytes(1'100'000, 2, 2)},
        {"24-bit, 6 channels", 6, 48000, 24, music_bytes(30'000, 6, 3)},
        {"8-bit mono noise", 1, 22050, 8, audio_bytes(3000, 1, 1)},
        {"16-bit mono, one short block", 1, 8000, 16, audio_bytes(1000, 1, 2)},
        {"no audio", 2, 44100, 16, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(at("in.wav"), pcm_wav(c.channels, c.rate, c.bits, c.data));
        auto r = wav_to_flac(at("in.wav"), at("out.flac"));
        ASSERT_TRUE(r.ok() && *r);
        const std::string file = read_text(at("out.flac"));
        // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of
        // binary.
        EXPECT_TRUE(file == whole_stream_flac(c.channels, c.rate, c.bits, c.data)) << file.size() << " bytes";
    }
    // The two entries are in.wav and out.flac; a leftover temporary file would be a third.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2) << "no file left beside";
}

TEST_F(FlacTest, AFileThatCannotBeWrittenLeavesNothingBehind)
{
    write_text(at("in.wav"), pcm_wav(2, 44100, 16, audio_bytes(5000, 2, 2)));
    // A directory in the destination's place lets the encoding run to its end and fails only the
    // final rename. The second case fails earlier, when the temporary file is to be created in a
    // folder that does not exist.
    fs::create_directory(at("pasta.flac"));
    const struct {
        const char* destination;
        const char* text;
    } cases[] = {
        {"pasta.flac", "Is a directory"},
        {"sem/pasta.flac", "No such file or directory"},
    };
    for (const auto& c : cases) {
        auto r = wav_to_flac(at("in.wav"), at(c.destination));
        ASSERT_FALSE(r.ok()) << c.destination;
        EXPECT_EQ(r.error().message(), c.text);
    }
    EXPECT_TRUE(fs::is_empty(at("pasta.flac")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2) << "no file left beside";
}

TEST_F(FlacTest, EightAndTwentyFourBitSurviveTheRoundTrip)
{
    // The first five bytes are the edges of unsigned 8-bit audio: 0x80 is 0, 0x00 is -128, 0xFF is
    // 127, 0x01 is -127 and 0x7F is -1.
    const std::string eight = std::string("\x80\x00\xFF\x01\x7F", 5) + audio_bytes(3000, 1, 1);
    EXPECT_EQ(round_trip(pcm_wav(1, 22050, 8, eight)).substr(44), eight);
    fs::remove_all(at("back"));

    // Extensible 24-bit PCM, an odd LIST chunk with its pad byte, and a "data" chunk that
    // claims more than was written: the whole frames present are encoded, 3 stray bytes dropped.
    const std::string frames = audio_bytes(2500, 2, 3);
    // The scan skips 3 + 1 bytes for LIST. For "data" it takes the smaller of 1,000,000 and the
    // 15,003 bytes present, then drops 15,003 % 6 = 3 to end on a whole 6-byte frame.
    const std::string wav = riff(chunk("fmt ", extensible_body(2, 48000, 24, 1)) + chunk("LIST", "abc") + '\0' +
                                 chunk("data", frames + "xyz", 1'000'000));
    const std::string back = round_trip(wav);
    EXPECT_EQ(back.substr(44), frames);
    EXPECT_EQ(back.substr(32, 4), std::string("\x06\x00\x18\x00", 4));
}

TEST_F(FlacTest, WhatIsNoIntegerPcmWavIsNotConvertedAndNothingIsWritten)
{
    const std::string data = audio_bytes(100, 2, 2);
    // The cases leave by different exits. Format tags, 12 bits and a short "fmt " are refused
    // while that chunk is read; 9 channels and rate 0 only at "data"; 32 bits passes the scan and
    // is turned away by wav_to_flac itself. Without a data chunk the scan runs into the end of the
    // file.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"short", "RIFF\0\0\0\0WAV"},
        {"mp3 data", std::string("ID3\x04\x00\x00\x00\x00\x00\x21", 10) + data},
        {"no data chunk", riff(chunk("fmt ", fmt_body(1, 2, 44100, 16)))},
        {"data before fmt", riff(chunk("data", data) + chunk("fmt ", fmt_body(1, 2, 44100, 16)))},
        {"short fmt", riff(chunk("fmt ", fmt_body(1, 2, 44100, 16).substr(0, 14)) + chunk("data", data))},
        {"float", riff(chunk("fmt ", fmt_body(3, 2, 44100, 32)) + chunk("data", data))},
        {"extensible float", riff(chunk("fmt ", extensible_body(2, 44100, 24, 3)) + chunk("data", data))},
        {"32-bit", pcm_wav(2, 44100, 32, data)},
        {"12-bit", pcm_wav(2, 44100, 12, data)},
        {"9 channels", pcm_wav(9, 44100, 16, audio_bytes(10, 9, 2))},
        {"rate 0", pcm_wav(2, 0, 16, data)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(at("x.wav"), c.bytes);
        auto r = wav_to_flac(at("x.wav"), at("x.flac"));
        // "Not convertible" is a successful result holding false, unlike a read error, so success
        // is required before the value is looked at.
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_FALSE(*r);
        EXPECT_FALSE(fs::exists(at("x.flac")));
    }
}

TEST_F(FlacTest, AFmtChunkLargerThanTheFileIsAReadErrorAndAnEmptyDataChunkConverts)
{
    // The file is 36 bytes long and 16 remain after the chunk header, far below the size claimed.
    // The scan compares the two before it allocates, so the test needs no 4 GB of memory.
    write_text(at("big.wav"), riff(chunk("fmt ", fmt_body(1, 2, 44100, 16), 0xFFFFFFF0u)));
    auto r = wav_to_flac(at("big.wav"), at("big.flac"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "fim inesperado do arquivo");
    EXPECT_FALSE(fs::exists(at("big.flac")));

    auto missing = wav_to_flac(at("none.wav"), at("none.flac"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "No such file or directory");

    // With no frames the first block is already empty, and what comes back is a header alone.
    EXPECT_EQ(round_trip(pcm_wav(2, 44100, 16, "")).size(), 44u);
}

TEST(WavName, LastFourBytesDecide)
{
    // Case is ignored, and a name of exactly four bytes is enough.
    for (const char* yes : {"a.wav", "Guia PT.WAV", ".wav", "x.Wav"}) EXPECT_TRUE(is_wav_name(yes)) << yes;
    for (const char* no : {"wav", "a.wave", "a.flac", "", "a.wav.bak"}) EXPECT_FALSE(is_wav_name(no)) << no;
}

TEST_F(FlacTest, OnlyFlacFilesOfTheFolderBecomeWav)
{
    raw_flac(at("Click.FLAC"), 1, 16, {1, -2, 3});
    write_text(at("Click.wav"), "older");
    // This and the next file hold no FLAC, so trying to decode either would make the whole call
    // fail, not just change the folder.
    write_text(at(".flac"), "x");
    write_text(at("Click.flac.bak"), "x");
    fs::create_directory(at("pasta.flac"));
    ASSERT_TRUE(flac_folder_to_wav(dir_.path()).ok());
    EXPECT_FALSE(fs::exists(at("Click.FLAC")));
    // -2 is 0xFFFE, stored low byte first as FE FF. The older WAV of the same name has been
    // replaced.
    EXPECT_EQ(read_text(at("Click.wav")).substr(44), std::string("\x01\x00\xFE\xFF\x03\x00", 6));
    EXPECT_TRUE(fs::exists(at(".flac")) && fs::exists(at("Click.flac.bak")) && fs::is_directory(at("pasta.flac")));
}

TEST_F(FlacTest, DepthsGiveWholeBytesWithoutScaling)
{
    // The extremes of each depth show that values are widened and not shifted up: 20 bits go into
    // 3 bytes, 12 bits into 2.
    raw_flac(at("a.flac"), 1, 20, {-524288, 524287});
    raw_flac(at("b.flac"), 1, 12, {-2048, 5});
    raw_flac(at("c.flac"), 1, 8, {-128, 0});
    raw_flac(at("d.flac"), 2, 16, {});
    ASSERT_TRUE(flac_folder_to_wav(dir_.path()).ok());
    const std::string a = read_text(at("a.wav"));
    EXPECT_EQ(a.substr(34, 2), std::string("\x18\x00", 2));
    // -524288 is F80000 in 24 bits and 524287 is 07FFFF, each written low byte first.
    EXPECT_EQ(a.substr(44), std::string("\x00\x00\xF8\xFF\xFF\x07", 6));
    const std::string b = read_text(at("b.wav"));
    EXPECT_EQ(b.substr(34, 2), std::string("\x10\x00", 2));
    EXPECT_EQ(b.substr(44), std::string("\x00\xF8\x05\x00", 4));
    // 8-bit WAV is unsigned, so -128 becomes 0x00 and 0 becomes 0x80.
    EXPECT_EQ(read_text(at("c.wav")).substr(44), std::string("\x00\x80", 2));
    const std::string d = read_text(at("d.wav"));
    EXPECT_EQ(d.size(), 44u);
    EXPECT_EQ(le32(d, 4), 36u);
    EXPECT_EQ(le32(d, 40), 0u);
}

TEST_F(FlacTest, FailuresNameTheTrackAndStopTheFolder)
{
    raw_flac(at("wide.flac"), 1, 32, {1, 2});
    auto r = flac_folder_to_wav(dir_.path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "wide.flac: FLAC com formato que o Tavrilen não usa");
    // Each failing file is removed before the next step, since the folder stops at its first
    // failure.
    fs::remove(at("wide.flac"));

    write_text(at("nada.flac"), "not a flac at all");
    r = flac_folder_to_wav(dir_.path());
    ASSERT_FALSE(r.ok());
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(r.error().message().rfind("nada.flac: FLAC inválido: ", 0), 0u) << r.error().message();
    fs::remove(at("nada.flac"));

    // A stream cut inside a frame ends at the last whole frame.
    write_text(at("in.wav"), pcm_wav(2, 44100, 16, audio_bytes(30'000, 2, 2)));
    ASSERT_TRUE(wav_to_flac(at("in.wav"), at("cut.flac")).ok());
    // Removed, like cut.wav below, so that the folder later holds only the three tracks whose
    // order and count are checked.
    fs::remove(at("in.wav"));
    const std::string whole = read_text(at("cut.flac"));
    write_text(at("cut.flac"), whole.substr(0, whole.size() * 2 / 3));
    ASSERT_TRUE(flac_folder_to_wav(dir_.path()).ok());
    const std::string cut = read_text(at("cut.wav"));
    EXPECT_GT(cut.size(), 44u);
    // A whole block is 4,096 frames of 4 bytes, or 16,384 bytes. The full stream has seven of them
    // and a last one of 1,328 frames, which the cut has removed.
    EXPECT_EQ((cut.size() - 44) % (4096 * 4), 0u);
    EXPECT_EQ(le32(cut, 40), cut.size() - 44);
    fs::remove(at("cut.wav"));

    // Three tracks, the second damaged in the middle (a CRC error): the first is converted, the
    // second keeps its FLAC and no half-written WAV (an older WAV of its name stays), the third
    // is not reached.
    std::vector<fs::path> order;
    for (const char* name : {"t1.flac", "t2.flac", "t3.flac"}) write_text(at(name), whole);
    // Directory order is unspecified, so it is read from the folder and the second entry is
    // damaged, whatever its name. The checks below count on the conversion taking the tracks in
    // this same order.
    for (const auto& e : fs::directory_iterator(dir_.path())) order.push_back(e.path());
    std::string damaged = whole;
    // Inverting all bits of 64 bytes guarantees that each of them changes.
    for (std::size_t i = whole.size() / 2; i < whole.size() / 2 + 64; ++i) damaged[i] = static_cast<char>(~damaged[i]);
    write_text(order[1], damaged);
    // Takes the path by value because replace_extension changes the object it is called on.
    auto wav_of = [](fs::path p) { return p.replace_extension("wav"); };
    write_text(wav_of(order[1]), "older");
    r = flac_folder_to_wav(dir_.path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind(order[1].filename().string() + ": FLAC corrompido: ", 0), 0u)
        << r.error().message();
    EXPECT_TRUE(fs::exists(wav_of(order[0])) && !fs::exists(order[0]));
    EXPECT_TRUE(fs::exists(order[1]));
    EXPECT_EQ(read_text(wav_of(order[1])), "older");
    EXPECT_TRUE(fs::exists(order[2]) && !fs::exists(wav_of(order[2])));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path())) ++files;
    // The four are the first track's WAV, the second's FLAC and older WAV, and the third's FLAC.
    EXPECT_EQ(files, 4u) << "no file of the failed WAV is left";
}

}  // namespace
}  // namespace tavrilen::app::cloud
