/*
 * Checks the second-device feeder from single steps up to a closed loop. Rig builds a feeder and
 * callback over a hand-set clock, and the tests alternate pushes and callbacks on one thread,
 * reading results from the feeder's counters and the shared status. Order matters in them: no
 * priming happens until a callback has published. DriftLoop is also driven alone, and ClosedLoop
 * runs a 90-second simulation at two clock offsets.
 */
#include "engine/slave.h"

#include <gtest/gtest.h>

#include "engine/testing/slave_simulation.h"

namespace tavrilen::engine {
namespace {

using testing::ManualClock;

struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<SlaveStatus> status = std::make_shared<SlaveStatus>();
    SlaveFeederParts parts;

    explicit Rig(std::uint32_t channels = 2)
    {
        SlaveFeederSettings s;
        s.channels = channels;
        // Gives T = 3646, hence the fill target of 3518 that the tests below rely on.
        s.latency_target = slave_latency_target(44100, 30, 30);
        auto made = new_slave_feeder(s, clock, status);
        EXPECT_TRUE(made.ok());
        parts = std::move(*made);
    }
    SlaveFeeder& feeder() { return *parts.feeder; }
    void callback(std::size_t frames)
    {
        std::vector<float> out(frames * feeder().channels());
        parts.callback->slave_callback(out);
    }
    void push(std::size_t frames)
    {
        std::vector<float> block(frames * feeder().channels(), 0.1F);
        feeder().push_block(block);
    }
};

TEST(SlaveFeeder, LatencyTargetAndMainDelay)
{
    EXPECT_EQ(slave_latency_target(44100, 30, 30), 3646U);
    // 44100 x 5 / 1000 is 220.5, so this case shows that each buffer's term is floored.
    EXPECT_EQ(slave_latency_target(44100, 5, 500), 220U + 22050 + 1000);
    Rig rig;
    EXPECT_EQ(rig.feeder().latency_target(), 3646.0 - 128);
    EXPECT_EQ(rig.feeder().main_output_base_delay(), 3646U);
    EXPECT_EQ(rig.feeder().prefill_silence(3646), 3646U);
    EXPECT_EQ(rig.feeder().frames_written(), 3646U);
}

TEST(SlaveFeeder, ConverterRefusalFailsTheCreation)
{
    SlaveFeederSettings s;
    // Zero channels makes the converter refuse; the expected text shows the wrapping context
    // placed before the cause.
    s.channels = 0;
    auto made = new_slave_feeder(s, std::make_shared<ManualClock>(), std::make_shared<SlaveStatus>());
    EXPECT_EQ(made.error().message(),
              "nao consegui criar o reamostrador: o conversor precisa de pelo menos 1 canal");
}

TEST(SlaveFeeder, BeforeTheSecondDeviceStartsTheRingFillsAndThenDrops)
{
    Rig rig;
    // Pushes 40 x 1323 = 52920 frames with nobody draining, more than the 44100 the ring holds.
    for (int i = 0; i < 40; ++i) rig.push(1323);
    EXPECT_FALSE(rig.feeder().is_primed());
    EXPECT_EQ(rig.feeder().ratio(), 1.0);
    EXPECT_EQ(rig.feeder().frames_written(), 44100U) << "one second of ring, the rest dropped";
    // An empty buffer consumes nothing yet still publishes the started flag, which is enough for
    // the next push to prime.
    rig.callback(0);  // the device's first callback
    rig.push(1323);
    EXPECT_TRUE(rig.feeder().is_primed());
}

TEST(SlaveFeeder, PrimingDropsOrAddsTheDifference)
{
    for (const std::int64_t above : {500, -500}) {
        Rig rig;
        const double target = rig.feeder().latency_target();
        // Prefills 4018 or 3018 frames against a target of 3518, so priming sees a deficit of -500
        // or +500.
        rig.feeder().prefill_silence(static_cast<std::uint64_t>(target + static_cast<double>(above)));
        rig.callback(0);
        const std::uint64_t before = rig.feeder().frames_written();
        rig.push(256);
        EXPECT_EQ(rig.status->priming_offset.load(), -above);
        const std::uint64_t converted = rig.feeder().frames_written() - before;
        if (above > 0) {
            EXPECT_EQ(converted, 0U) << "256 converted frames dropped, 244 still to drop";
        } else {
            EXPECT_EQ(converted, 500U + 256) << "500 frames of silence, then the chunk";
        }
    }
}

TEST(SlaveFeeder, ShortRingPlaysWhatItHasThenSilenceAndCountsOneUnderrun)
{
    Rig rig;
    rig.feeder().prefill_silence(300);
    // The 7.0 filler exposes samples left untouched: 300 frames come from the ring and the other
    // 212 must be padded.
    std::vector<float> out(512 * 2, 7.0F);
    rig.clock->set(1.5);
    rig.parts.callback->slave_callback(out);
    for (const float x : out) ASSERT_EQ(x, 0.0F);
    EXPECT_EQ(rig.status->underruns.load(), 1U);
    const auto consumed = rig.status->read_consumed();
    ASSERT_TRUE(consumed);
    // 300 rather than 512, because padding does not count as consumed.
    EXPECT_EQ(consumed->frames, 300U);
    EXPECT_EQ(consumed->time_s, 1.5);
    EXPECT_TRUE(consumed->started);
}

TEST(DriftLoop, AFullerRingSlowsTheOutputWithinTheLimit)
{
    DriftLoop loop(44100, 0.03, 1.0, 0.001, 1.0);
    loop.set_setpoint(3518);
    double factor = 1.0;
    for (int i = 0; i < 20000; ++i) {
        // The first call seeds the smoother at 3618, so the error is 100 throughout. The output
        // reaches its clamp after about 1.8 s of the 116 s run.
        factor = loop.run(3518 + 100, 0.0058);
        ASSERT_LE(factor, 1.0);
        ASSERT_GE(factor, 0.999);
    }
    EXPECT_EQ(factor, 0.999) << "a steady error winds the integral up to the limit";
    DriftLoop emptier(44100, 0.03, 1.0, 0.001, 1.0);
    emptier.set_setpoint(3518);
    // A shortage of 518 frames asks for about 0.0044, which is clamped to 0.001, giving a factor
    // of 1.001.
    EXPECT_GT(emptier.run(3000, 0.03), 1.0);
}

struct DriftCase {
    const char* name;
    double ppm;
};

class ClosedLoop : public ::testing::TestWithParam<DriftCase> {};

TEST_P(ClosedLoop, FollowsTheSecondClockWithoutUnderruns)
{
    testing::SimulationSetup setup;
    setup.ppm = GetParam().ppm;
    setup.seconds = 90;
    const auto report = testing::simulate_second_interface(setup);
    EXPECT_EQ(report.underruns_after_priming, 0U);
    // Both offsets lie inside the default limit of 1000 ppm, and the sign carries over: a fast
    // device needs a ratio above 1.
    EXPECT_NEAR(report.reported_ppm, setup.ppm, 10.0);
    EXPECT_LT(std::abs(report.final_fill_error), 8.0);
}

INSTANTIATE_TEST_SUITE_P(SlaveFeeder, ClosedLoop,
                         ::testing::Values(DriftCase{"fast500", 500}, DriftCase{"slow500", -500}),
                         [](const auto& i) { return std::string{i.param.name}; });

}  // namespace
}  // namespace tavrilen::engine
