// Small FLAC files that stand for huge WAVs: the room a WAV has (what a RIFF size can describe,
// the free space of its folder) is checked before it is written, whatever length the stream
// declares.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "app/cloud/flac.h"
#include "app/cloud/testing/cloud_fixture.h"
#include "app/cloud/testing/flac_maker.h"

namespace tavrilen::app::cloud {
namespace {

namespace fs = std::filesystem;
using testing::ConstantFlac;
using testing::read_text;
using testing::write_text;

std::uint64_t g_free_space = 0;
Result<std::uint64_t> fixed_free_space(const fs::path&) { return g_free_space; }

std::uint32_t le32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

/** ~140 KB of FLAC that decodes to about 5 GB (8 channels, 24 bits).  */
ConstantFlac five_gigabytes(std::optional<std::uint64_t> declared)
{
    return testing::constant_stream(8, 24, 65535, 3200, declared);
}

class FlacInflate : public ::testing::Test {
protected:
    /** Converts `flac` as Big.flac; the error text, or "ok".  */
    std::string convert(const ConstantFlac& flac, FreeSpace free_space = nullptr)
    {
        fs::remove_all(dir_.path() / "t");
        fs::create_directory(dir_.path() / "t");
        write_text(flac_path(), testing::constant_flac(flac));
        auto r = flac_folder_to_wav(dir_.path() / "t", free_space);
        return r ? "ok" : r.error().message();
    }
    fs::path flac_path() const { return dir_.path() / "t" / "Big.flac"; }
    fs::path wav_path() const { return dir_.path() / "t" / "Big.wav"; }
    std::uint64_t wav_size() const
    {
        std::error_code ec;
        const auto n = fs::file_size(wav_path(), ec);
        return ec ? 0 : n;
    }

    testing::TempDir dir_;
};

TEST_F(FlacInflate, AWavPastTheRiffLimitIsRefusedBeforeItsSamplesAreWritten)
{
    ASSERT_GT(testing::wav_data_bytes(five_gigabytes(std::nullopt)), 5'000'000'000u);
    struct Case {
        const char* what;
        std::optional<std::uint64_t> declared;
        std::uint64_t most_written;  // bytes of WAV at most on disk afterwards
    };
    const Case cases[] = {
        {"declared", std::nullopt, 0},
        {"length unknown", 0, 0},
        {"declares one second", 44'100, 44 + 44'100 * 8 * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(convert(five_gigabytes(c.declared)), "Big.flac: faixa grande demais para WAV");
        EXPECT_LE(wav_size(), c.most_written);
        EXPECT_TRUE(fs::exists(flac_path()));
    }
}

TEST_F(FlacInflate, TheFreeSpaceOfTheFolderBoundsTheWav)
{
    const ConstantFlac fits = testing::constant_stream(2, 16, 4096, 40);  // 655,360 data bytes
    const ConstantFlac too_big = testing::constant_stream(2, 16, 4096, 80);
    g_free_space = 1'000'000;
    EXPECT_EQ(convert(fits, fixed_free_space), "ok");
    EXPECT_EQ(wav_size(), 44 + testing::wav_data_bytes(fits));
    for (const std::optional<std::uint64_t> declared : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0)}) {
        ConstantFlac big = too_big;
        big.declared = declared;
        EXPECT_EQ(convert(big, fixed_free_space), "Big.flac: faixa grande demais para WAV");
        EXPECT_EQ(wav_size(), 0u);
    }
}

TEST_F(FlacInflate, AStreamLongerThanItDeclaresIsWrittenWholeWhenItFits)
{
    const ConstantFlac understated = testing::constant_stream(2, 16, 4096, 10, 4096);
    ASSERT_EQ(convert(understated), "ok");
    const std::string wav = read_text(wav_path());
    ASSERT_EQ(wav.size(), 44 + testing::wav_data_bytes(understated));
    EXPECT_EQ(le32(wav, 40), testing::wav_data_bytes(understated));
    EXPECT_EQ(le32(wav, 4), 36 + testing::wav_data_bytes(understated));
    // Every sample, the last one too: channel 1 holds 1 << 8, channel 2 holds 2 << 8.
    EXPECT_EQ(wav.substr(wav.size() - 4, 4), std::string("\x00\x01\x00\x02", 4));
    EXPECT_FALSE(fs::exists(flac_path()));

    const ConstantFlac unknown = testing::constant_stream(1, 8, 1000, 3, 0);
    ASSERT_EQ(convert(unknown), "ok");
    EXPECT_EQ(read_text(wav_path()).size(), 44 + 3000u);
}

}  // namespace
}  // namespace tavrilen::app::cloud
