/*
 * Checks the audio reader against files written into a temporary folder during each test. Most
 * tests build a known signal, write it as WAV or through an encoder, open it with open_reader and
 * compare what read_chunk delivers with that signal. The staircase signal serves exact
 * comparisons, and the sine serves codecs that change the samples. Other tests damage headers, cut
 * files short, offer things that are not regular files, or measure memory in a child process. The
 * tests share no state, so they can run in any order.
 */
#include "engine/reader.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include <gtest/gtest.h>

#include "engine/testing/audio_fixtures.h"

namespace tavrilen::engine {
namespace {

using testing::EncodeTrack;
using testing::staircase;
using testing::staircase_value;
using testing::TempDir;
using testing::WavFormat;

// Collects all samples from the current position on. A failed read is reported and also ends the
// loop, so the caller then compares what had arrived by that point.
std::vector<float> read_all(AudioReader& r)
{
    std::vector<float> out;
    for (;;) {
        auto got = read_chunk(r, out);
        EXPECT_TRUE(got.ok()) << got.error().message();
        if (!got.ok() || *got == 0) return out;
    }
}

struct WavCase {
    const char* name;
    WavFormat format;
    std::uint32_t channels;
    // Largest difference allowed per sample; 0 demands the exact value back. Only the 8-bit case
    // needs room, one step of 1/128.
    float tolerance;
};

class WavFormats : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavFormats, DecodeTheStaircase)
{
    const WavCase& c = GetParam();
    TempDir dir;
    const auto path = dir / "t.wav";
    const auto signal = staircase(5000, c.channels);
    testing::write_wav(path, c.format, c.channels, 44100, signal);
    auto r = open_reader(path);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->channels(), c.channels);
    EXPECT_EQ(r->sample_rate(), 44100U);
    EXPECT_EQ(r->frames(), 5000U);
    EXPECT_FALSE(r->is_mp3());
    const auto got = read_all(*r);
    // The sizes must agree before the loop indexes both vectors with the same i.
    ASSERT_EQ(got.size(), signal.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i], signal[i], c.tolerance) << "sample " << i;
    }
    EXPECT_EQ(r->position(), 5000U);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, WavFormats,
    ::testing::Values(WavCase{"u8_mono", WavFormat::U8, 1, 1.0F / 128},
                      WavCase{"pcm16_mono", WavFormat::Pcm16, 1, 0},
                      WavCase{"pcm16_stereo", WavFormat::Pcm16, 2, 0},
                      WavCase{"pcm24_stereo", WavFormat::Pcm24, 2, 0},
                      WavCase{"pcm32_mono", WavFormat::Pcm32, 1, 0},
                      WavCase{"float_stereo", WavFormat::Float32, 2, 0}),
    [](const auto& i) { return std::string{i.param.name}; });

struct CodecCase {
    const char* name;
    const char* container;
    const char* codec;
    const char* extension;
    // Selects the signal and the checks: a staircase compared sample by sample, or a sine compared
    // only by length and loudness.
    bool lossless;
};

class CompressedFormats : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CompressedFormats, DecodeWithTheRightShape)
{
    const CodecCase& c = GetParam();
    TempDir dir;
    const auto path = dir / (std::string("t.") + c.extension);
    const std::uint64_t frames = 44100;
    const EncodeTrack track{2, 44100,
                            c.lossless ? staircase(frames, 2)
                                       : testing::sine(frames, 2, 44100, 440.0, 0.5F)};
    // A build of the codec library may lack an encoder such as libmp3lame, so this case is skipped
    // instead of failing.
    if (!testing::encode_audio(path, c.container, c.codec, {&track, 1})) {
        GTEST_SKIP() << c.codec << " encoder not available";
    }
    auto r = open_reader(path);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->channels(), 2U);
    EXPECT_EQ(r->sample_rate(), 44100U);
    EXPECT_EQ(r->is_mp3(), std::string(c.extension) == "mp3");
    const auto got = read_all(*r);
    // The samples are interleaved stereo, so 88,200 of them make 44,100 frames.
    const std::uint64_t got_frames = got.size() / 2;
    if (c.lossless) {
        ASSERT_EQ(got.size(), track.samples.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], track.samples[i]) << i;
        EXPECT_EQ(r->frames(), frames);
    } else {
        // Lossy codecs may pad a little; the body must be the sine.
        EXPECT_NEAR(static_cast<double>(got_frames), static_cast<double>(frames), 2400.0);
        // The indices count samples, not frames: 4000 to 40000 covers frames 2000 to 20000 and
        // leaves out the start, where codec padding would disturb the level. The 36,000 squares
        // are averaged, and a sine of amplitude 0.5 has a root mean square of 0.5 / sqrt(2), about
        // 0.354.
        double energy = 0;
        for (std::size_t i = 4000; i < 40000; ++i) energy += got[i] * got[i];
        EXPECT_NEAR(std::sqrt(energy / 36000), 0.5 / std::sqrt(2.0), 0.03);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reader, CompressedFormats,
    ::testing::Values(CodecCase{"flac", "flac", "flac", "flac", true},
                      CodecCase{"flac_in_matroska", "matroska", "flac", "mkv", true},
                      CodecCase{"mp3", "mp3", "libmp3lame", "mp3", false},
                      CodecCase{"vorbis", "ogg", "libvorbis", "ogg", false},
                      CodecCase{"ima_adpcm_wav", "wav", "adpcm_ima_wav", "wav", false},
                      CodecCase{"ms_adpcm_wav", "wav", "adpcm_ms", "wav", false}),
    [](const auto& i) { return std::string{i.param.name}; });

