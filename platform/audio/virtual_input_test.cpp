/*
 * Writes WAV files into a temporary directory and checks what the input file reader makes of them.
 * The test signal is a formula of frame number and channel, so a stretch anywhere in a huge sparse
 * file can be verified without keeping a copy of it. One test covers reading across windows and
 * the memory a host needs with such a file, measured in forked children; the other pairs damaged
 * files with the exact error text each must give.
 */
#include "platform/audio/virtual_input.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/audio/testing/audio_test_support.h"
#include "platform/audio/virtual_host.h"

namespace tavrilen::audio::detail {
namespace {

using testing::TempDir;

/** A 44-byte stereo 16-bit WAV header declaring `data_bytes` of samples.  */
std::string header(std::uint32_t data_bytes, std::uint16_t bits = 16)
{
    std::string b;
    auto u16 = [&b](std::uint32_t v) { b += static_cast<char>(v & 0xFF), b += static_cast<char>(v >> 8 & 0xFF); };
    // Low half first, and u16 puts the low byte first, so the header is little-endian whatever the
    // host.
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    b += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
    u32(36 + data_bytes);
    b += "WAVEfmt ";
    u32(16);
    // Format code 1 is integer PCM. For 16 bits the byte rate is 48000 * 2 * 16 / 8 = 192000 and a
    // frame takes 4 bytes.
    u16(1), u16(2), u32(48000), u32(48000 * 2 * bits / 8), u16(2 * bits / 8), u16(bits);
    b += "data";
    u32(data_bytes);
    return b;
}

void write_at(int fd, std::uint64_t offset, const std::string& bytes)
{
    // Writing beyond the current end extends the file and leaves a hole that reads as zeros.
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
}

/** Frame f of the test signal as a 16-bit sample of channel c.  */
std::int16_t sample(std::uint64_t f, int c) { return static_cast<std::int16_t>((f * 7 + c * 1000) % 30000); }

// Both channels interleaved, 4 bytes a frame, ready to be written at 44 + first * 4.
std::string frames_bytes(std::uint64_t first, std::uint64_t n)
{
    std::string b;
    for (std::uint64_t f = first; f < first + n; ++f) {
        for (int c = 0; c < 2; ++c) {
            const std::int16_t s = sample(f, c);
            b.append(reinterpret_cast<const char*>(&s), 2);
        }
    }
    return b;
}

/** Peak resident KiB of a child that runs `work` and exits with its result.  */
template <class Work>
long child_peak_kib(Work work, int* code)
{
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and stream flushes inherited from the test process.
    if (pid == 0) ::_exit(work());
    int status = 0;
    struct rusage use {};
    ::wait4(pid, &status, 0, &use);
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Linux gives this in KiB. The child starts as a copy of the test process, so the figure means
    // something only against another child's.
    return use.ru_maxrss;
}

TEST(VirtualInput, AFileOfGigabytesIsReadFromDiskNotHeldInMemory)
{
    // A 2 GB input file (sparse on disk) with signal at its start and deep inside it.
    TempDir dir;
    const auto path = dir / "grande.wav";
    constexpr std::uint32_t kData = 2'000'000'000;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    write_at(fd, 0, header(kData));
    write_at(fd, 44, frames_bytes(0, 10000));
    constexpr std::uint64_t kDeep = 400'000'000;
    write_at(fd, 44 + kDeep * 4, frames_bytes(kDeep, 20000));
    // Stretches the file to its declared length. The last write ends near 1.6 GB, and without this
    // the reader would count only the frames up to there.
    ASSERT_EQ(::ftruncate(fd, 44 + kData), 0);
    ::close(fd);

    auto file = VirtualInputFile::open(path);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ((*file)->frames(), kData / 4U);
    EXPECT_EQ((*file)->spec(), (WavSpec{2, 48000, WavEncoding::Pcm16}));

    // Reads across window edges, into three output channels (the third stays silent).
    InputFileCursor cursor(*file);
    // The first request loads the window at 0, the second crosses its edge at 8192, and the third
    // jumps far ahead and makes the cursor load again. All three lie inside the stretches written
    // above.
    for (const std::uint64_t first : {std::uint64_t{0}, std::uint64_t{8000}, kDeep + 8190}) {
        std::vector<float> out(3 * 600, 0.0F);
        cursor.copy(first, 600, out.data(), 3);
        for (std::uint64_t k = 0; k < 600; ++k) {
            ASSERT_EQ(out[3 * k], sample(first + k, 0) / 32768.0F) << first + k;
            ASSERT_EQ(out[3 * k + 1], sample(first + k, 1) / 32768.0F) << first + k;
            ASSERT_EQ(out[3 * k + 2], 0.0F);
        }
    }
    // The last frames, then silence past the end.
    std::vector<float> tail(2 * 10, 0.0F);
    // Four frames remain, so index 3 is the file's last frame, which lies in the hole and is zero
    // too; index 9 is past the end and must keep the buffer's own zero.
    cursor.copy(kData / 4 - 4, 10, tail.data(), 2);
    EXPECT_EQ(tail[2 * 3], 0.0F);
    EXPECT_EQ(tail[2 * 9], 0.0F);

    // Making a host with it costs what an ordinary device costs.
    auto spec = testing::device_spec("Mic", "mic", 0, 2);
    int code = -1;
    const long plain = child_peak_kib([&] { return VirtualHost::create({spec}) ? 0 : 1; }, &code);
    ASSERT_EQ(code, 0);
    spec.input_file = path;
    const long with_file = child_peak_kib([&] { return VirtualHost::create({spec}) ? 0 : 1; }, &code);
    ASSERT_EQ(code, 0);
    // The allowance of 16 MiB absorbs noise between the two children yet is far below the 2 GB of
    // samples.
    EXPECT_LT(with_file, plain + 16 * 1024) << "peak KiB " << with_file << " against " << plain;
}

TEST(VirtualInput, BadFilesGiveTheReaderTexts)
{
    TempDir dir;
    const std::string good = header(8) + std::string(8, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    // Moves the 24-byte format chunk behind the data chunk: the 12-byte RIFF head, then data from
    // byte 36, then bytes 12 to 35.
    std::string data_first = good.substr(0, 12) + good.substr(36) + good.substr(12, 24);
    // The cuts fall on chunk borders or inside them: 36 bytes end right after the format chunk,
    // while 30 leave 10 of its 16 bytes.
    const Case cases[] = {
        {"nada.wav", "RIFX", "nao e um arquivo WAV (RIFF/WAVE)"},
        {"sem_data.wav", good.substr(0, 36), "falta o bloco data"},
        {"fmt_cortado.wav", good.substr(0, 30), "bloco fmt cortado"},
        {"data_antes.wav", data_first, "bloco data antes do bloco fmt"},
        {"8bits.wav", header(8, 8) + std::string(8, '\0'),
         "formato WAV nao suportado (codigo 1, 8 bits)"},
    };
    for (const Case& c : cases) {
        testing::write_text(dir / c.name, c.bytes);
        auto f = VirtualInputFile::open(dir / c.name);
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error().message(), "'" + (dir / c.name).string() + "': " + c.error);
    }
    auto missing = VirtualInputFile::open(dir / "falta.wav");
    ASSERT_FALSE(missing);
    // A failed open puts its own text before the path, unlike the header errors above.
    EXPECT_EQ(missing.error().message(),
              "nao consegui abrir '" + (dir / "falta.wav").string() + "': No such file or directory");
    // A data chunk declared longer than the file holds its whole frames.
    testing::write_text(dir / "curto.wav", header(4000) + std::string(10, '\0'));
    auto cut = VirtualInputFile::open(dir / "curto.wav");
    ASSERT_TRUE(cut);
    // 4000 bytes are declared but 10 are present: two frames of 4 bytes, with 2 bytes left over.
    EXPECT_EQ((*cut)->frames(), 2U);
}

}  // namespace
}  // namespace tavrilen::audio::detail
