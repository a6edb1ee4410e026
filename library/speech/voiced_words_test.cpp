// Which recognised pieces lie near audible vocal sound: the reach of five 50 ms windows, the
// threshold from the loud windows and its floor, the track's end, and levels that are not
// numbers.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "library/speech/voiced_words.h"

namespace tavrilen::library {
namespace {

struct Piece {
    std::uint64_t frame = 0;
    std::string text;
};

/** A track whose window k holds the constant level levels[k] (RMS = the level).  */
std::vector<float> track(std::uint32_t rate, const std::vector<float>& levels)
{
    const std::uint64_t w = std::max<std::uint64_t>(rate / 20, 1);
    std::vector<float> out;
    for (float level : levels) out.insert(out.end(), w, level);
    return out;
}

std::vector<float> levels_with(std::size_t count, std::initializer_list<std::pair<std::size_t, float>> set,
                               float rest = 0.0F)
{
    std::vector<float> out(count, rest);
    for (auto [at, level] : set) out[at] = level;
    return out;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(KeepVoicedWords, KeepsThePiecesNearLoudWindows)
{
    struct Case {
        const char* what;
        std::uint32_t rate;
        std::vector<float> levels;
        std::vector<std::uint64_t> windows;  // where the pieces are, in windows
        std::vector<std::uint64_t> kept;     // the windows of the kept pieces
    };
    const std::vector<float> a_note = levels_with(40, {{30, 0.3F}, {31, 0.3F}, {32, 0.3F}});
    // 29 silent windows, a probe at 20 and ten at 0.5: the 90th percentile is 0.5, T = 0.01.
    std::vector<float> loud_song = levels_with(40, {{20, 0.011F}});
    for (std::size_t k = 30; k < 40; ++k) loud_song[k] = 0.5F;
    std::vector<float> faint_song = loud_song;
    faint_song[20] = 0.009F;
    const Case cases[] = {
        {"a silent track keeps nothing", 44100, std::vector<float>(20, 0.0F), {0, 10, 19}, {}},
        {"0.2 s before a note is kept, 0.3 s is not", 44100, a_note, {24, 26, 37, 38}, {26, 37}},
        {"a window above 0.01 counts when the loud windows are 0.5", 44100, loud_song, {20}, {20}},
        {"one at 0.009 does not", 44100, faint_song, {20}, {}},
        {"in a quiet recording the floor 0.002 applies", 44100, levels_with(40, {{5, 0.0025F}}, 0.001F), {5, 20}, {5}},
        {"below the floor nothing counts", 44100, levels_with(40, {{5, 0.0019F}}, 0.001F), {5}, {}},
        {"the end and beyond are judged by the last five windows", 44100, levels_with(20, {{19, 0.3F}}),
         {20, 1000000}, {20, 1000000}},
        {"a loud window six from the end is too far", 44100, levels_with(20, {{14, 0.3F}}), {20}, {}},
        {"below 40 Hz a window is one sample", 30, levels_with(30, {{10, 0.3F}}), {5, 6, 15, 16}, {6, 15}},
        {"levels that are not numbers count as silence", 44100, levels_with(20, {{5, kNaN}, {12, kInf}}), {5, 12}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<float> samples = track(c.rate, c.levels);
        const std::uint64_t w = std::max<std::uint64_t>(c.rate / 20, 1);
        std::vector<Piece> pieces;
        for (std::uint64_t at : c.windows) pieces.push_back({at * w, std::to_string(at)});
        std::vector<std::uint64_t> kept;
        for (const Piece& p : keep_voiced_words(pieces, samples, c.rate)) kept.push_back(p.frame / w);
        EXPECT_EQ(kept, c.kept) << c.what;
    }
}

TEST(KeepVoicedWords, WithoutSamplesEveryPieceGoesAndTheThresholdIsTheFloor)
{
    const VoiceWindows none = voice_windows({}, 44100);
    EXPECT_TRUE(none.levels.empty());
    EXPECT_FLOAT_EQ(none.threshold, 0.002F);
    EXPECT_TRUE(keep_voiced_words(std::vector<Piece>{{0, "a"}, {5000, "b"}}, none).empty());
    // A rate of 0 gives windows of one sample rather than none.
    EXPECT_EQ(voice_windows(std::vector<float>(3, 0.5F), 0).levels.size(), 3U);
}

TEST(KeepVoicedWords, TheLastWindowIsShorterAndKeepsItsOwnMean)
{
    // 2,205 + 100 samples at 44.1 kHz: two windows, the second of 100 samples at 0.4.
    std::vector<float> samples(2205, 0.0F);
    samples.insert(samples.end(), 100, 0.4F);
    const VoiceWindows v = voice_windows(samples, 44100);
    ASSERT_EQ(v.levels.size(), 2U);
    EXPECT_NEAR(v.levels[1], 0.4F, 1e-6F);
    EXPECT_NEAR(v.threshold, 0.008F, 1e-7F);
}

}  // namespace
}  // namespace tavrilen::library