TEST(Reader, MatroskaWithTwoAudioTracksReadsTheDefaultOne)
{
    TempDir dir;
    const auto path = dir / "two.mkv";
    // The tracks differ in channel count as well as content, so reading the wrong one already
    // shows in channels().
    const EncodeTrack tracks[] = {{1, 44100, staircase(3000, 1)},
                                  {2, 44100, testing::sine(3000, 2, 44100, 100, 0.25F)}};
    if (!testing::encode_audio(path, "matroska", "flac", tracks)) GTEST_SKIP();
    auto r = open_reader(path);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->channels(), 1U);
    EXPECT_EQ(read_all(*r), tracks[0].samples);
}

TEST(Reader, Mp3FlagFollowsTheExtension)
{
    struct Case {
        const char* name;
        bool is_mp3;
    };
    TempDir dir;
    // Every name gets the same WAV bytes, so only the name can change the flag, and each file must
    // still decode to its 100 mono samples.
    const auto bytes = testing::wav_bytes(WavFormat::Pcm16, 1, 44100, staircase(100, 1));
    // ".mp3" is false because std::filesystem treats a name that only starts with a dot as having
    // no extension. "a.b.mp3" is true because the last dot counts.
    for (const Case c : {Case{"Take.MP3", true}, Case{"a.b.mp3", true}, Case{".mp3", false},
                         Case{"semponto", false}, Case{"x.wav", false}}) {
        testing::write_bytes(dir / c.name, bytes);
        auto r = open_reader(dir / c.name);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        EXPECT_EQ(r->is_mp3(), c.is_mp3) << c.name;
        EXPECT_EQ(read_all(*r).size(), 100U) << "the content decides the format";
    }
}

