/*
 * Runs move_clicks on synthetic mono tracks and compares samples exactly, not within a tolerance.
 * The helpers repeat its arithmetic: detected_start finds the sample an event is placed by, and
 * moved turns an input frame into its output frame. The tests cover events that fit, events that
 * are joined or cut, and the tracks that come back silent or are declined.
 */
#include "library/stems/click_retime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "library/song/testing/library_fixtures.h"
#include "library/stems/stretch.h"

namespace tavrilen::library {
namespace {

constexpr std::uint32_t kRate = 44100;

AudioBuffer mono_buffer(std::vector<float> samples)
{
    AudioBuffer a;
    a.rate = kRate;
    a.channels = 1;
    a.samples = std::move(samples);
    return a;
}

/** First sample after `from` louder than the detection threshold.  */
std::int64_t detected_start(const std::vector<float>& s, std::int64_t from)
{
    float peak = 0.0F;
    for (float v : s) peak = std::max(peak, std::fabs(v));
    // The same ratio as in move_clicks; the two must change together or the expected positions
    // drift. Some sample from `from` on must exceed it, since the scan has no end check.
    const float thr = peak * 0.0031622776F;
    while (!(std::fabs(s[static_cast<std::size_t>(from)]) > thr)) ++from;
    return from;
}

/** The output frame where input frame `frame` of the event detected at `v` lands.  */
std::int64_t moved(std::int64_t v, std::int64_t frame, double x) { return std::llround(v / x) - v + frame; }

TEST(MoveClicks, ClicksKeepTheirSamplesAndMoveToTheNewTempo)
{
    const auto clicks = testing::click_signal(kRate * 4, 120);
    const AudioBuffer a = mono_buffer(clicks);
    for (double x : {0.8, 1.2}) {
        auto out = move_clicks(a, x);
        ASSERT_TRUE(out.has_value());
        ASSERT_EQ(out->size(), stretched_length(clicks.size(), x));
        for (std::int64_t beat = 1; beat < 8; ++beat) {
            // At 120 beats a minute a beat is 22050 samples. Beat 0 is left out because the 44
            // frames before it would fall outside the signal.
            const std::int64_t s = beat * 22050;
            const std::int64_t v = detected_start(clicks, s);
            for (std::int64_t j = -44; j < 800; ++j) {
                ASSERT_EQ((*out)[static_cast<std::size_t>(moved(v, s + j, x))], clicks[static_cast<std::size_t>(s + j)])
                    << "beat " << beat << " frame " << j << " at " << x;
            }
            // Between the clicks there is silence.
            EXPECT_EQ((*out)[static_cast<std::size_t>(moved(v, s + 3000, x))], 0.0F);
        }
    }
}

TEST(MoveClicks, CloseClicksMoveTogetherAndARingingOneIsCutWithAFade)
{
    // Two clicks 50 ms apart form one event; a long ringing sound right before a click is cut,
    // with a 5 ms fade, where the click's copy starts.
    std::vector<float> s(kRate * 4, 0.0F);
    // The ring's last loud block is 90 blocks of 44 samples before the first click's, more than
    // the 79 that are bridged, so it is an event of its own. The two clicks are only 41 blocks
    // apart and stay one event.
    for (std::int64_t j = 0; j < 26000; ++j) s[22050 + j] = 0.5F * std::sin(0.05F * static_cast<float>(j));
    for (std::int64_t at : {52019, 54224}) {
        for (std::int64_t j = 0; j < 400; ++j) s[at + j] = 0.8F * std::sin(0.3F * static_cast<float>(j + 1));
    }
    const AudioBuffer a = mono_buffer(s);
    auto out = move_clicks(a, 1.2);
    ASSERT_TRUE(out.has_value());

    const std::int64_t v = detected_start(s, 52019);
    for (std::int64_t at : {52019, 54224}) {
        for (std::int64_t j = 0; j < 400; ++j) {
            ASSERT_EQ((*out)[moved(v, at + j, 1.2)], s[at + j]) << at << " " << j;
        }
    }

    const std::int64_t ring = detected_start(s, 22050);
    const std::int64_t d = std::llround(ring / 1.2) - 44;
    // With ring = 22051 and v = 52019, d is 18376 - 44 = 18332 and the click's copy begins at
    // 43349 - 44 = 43305, which leaves 24973 frames for a ring of 26000.
    const std::int64_t room = std::llround(v / 1.2) - 44 - d;
    ASSERT_LT(room, 26000);
    // 5 ms is 220.5 frames, rounded to 221: the gain is still 1 at the first j and 1 / 221 at the
    // last.
    for (std::int64_t j = room - 221; j < room; ++j) {
        const float gain = static_cast<float>(room - j) / 221.0F;
        ASSERT_EQ((*out)[d + j], s[ring - 44 + j] * gain) << j;
    }
}

TEST(MoveClicks, SilenceAndContinuousSound)
{
    // Not zero, but below the 0.0001 floor, so the result is silence of the new length, 44100 /
    // 0.8 = 55125.
    const AudioBuffer quiet = mono_buffer(std::vector<float>(44100, 0.00005F));
    auto out = move_clicks(quiet, 0.8);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, std::vector<float>(55125, 0.0F));
    EXPECT_TRUE(move_clicks(mono_buffer({}), 1.2).has_value());

    // Music-like sound all through declines; so does one phrase longer than 8 s.
    std::vector<float> music(kRate * 3);
    // At 3 s this is under the length limit, so it is the 70 % coverage rule that declines it.
    for (std::size_t i = 0; i < music.size(); ++i) music[i] = 0.3F * std::sin(0.01F * static_cast<float>(i));
    EXPECT_FALSE(move_clicks(mono_buffer(music), 1.2).has_value());
    std::vector<float> long_phrase(kRate * 30, 0.0F);
    // 9 s of 30 s is well under 70 %, so only the 8 s limit can decline this one.
    for (std::size_t i = 0; i < kRate * 9; ++i) long_phrase[i] = 0.3F * std::sin(0.01F * static_cast<float>(i));
    EXPECT_FALSE(move_clicks(mono_buffer(long_phrase), 1.2).has_value());
}

}  // namespace
}  // namespace tavrilen::library
