/*
 * Checks the tempo change on sounds built in memory, where the right answer is largely a copy of
 * known input frames. Decaying noise bursts at chosen frames are stretched; for the exact
 * comparisons, the input's attacks are located again with onset_positions, and a segment's old and
 * new start are worked out from what it reports. Copied and looped stretches are compared sample
 * by sample, the rest by length, level or silence. The frame constants are worked out for 44100
 * Hz, so they and kRate must change together.
 */
#include "library/stems/stretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tavrilen::library {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::int64_t kLead = 221;   // 5 ms
constexpr std::int64_t kFade = 176;   // 4 ms
// 60 ms is 2646 frames, and 528 come off for the half window.
constexpr std::int64_t kKeep = 2118;  // the protected attack: 60 ms less half a window

/** Decaying noise bursts starting at the given frames, on every channel (or only the first). */
AudioBuffer hits(std::int64_t frames, const std::vector<std::int64_t>& starts, std::uint32_t channels = 1,
                 bool first_channel_only = false)
{
    AudioBuffer a;
    a.channels = channels;
    a.rate = kRate;
    a.samples.assign(static_cast<std::size_t>(frames * channels), 0.0F);
    // The fixed seed makes a failure repeatable. It runs on from burst to burst, so the bursts
    // differ and a frame copied from the wrong one shows up as a mismatch.
    std::uint32_t seed = 12345;
    for (std::int64_t s : starts) {
        for (std::int64_t j = 0; j < 8000 && s + j < frames; ++j) {
            seed = seed * 1664525U + 1013904223U;
            // The upper 24 bits, 0 to 16777215, fit a float exactly and map to -1 up to just under
            // 1.
            const float noise = static_cast<float>(seed >> 8) / 8388608.0F - 1.0F;
            const float v = 0.8F * noise * std::exp(-static_cast<float>(j) / 1500.0F);
            for (std::uint32_t c = 0; c < (first_channel_only ? 1U : channels); ++c) {
                // Assigned, not added: where bursts lie closer than 8000 frames, the later one
                // replaces the tail of the earlier, so its attack stays sharp.
                a.samples[static_cast<std::size_t>((s + j) * channels + c)] = v;
            }
        }
    }
    return a;
}

std::vector<std::int64_t> every(std::int64_t first, std::int64_t step, std::int64_t count)
{
    std::vector<std::int64_t> out;
    for (std::int64_t i = 0; i < count; ++i) out.push_back(first + i * step);
    return out;
}

TEST(TimeStretch, Lengths)
{
    AudioBuffer empty;
    empty.rate = kRate;
    EXPECT_TRUE(time_stretch(empty, 1.2).empty());

    AudioBuffer silence;
    silence.rate = kRate;
    silence.channels = 2;
    silence.samples.assign(441000 * 2, 0.0F);
    // Without an attack there is no segment start to move, so the cases below cover a track that
    // has nothing to anchor it.
    EXPECT_TRUE(onset_positions(mono_mix(silence.samples, 2), kRate).empty());
    struct Case {
        double x;
        std::size_t frames;
    };
    // 441000 / 1.1 is 400909.09, which rounds to 400909; the other factors divide evenly.
    for (const Case c : {Case{1.2, 367500}, Case{0.8, 551250}, Case{1.0, 441000}, Case{1.1, 400909}}) {
        const auto out = time_stretch(silence, c.x);
        EXPECT_EQ(out.size(), c.frames * 2) << c.x;
        for (float v : out) ASSERT_EQ(v, 0.0F);
    }
}

TEST(TimeStretch, OnsetsLieAtTheAttacks)
{
    const auto starts = every(22050, 13230, 8);
    const AudioBuffer a = hits(22050 + 13230 * 9, starts);
    const auto onsets = onset_positions(a.samples, kRate);
    ASSERT_EQ(onsets.size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // 44 frames is about 1 ms, well inside the 5 ms lead, so a segment start still falls
        // before its attack.
        EXPECT_NEAR(static_cast<double>(onsets[i]), static_cast<double>(starts[i]), 44.0) << i;
    }
}

/** Checks, for each attack but the last (whose segment runs to the end), that `out` holds the input's frames [from, to) after the attack's
    segment start, moved to the segment's new start.  */
void expect_exact_after_attacks(const AudioBuffer& in, const std::vector<float>& out, double x, std::int64_t from,
                                std::int64_t to)
{
    // Uses the detected attacks, not the nominal burst starts, because a detection one frame off
    // would break an exact comparison. ASSERT failures in here end this helper but not the test
    // that called it.
    const auto onsets = onset_positions(mono_mix(in.samples, in.channels), kRate);
    ASSERT_GE(onsets.size(), 4U);
    const std::int64_t ch = in.channels;
    for (std::size_t i = 0; i + 1 < onsets.size(); ++i) {
        const std::uint64_t o = onsets[i];
        const std::int64_t seg_in = static_cast<std::int64_t>(o) - kLead;
        // The attack's position is scaled but the lead is not: at 1.2 an attack at 22050 has its
        // segment start moved from 21829 to 18375 - 221 = 18154.
        const std::int64_t seg_out = std::llround(static_cast<double>(o) / x) - kLead;
        for (std::int64_t j = from; j < to; ++j) {
            for (std::int64_t c = 0; c < ch; ++c) {
                ASSERT_EQ(out[static_cast<std::size_t>((seg_out + j) * ch + c)],
                          in.samples[static_cast<std::size_t>((seg_in + j) * ch + c)])
                    << "attack at " << o << ", frame " << j;
            }
        }
    }
}