TEST(Reader, BadFilesGiveTheirErrorTexts)
{
    TempDir dir;
    // Joining an empty name leaves the folder with its trailing separator, so a file name can be
    // appended to give the path as the messages print it.
    const std::string shown = (dir / "").string();
    const auto good = testing::wav_bytes(WavFormat::Pcm16, 2, 44100, staircase(1000, 2));

    auto missing = open_reader(dir / "nada.wav");
    EXPECT_EQ(missing.error().message(),
              "nao consegui abrir " + shown + "nada.wav: No such file or directory");

    testing::write_bytes(dir / "vazio.wav", "");
    auto empty = open_reader(dir / "vazio.wav");
    // rfind with position 0 is a prefix test. The text after the prefix is left open, as it comes
    // from the failed probe.
    EXPECT_EQ(empty.error().message().rfind("formato nao reconhecido em " + shown + "vazio.wav: ", 0),
              0U)
        << empty.error().message();

    std::string broken = good;
    // Bytes 8 to 11 of a RIFF file hold its form type, "WAVE" in a valid file, so the container
    // can no longer be recognised.
    broken.replace(8, 4, "JUNK");
    testing::write_bytes(dir / "quebrado.wav", broken.substr(0, 60));
    EXPECT_EQ(open_reader(dir / "quebrado.wav").error().message().rfind("formato nao reconhecido", 0),
              0U);

    testing::write_wav(dir / "seis.wav", WavFormat::Pcm16, 6, 44100, staircase(100, 6));
    EXPECT_EQ(open_reader(dir / "seis.wav").error().message(),
              shown + "seis.wav tem 6 canais; so mono e estereo sao suportados");

    std::string garbage;
    // A repeatable byte pattern, the same on every run. The largest product, 199,999 * 7919, is
    // about 1.58 billion and still fits a 32-bit int.
    for (int i = 0; i < 200000; ++i) garbage.push_back(static_cast<char>((i * 7919 + 13) % 251));
    testing::write_bytes(dir / "lixo.mp3", garbage);
    auto junk = open_reader(dir / "lixo.mp3");
    ASSERT_FALSE(junk.ok());
    // Only the path is required in the text, since noise may be refused at more than one stage of
    // opening.
    EXPECT_NE(junk.error().message().find(shown + "lixo.mp3"), std::string::npos);

    std::string no_channels = good;
    no_channels[22] = 0;  // channel count in the fmt chunk
    no_channels[23] = 0;
    testing::write_bytes(dir / "zero.wav", no_channels);
    EXPECT_EQ(open_reader(dir / "zero.wav").error().message(),
              shown + "zero.wav': nao consegui descobrir canais ou taxa");

    EXPECT_FALSE(open_reader(dir.path()).ok()) << "a folder is not a file";

    // A FIFO nobody writes would hold the decoder forever, and a device never ends.
    ASSERT_EQ(::mkfifo((dir / "fila.wav").c_str(), 0600), 0);
    EXPECT_EQ(open_reader(dir / "fila.wav").error().message(), "nao consegui abrir " + shown + "fila.wav: nao e um arquivo comum");
    // The link has an ordinary WAV name, so the refusal must come from the type of the file it
    // leads to.
    std::filesystem::create_symlink("/dev/zero", dir / "zeros.wav");
    EXPECT_EQ(open_reader(dir / "zeros.wav").error().message(), "nao consegui abrir " + shown + "zeros.wav: nao e um arquivo comum");
}

/** A 173-byte mono IMA-ADPCM WAV of two blocks (130 frames) followed by a LIST chunk; with
    `lying` the LIST declares ~4 GB and its INFO entry ~1.7 GB, against 33 bytes in the file.  */
std::string adpcm_wav_with_list(bool lying)
{
    std::string b;
    // WAV fields are little-endian: the low byte goes first, and u32 writes the low half before
    // the high half.
    auto u16 = [&b](std::uint32_t v) { b += static_cast<char>(v & 0xFF), b += static_cast<char>(v >> 8 & 0xFF); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    b += "RIFF";
    // The RIFF size leaves out its own 8-byte header: 173 - 8 = 165. It stays truthful in both
    // variants.
    u32(165);
    b += "WAVEfmt ";
    u32(20);
    // Format 0x11 is IMA ADPCM. A block of 36 bytes is a 4-byte header holding one sample plus 32
    // bytes of two 4-bit samples each, so 1 + 64 = 65 samples.
    u16(0x11), u16(1), u32(8000), u32(4055), u16(36), u16(4), u16(2), u16(65);
    b += "data";
    u32(72);
    for (int block = 0; block < 2; ++block) {
        u16(0), u16(0);
        for (int i = 0; i < 32; ++i) b += static_cast<char>(0x71);
    }
    b += "LIST";
    // The honest size is 4 for "INFO", 8 for the entry's header and 33 for its text, 45 in all.
    u32(lying ? 0xFFFFFFF0U : 45U);
    b += "INFOINAM";
    u32(lying ? 0x68000000U : 33U);
    b += std::string(33, 'x');
    return b;
}

/** Peak resident memory in KiB of a child process that opens and reads `path` to its end; the
    child exits 0 when the reader gave `frames` frames.  */
long child_peak_kib(const std::filesystem::path& path, std::size_t frames, int* exit_code)
{
    // A process of its own gives each file its own peak. The child leaves through _exit, so it
    // runs none of the test program's exit handlers, and codes 2, 3 and 4 tell a failed open, a
    // failed read and a wrong length apart.
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto r = open_reader(path);
        if (!r.ok()) ::_exit(2);
        std::vector<float> out;
        for (;;) {
            auto got = read_chunk(*r, out);
            if (!got.ok()) ::_exit(3);
            if (*got == 0) break;
        }
        ::_exit(out.size() == frames ? 0 : 4);
    }
    int status = 0;
    struct rusage use {};
    ::wait4(pid, &status, 0, &use);
    *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Linux reports this value in KiB.
    return use.ru_maxrss;
}

