/*
 * Writes small WAV files and checks how read_mix_stereo turns them into two channels, covering
 * mono, resampled stereo and a file that isn't audio.
 */
#include "library/stems/mix_input.h"

#include <gtest/gtest.h>

#include "engine/testing/audio_fixtures.h"
#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library {
namespace {

using engine::testing::WavFormat;
using engine::testing::write_wav;
using testing::TempDir;

TEST(ReadMixStereo, MonoStereoAndResampling)
{
    TempDir dir;
    const std::vector<float> mono = engine::testing::staircase(1000, 1);
    write_wav(dir.path() / "mono.wav", WavFormat::Float32, 1, 44100, mono);
    Result<StereoMix> m = read_mix_stereo(dir.path() / "mono.wav");
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->left, mono);  // 44.1 kHz comes back untouched
    EXPECT_EQ(m->right, mono);

    const std::vector<float> stereo = engine::testing::staircase(48000, 2);
    write_wav(dir.path() / "st48.wav", WavFormat::Float32, 2, 48000, stereo);
    Result<StereoMix> r = read_mix_stereo(dir.path() / "st48.wav");
    ASSERT_TRUE(r) << r.error().message();
    // One second at 48,000 Hz ends one short of 44,100, because the length calculation rounds
    // down.
    EXPECT_EQ(r->left.size(), 44099U);
    EXPECT_EQ(r->right.size(), 44099U);
    // The channels must stay apart; this would fail if one were copied over the other, as happens
    // for mono.
    EXPECT_NE(r->left[500], r->right[500]);

    engine::testing::write_bytes(dir.path() / "nada.wav", "isto nao e audio");
    Result<StereoMix> bad = read_mix_stereo(dir.path() / "nada.wav");
    ASSERT_FALSE(bad);
    // The front of the chain is the outermost message, the one that names the path; the cause from
    // the reader comes after it.
    EXPECT_EQ(bad.error().chain().front(), "nao consegui abrir '" + (dir.path() / "nada.wav").string() + "' (aceito: WAV e MP3)");
}

}  // namespace
}  // namespace tavrilen::library
