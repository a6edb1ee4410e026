/*
 * Speaks real text through the installed espeak-ng and inspects the resulting files and samples,
 * so it needs the library's English and Portuguese voice data. The file tests work in a temporary
 * folder that is deleted when the test ends. They cover a full batch, an audible Portuguese sample
 * and the clean-up after a batch that fails halfway.
 */
#include "platform/voice/speech.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <unistd.h>

namespace tavrilen::platform::voice {
namespace {

namespace fs = std::filesystem;

// mkdtemp writes the unique name over the X's in place, so the pattern must be a mutable string.
struct Dir {
    Dir()
    {
        std::string pattern = (fs::temp_directory_path() / "tavrilen-voice-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Dir() { fs::remove_all(path); }
    fs::path path;
};

std::string bytes_of(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Loudness as a fraction of full scale: a constant 16384 gives 0.5. Empty input gives 0 and avoids
// dividing by zero.
double rms(const std::vector<std::int16_t>& s)
{
    double sum = 0;
    for (auto v : s) sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / s.size()) / 32768.0;
}

TEST(Speech, OneBatchOneFilePerText)
{
    Dir dir;
    // The quotes and shell syntax must be spoken as plain text, and the third path carries an
    // apostrophe for the same reason.
    const std::vector<std::string> texts{"one", "two", "it's \"three\"; $(rm -rf /)"};
    const std::vector<fs::path> paths{dir.path / "a.wav", dir.path / "b.wav", dir.path / "c'd.wav"};
    auto spoken = speak_to_files(VoiceLang::En, texts, paths);
    ASSERT_TRUE(spoken.ok()) << spoken.error().message();
    for (const auto& p : paths) {
        const std::string wav = bytes_of(p);
        ASSERT_GT(wav.size(), 44U + 2 * 4410) << p;  // at least 0.1 s of speech
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        // Reads only the low two bytes of the rate, which is enough because 44100 fits in 16 bits.
        EXPECT_EQ(static_cast<unsigned char>(wav[24]) | static_cast<unsigned char>(wav[25]) << 8, 44100 & 0xFFFF);
        EXPECT_EQ(wav.substr(36, 4), "data");
        EXPECT_EQ(wav.size() - 44, static_cast<std::size_t>(static_cast<unsigned char>(wav[40]) |
                                                            static_cast<unsigned char>(wav[41]) << 8 |
                                                            static_cast<unsigned char>(wav[42]) << 16));
    }
}

TEST(Speech, PortugueseIsAudible)
{
    auto pt = speak_samples(VoiceLang::Pt, "refrão");
    ASSERT_TRUE(pt.ok()) << pt.error().message();
    EXPECT_GT(pt->size(), 4410U);
    EXPECT_GT(rms(*pt), 0.01);
}

TEST(Speech, FailedBatchLeavesNoFile)
{
    Dir dir;
    const std::vector<std::string> texts{"one", "two"};
    // The folder "missing" is never created, so the first file is written and the second write
    // fails; the first must then be gone.
    const std::vector<fs::path> paths{dir.path / "a.wav", dir.path / "missing" / "b.wav"};
    auto spoken = speak_to_files(VoiceLang::En, texts, paths);
    ASSERT_FALSE(spoken.ok());
    EXPECT_TRUE(spoken.error().message().starts_with("a voz do espeak-ng falhou: ")) << spoken.error().message();
    EXPECT_FALSE(fs::exists(paths[0]));
}

}  // namespace
}  // namespace tavrilen::platform::voice