TEST(Reader, ChunkSizesBeyondTheFileCostOnlyWhatTheFileHolds)
{
    TempDir dir;
    const std::string honest = adpcm_wav_with_list(false);
    const std::string lying = adpcm_wav_with_list(true);
    ASSERT_EQ(lying.size(), 173U);
    testing::write_bytes(dir / "honesto.wav", honest);
    testing::write_bytes(dir / "mentiroso.wav", lying);
    int code = -1;
    // The honest file sets the baseline for what opening and reading cost anyway. The lying one
    // may exceed it by 32 MiB, far below the 1.7 GB it declares.
    const long ordinary = child_peak_kib(dir / "honesto.wav", 130, &code);
    ASSERT_EQ(code, 0);
    const long hostile = child_peak_kib(dir / "mentiroso.wav", 130, &code);
    EXPECT_EQ(code, 0) << "the lying file still plays its two blocks";
    EXPECT_LT(hostile, ordinary + 32 * 1024) << "peak KiB " << hostile << " against " << ordinary;
}

TEST(Reader, AFileCutShortJustEnds)
{
    TempDir dir;
    const auto full = testing::wav_bytes(WavFormat::Pcm16, 2, 44100, staircase(1000, 2));
    // A 16-bit stereo frame takes 4 bytes, so cutting 2000 bytes removes 500 of the 1000 frames
    // while the header still declares them all.
    testing::write_bytes(dir / "curto.wav", full.substr(0, full.size() - 2000));
    auto r = open_reader(dir / "curto.wav");
    ASSERT_TRUE(r.ok()) << r.error().message();
    const auto got = read_all(*r);
    EXPECT_EQ(got.size(), 2000U - 1000U);
    EXPECT_EQ(got, staircase(500, 2));
}

TEST(Reader, HeaderOnlyWavHasNoFrames)
{
    TempDir dir;
    testing::write_wav(dir / "zero.wav", WavFormat::Pcm16, 1, 44100, {});
    auto r = open_reader(dir / "zero.wav");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(read_all(*r).empty());
}

struct SeekCase {
    const char* name;
    const char* container;
    const char* codec;  // empty: a plain 16-bit WAV
    const char* extension;
};

class Seeking : public ::testing::TestWithParam<SeekCase> {};

TEST_P(Seeking, LandsOnTheExactFrame)
{
    const SeekCase& c = GetParam();
    TempDir dir;
    const auto path = dir / (std::string("s.") + c.extension);
    const EncodeTrack track{2, 44100, staircase(20000, 2)};
    if (std::string(c.codec).empty()) {
        testing::write_wav(path, WavFormat::Pcm16, 2, 44100, track.samples);
    } else if (!testing::encode_audio(path, c.container, c.codec, {&track, 1})) {
        GTEST_SKIP();
    }
    auto r = open_reader(path);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The order matters: forward, forward again, far back, to the start, then to the last of the
    // 20,000 frames, all on one reader, so each seek begins from the state the previous read left.
    for (const std::uint64_t target : {1000ULL, 15000ULL, 3ULL, 0ULL, 19999ULL}) {
        ASSERT_TRUE(seek_reader(*r, target).ok());
        EXPECT_EQ(r->position(), target);
        std::vector<float> out;
        auto got = read_chunk(*r, out);
        ASSERT_TRUE(got.ok());
        ASSERT_GT(*got, 0U);
        EXPECT_EQ(out[0], staircase_value(target, 0)) << "target " << target;
        EXPECT_EQ(out[1], staircase_value(target, 1)) << "target " << target;
        // read_chunk counts frames, so the position grows by its result and not by the size of
        // `out`, which is twice that.
        EXPECT_EQ(r->position(), target + *got);
    }
    ASSERT_TRUE(seek_reader(*r, 50000).ok()) << "past the end";
    std::vector<float> out;
    EXPECT_EQ(*read_chunk(*r, out), 0U);
}

INSTANTIATE_TEST_SUITE_P(Reader, Seeking,
                         ::testing::Values(SeekCase{"wav", "", "", "wav"},
                                           SeekCase{"flac", "flac", "flac", "flac"}),
                         [](const auto& i) { return std::string{i.param.name}; });

}  // namespace
}  // namespace tavrilen::engine
