/*
 * Checks the mixer by filling scratch blocks with known samples, running a block and comparing
 * buses and peaks with gains worked out by hand. The strip cases go through the Mix fixture, which
 * bypasses the rings; the VS master and short-ring cases call their steps directly. A strip's
 * first run takes its gain at once, so a case that wants a ramp has to run twice and change a
 * control in between. Many comparisons are exact, which ties the expected expressions to the
 * mixer's order of operations.
 */
#include "engine/mixer.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tavrilen::engine {
namespace {

using S = RouteSource;

/** Strips and taps whose scratch blocks are filled directly.  */
struct Mix {
    // Strips, taps and producers grow together in add, so entry i of each belongs to the same
    // track; mix_strips_rt pairs strips and taps by that index.
    std::vector<Strip> strips;
    std::vector<TrackTap> taps;
    std::vector<platform::RingProducer> producers;
    // Sized like the scratch blocks, for 64 frames, so run must not be given a larger n.
    SourceBuses buses = new_source_buses(64);

    // Returns the controls the strip shares, so that a test can change them before or between
    // runs. The ring stays empty: the samples go straight into the scratch block.
    std::shared_ptr<StripControls> add(StripKind kind, std::uint32_t channels, float value)
    {
        auto controls = std::make_shared<StripControls>();
        strips.emplace_back(kind, channels, controls);
        auto [producer, consumer] = platform::make_ring(1024);
        producers.push_back(std::move(producer));
        taps.emplace_back(std::move(consumer), channels, 64);
        std::fill(taps.back().scratch.begin(), taps.back().scratch.end(), value);
        return controls;
    }
    void run(std::size_t n = 64) { mix_strips_rt(strips, taps, n, buses); }
};

TEST(Mixer, ClickAndGuideAreMonoBusesWithoutPan)
{
    Mix m;
    auto click = m.add(StripKind::Click, 1, 0.3F);
    // Has no effect: strip_gains gives a click or guide strip equal left and right gains and
    // returns before it reads the pan.
    click->pan = 1.0F;
    m.add(StripKind::Guide, 2, 0.2F);
    m.run();
    EXPECT_EQ(m.buses[S::Click][0], 0.3F) << "(a + b) x 0.5 of a mono track is the track";
    EXPECT_EQ(m.buses[S::Guide][63], 0.2F);
    EXPECT_EQ(m.buses[S::VsL][0], 0.0F);
    EXPECT_EQ(peak_value(click->peak.load()), 0.3F);
}

TEST(Mixer, PanLaws)
{
    Mix m;
    m.add(StripKind::Vs, 1, 1.0F);            // mono, centre
    auto hard = m.add(StripKind::Vs, 2, 1.0F);  // stereo, panned right
    hard->pan = 1.0F;
    m.run();
    // Centre is an angle of (0 + 1) x 0.7853982, whose cosine is about 0.7071. The stereo track
    // has left gain 1 - 1 = 0 and keeps its full right gain, so its 1.0 shows up in VsR alone.
    EXPECT_NEAR(m.buses[S::VsL][0], 0.70710677F, 1e-7F) << "only the centred mono track";
    EXPECT_NEAR(m.buses[S::VsR][0], 0.70710677F + 1.0F, 1e-6F);

    Mix left;
    auto l = left.add(StripKind::Vs, 2, 0.5F);
    l->pan = -0.5F;
    left.run();
    EXPECT_EQ(left.buses[S::VsL][5], 0.5F);
    // Balance lowers only the side panned away from: right gain 1 - 0.5 = 0.5, and 0.5 x 0.5 =
    // 0.25.
    EXPECT_EQ(left.buses[S::VsR][5], 0.25F);
}

TEST(Mixer, SoloSilencesOtherBackingTracksOnly)
{
    Mix m;
    auto click = m.add(StripKind::Click, 1, 0.5F);
    auto soloed = m.add(StripKind::Vs, 2, 0.1F);
    m.add(StripKind::Vs, 2, 0.2F);
    soloed->solo = true;
    m.run();
    EXPECT_EQ(m.buses[S::Click][3], 0.5F);
    EXPECT_EQ(m.buses[S::VsL][3], 0.1F);

    Mix only_click;
    auto c = only_click.add(StripKind::Click, 1, 0.5F);
    only_click.add(StripKind::Vs, 1, 0.5F);
    // The solo scan passes over click and guide strips, so any_solo stays false and the backing
    // track keeps its gain.
    c->solo = true;
    only_click.run();
    EXPECT_GT(only_click.buses[S::VsL][3], 0.0F) << "solo on the click changes nothing";
}

TEST(Mixer, MutesAndGroups)
{
    Mix m;
    auto a = m.add(StripKind::Vs, 2, 0.5F);
    auto b = m.add(StripKind::Vs, 2, 0.5F);
    auto g = m.add(StripKind::Guide, 1, 0.5F);
    a->mute = true;
    b->group_gain = 0.5F;
    b->volume = 0.5F;
    g->group_mute = true;
    m.run();
    // Track a adds nothing; b has gain 0.5 x 0.5 = 0.25, which turns its 0.5 samples into 0.125.
    EXPECT_EQ(m.buses[S::VsL][0], 0.125F);
    EXPECT_EQ(m.buses[S::Guide][0], 0.0F);
}

TEST(Mixer, AVolumeStepRampsLinearlyOverOneBlock)
{
    Mix m;
    auto c = m.add(StripKind::Vs, 2, 1.0F);
    m.run(64);  // first block: no ramp
    EXPECT_EQ(m.buses[S::VsL][0], 1.0F);
    c->volume = 0.0F;
    // The step is (0 - 1) / 64, so frame 0 already gets 63/64 and frame 63 gets 0.
    m.run(64);
    for (std::size_t k = 0; k < 64; ++k) {
        EXPECT_NEAR(m.buses[S::VsL][k], 1.0F - static_cast<float>(k + 1) / 64.0F, 1e-6F) << k;
    }
    EXPECT_NEAR(m.buses[S::VsL][63], 0.0F, 1e-6F) << "arrives on the last frame";
    // Starts from the stored gain 0 with a step of 0, so the silence is exact from frame 0.
    m.run(64);
    EXPECT_EQ(m.buses[S::VsL][0], 0.0F);
}

TEST(Mixer, EveryBlockLengthAndLayoutMixesAsTheRampFormulaSays)
{
    // Four frames at a time plus a tail: every length, channel count and kind gives frame k
    // the gain previous + (new - previous) / n x (k + 1) exactly, and the peak of |sample x gain|.
    for (const std::size_t n : {1U, 3U, 4U, 7U, 8U, 61U, 64U}) {
        // Lengths 1 and 3 run only the scalar tail, 4, 8 and 64 only the four-lane loop, 7 and 61
        // both.
        for (const StripKind kind : {StripKind::Vs, StripKind::Click}) {
            for (const std::uint32_t channels : {1U, 2U}) {
                Mix m;
                auto c = m.add(kind, channels, 0.0F);
                auto& x = m.taps[0].scratch;
                for (std::size_t i = 0; i < x.size(); ++i) {
                    x[i] = std::sin(static_cast<float>(i) * 0.7F) * 0.9F;
                }
                c->volume = 0.8F;
                m.run(n);
                c->volume = 0.3F;
                // The slot only ever rises, so the first block's peak at gain 0.8 would otherwise
                // hide the lower one of the ramped block.
                c->peak = 0;
                m.run(n);
                const float step = (0.3F - 0.8F) / static_cast<float>(n);
                float peak = 0.0F;
                for (std::size_t k = 0; k < n; ++k) {
                    const float g = 0.8F + step * static_cast<float>(k + 1);
                    const float l = x[channels * k] * g;
                    // With one channel this index is k again, so r equals l.
                    const float r = x[channels * k + channels - 1] * g;
                    // A mono backing track pans to the centre: cos and sin of a quarter turn.
                    if (kind == StripKind::Vs && channels == 1) {
                        // Repeats the mixer's order of operations, since ASSERT_EQ leaves no room
                        // for a rounding difference.
                        ASSERT_EQ(m.buses[S::VsL][k], x[k] * (std::cos(0.7853982F) * 0.8F +
                                                               (std::cos(0.7853982F) * 0.3F -
                                                                std::cos(0.7853982F) * 0.8F) /
                                                                   static_cast<float>(n) *
                                                                   static_cast<float>(k + 1)));
                        // Skips the peak update too, hence the condition on the peak check after
                        // the loop.
                        continue;
                    }
                    if (kind == StripKind::Vs) {
                        ASSERT_EQ(m.buses[S::VsL][k], l) << n << " " << k;
                        ASSERT_EQ(m.buses[S::VsR][k], r) << n << " " << k;
                    } else {
                        ASSERT_EQ(m.buses[S::Click][k], (l + r) * 0.5F) << n << " " << k;
                    }
                    peak = std::max({peak, std::fabs(l), std::fabs(r)});
                }
                if (!(kind == StripKind::Vs && channels == 1)) {
                    EXPECT_EQ(peak_value(c->peak.load()), peak) << n << " " << channels;
                }
            }
        }
    }
}

TEST(Mixer, ANanSampleNeverHidesThePeak)
{
    // All 64 frames go through the four-lane loop: frames 0, 1 and 5 fall in the first peak chain,
    // 62 in the second. The expected peak is the right sample of the NaN's own frame, negative so
    // that the sign must be dropped.
    for (const std::size_t at : {0U, 1U, 5U, 62U}) {
        Mix m;
        auto c = m.add(StripKind::Vs, 2, 0.1F);
        m.taps[0].scratch[2 * at] = std::nanf("");
        m.taps[0].scratch[2 * at + 1] = -0.75F;
        m.run(64);
        EXPECT_EQ(peak_value(c->peak.load()), 0.75F) << at;
    }
}

TEST(Mixer, VsMasterClipsAndDerivesMono)
{
    SourceBuses buses = new_source_buses(4);
    buses[S::VsL].assign(4, 1.5F);
    buses[S::VsR].assign(4, 0.9F);
    MasterRamp ramp;
    apply_vs_master_rt(ramp, 1.0F, buses, 4);
    EXPECT_NEAR(buses[S::VsL][0], 0.9999987F, 1e-7F);
    EXPECT_EQ(buses[S::VsR][0], 0.9F);
    // The left term is the clipped sample, not the 1.5 that went in.
    EXPECT_EQ(buses[S::VsMono][0], soft_clip((buses[S::VsL][0] + 0.9F) * 0.70710677F));

    // The master works in place, so the buses need fresh samples before the second call.
    buses[S::VsL].assign(4, 0.5F);
    buses[S::VsR].assign(4, 0.5F);
    apply_vs_master_rt(ramp, 0.0F, buses, 4);
    // The gain falls from 1 by 0.25 a frame: 0.5 x 0.75 = 0.375 on frame 0 and 0 on frame 3.
    EXPECT_EQ(buses[S::VsL][0], 0.375F);
    EXPECT_EQ(buses[S::VsL][3], 0.0F);
}

TEST(Mixer, AShortRingIsSilenceNowAndSkippedLater)
{
    auto [producer, consumer] = platform::make_ring(4096);
    TrackTap tap(std::move(consumer), 2, 256);
    // 156 stereo frames against the 256 asked for, each sample holding its own index.
    std::vector<float> frames(2 * 156);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(i);
    producer.push(frames);
    std::fill(tap.scratch.begin(), tap.scratch.end(), 0.0F);
    EXPECT_TRUE(read_tap_chunk_rt(tap, 0, 256)) << "100 frames short";
    EXPECT_EQ(tap.skip_frames, 100U);
    EXPECT_EQ(tap.scratch[2 * 155 + 1], 311.0F);
    EXPECT_EQ(tap.scratch[2 * 156], 0.0F);

    std::vector<float> late(2 * 300);
    for (std::size_t i = 0; i < late.size(); ++i) late[i] = 1000.0F + static_cast<float>(i);
    producer.push(late);
    // First drops the 100 owed frames (200 samples), which leaves 200 frames for the 50 asked.
    // Frame offset 10 is sample 20 of the interleaved scratch block.
    EXPECT_FALSE(read_tap_chunk_rt(tap, 10, 50));
    EXPECT_EQ(tap.skip_frames, 0U);
    EXPECT_EQ(tap.scratch[20], 1000.0F + 200.0F) << "the 100 late frames were thrown away";
}

}  // namespace
}  // namespace tavrilen::engine