TEST(TimeStretch, SpeedingUpCloseHitsCutsTheirTails)
{
    // Hits 300 ms apart at 1.2: every slot (250 ms) is the hit's own beginning, sample for sample
    // after the crossfade.
    const AudioBuffer a = hits(22050 + 13230 * 9, every(22050, 13230, 8));
    const auto out = time_stretch(a, 1.2);
    ASSERT_EQ(out.size(), stretched_length(a.samples.size(), 1.2));
    // 13230 / 1.2 gives the slot of 11025 frames; 176 frames at either end stay out of the
    // comparison.
    expect_exact_after_attacks(a, out, 1.2, kFade, 11025 - kFade);
}

TEST(TimeStretch, SlowingDownKeepsTheAttackAndStretchesWhatFollows)
{
    // Hits 400 ms apart at 0.8 go through overlap-add behind an untouched attack.
    const AudioBuffer a = hits(22050 + 17640 * 9, every(22050, 17640, 8));
    const auto out = time_stretch(a, 0.8);
    ASSERT_EQ(out.size(), stretched_length(a.samples.size(), 0.8));
    // The slot grows from 17640 to 22050 frames. Past kKeep the output is overlapped material,
    // which has no single source frame to compare with.
    expect_exact_after_attacks(a, out, 0.8, kFade, kKeep);
}

TEST(TimeStretch, SlowingDownShortSegmentsLoopsTheirTail)
{
    // Hits 80 ms apart at 0.8: each segment plays whole, then its last 12 ms back and forth.
    const std::int64_t step = 3528;
    // A segment of about 3528 frames gets a slot of about 4410, which leaves some 882 frames to
    // fill by looping.
    const AudioBuffer a = hits(22050 + step * 12, every(22050, step, 10));
    const auto out = time_stretch(a, 0.8);
    const auto onsets = onset_positions(a.samples, kRate);
    ASSERT_GE(onsets.size(), 5U);
    for (std::size_t i = 1; i + 1 < onsets.size(); ++i) {
        const std::int64_t in_at = static_cast<std::int64_t>(onsets[i]) - kLead;
        const std::int64_t end_in = static_cast<std::int64_t>(onsets[i + 1]) - kLead;
        const std::int64_t out_at = std::llround(static_cast<double>(onsets[i]) / 0.8) - kLead;
        const std::int64_t out_end = std::llround(static_cast<double>(onsets[i + 1]) / 0.8) - kLead;
        const std::int64_t seg_in = end_in - in_at;
        // Makes sure that the loop below has frames to compare.
        ASSERT_LT(seg_in, out_end - out_at);
        for (std::int64_t j = 0; seg_in + j < out_end - out_at; ++j) {
            // 529 frames are 12 ms, so a full trip back and forth takes 1058. Frames p = 0 to 528
            // run back from end_in - 1 to end_in - 529; p = 529 starts forward at end_in - 529
            // again, so the turning frame sounds twice.
            const std::int64_t p = j % (2 * 529);
            const std::int64_t src = p < 529 ? end_in - 1 - p : end_in - 2 * 529 + p;
            ASSERT_EQ(out[static_cast<std::size_t>(out_at + seg_in + j)], a.samples[static_cast<std::size_t>(src)])
                << "segment " << i << ", looped frame " << j;
        }
    }
}

TEST(TimeStretch, ChannelsAreNeverMixed)
{
    const AudioBuffer a = hits(22050 + 17640 * 6, every(22050, 17640, 5), 2, true);
    for (double x : {0.8, 1.2}) {
        const auto out = time_stretch(a, x);
        ASSERT_EQ(out.size(), stretched_length(a.samples.size() / 2, x) * 2);
        float left = 0.0F;
        for (std::size_t i = 0; i < out.size(); i += 2) {
            ASSERT_EQ(out[i + 1], 0.0F) << "the silent channel stays silent at " << x;
            left = std::max(left, std::fabs(out[i]));
        }
        // Without this, an output of pure silence would pass the check above.
        EXPECT_GT(left, 0.5F);
    }
}

TEST(TimeStretch, AFactorThatLeavesNoRoomCutsInsteadOfFailing)
{
    // At 100 times the speed, a segment's slot is shorter than its protected attack.
    const AudioBuffer a = hits(22050 + 44100 * 5, every(22050, 44100, 5));
    // Attacks 44100 frames apart get slots of 441 frames, against 2118 protected ones.
    const auto out = time_stretch(a, 100.0);
    ASSERT_EQ(out.size(), stretched_length(a.samples.size(), 100.0));
    // The opposite extreme: slots of 147000 frames, far longer than the bursts that have to fill
    // them.
    const auto slow = time_stretch(a, 0.3);
    EXPECT_EQ(slow.size(), stretched_length(a.samples.size(), 0.3));
}

}  // namespace
}  // namespace tavrilen::library
