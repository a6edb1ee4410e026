/*
 * Feeds the timer made-up start and end times through record_period_rt and compares what read and
 * callback_times_between give back. Time is mostly simulated: helpers step a local t by one period
 * per record, so the figures do not depend on how fast the test runs. Activity marks are shared by
 * the whole process, so the test on them looks at the bits it set itself. The last test runs a
 * writer thread against a reader.
 */
#include "engine/callback_timing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "engine/transport.h"

namespace tavrilen::engine {
namespace {

constexpr std::uint64_t kPeriodNs = 2'902'494;  // 128 frames at 44.1 kHz
constexpr std::uint64_t kSecond = 1'000'000'000;

TEST(CallbackTimer, EveryTimeFallsInABucketNoWiderThanASixteenthOfIt)
{
    std::uint64_t previous_upper = 0;
    for (std::size_t b = 0; b + 1 < CallbackTimer::kBuckets; ++b) {
        const std::uint64_t upper = CallbackTimer::bucket_upper(b);
        const std::uint64_t lower = b == 0 ? 0 : previous_upper + 1;
        ASSERT_LE(lower, upper) << b;
        EXPECT_EQ(CallbackTimer::bucket_of(lower), b);
        EXPECT_EQ(CallbackTimer::bucket_of(upper), b);
        // Integer division makes the bound 0 below 16 ns, so each of those buckets must hold a
        // single time; a bucket starting at 32 may reach 34 at most.
        EXPECT_LE(upper - lower, lower / 16) << b;
        previous_upper = upper;
    }
    // Past the last bucket's range everything lands in it.
    EXPECT_EQ(CallbackTimer::bucket_of(UINT64_MAX), CallbackTimer::kBuckets - 1);
}

TEST(CallbackTimer, QuantilesCountsAndTheWorstPeriod)
{
    CallbackTimer timer;
    std::uint64_t t = 1'000'000;
    const auto period = [&](std::uint64_t ns, PeriodEvents e = {}) {
        timer.record_period_rt(t, t + ns, kPeriodNs, e);
        t += kPeriodNs;
    };
    // The calls add up to 9980 + 15 + 1 + 1 + 3 = 10,000 periods. Half a period is 1,451,247 ns,
    // so the three of 1,000,000 ns stay under it.
    for (int i = 0; i < 9980; ++i) period(20'000);
    for (int i = 0; i < 15; ++i) period(400'000);
    period(1'600'000);                                           // over half
    period(3'100'000, PeriodEvents{true, false, true});         // the worst, over the whole
    for (int i = 0; i < 3; ++i) period(1'000'000);

    const CallbackTimes r = timer.read();
    EXPECT_EQ(r.periods, 10'000U);
    EXPECT_EQ(r.period_ns, kPeriodNs);
    EXPECT_GE(r.p50_ns, 20'000U);
    EXPECT_LE(r.p50_ns, 20'000U + 20'000U / 16);
    EXPECT_GE(r.p99_ns, 20'000U);
    EXPECT_LE(r.p99_ns, 21'250U);
    // Five periods are longer than 400,000 ns (3.1 ms, 1.6 ms and three of 1 ms), so the 10th
    // longest is one of the fifteen at 400,000.
    EXPECT_GE(r.p999_ns, 400'000U);  // the 10th longest of 10,000
    EXPECT_LE(r.p999_ns, 425'000U);
    EXPECT_EQ(r.max_ns, 3'100'000U);
    EXPECT_EQ(r.over_half, 2U);
    EXPECT_EQ(r.overruns, 1U);
    EXPECT_EQ(r.worst.ns, 3'100'000U);
    EXPECT_EQ(r.worst.index, 9996U);
    EXPECT_EQ(r.worst.period_ns, kPeriodNs);
    EXPECT_TRUE(r.worst.events.adopted_song);
    EXPECT_FALSE(r.worst.events.applied_switch);
    EXPECT_TRUE(r.worst.events.track_underrun);
}

TEST(CallbackTimer, AWindowBetweenTwoReadingsCountsOnlyItsOwnPeriods)
{
    CallbackTimer timer;
    std::uint64_t t = 0;
    const auto periods = [&](int count, std::uint64_t ns) {
        for (int i = 0; i < count; ++i, t += kPeriodNs) timer.record_period_rt(t, t + ns, kPeriodNs, {});
    };
    periods(1000, 900'000);
    const CallbackTimes a = timer.read();
    periods(100, 30'000);
    const CallbackTimes b = timer.read();
    periods(10, 1'600'000);
    const CallbackTimes c = timer.read();

    // Its worst came before it: the longest is the top of the highest bucket that grew.
    const CallbackTimes quiet = callback_times_between(a, b);
    EXPECT_EQ(quiet.periods, 100U);
    EXPECT_EQ(quiet.over_half, 0U);
    EXPECT_GE(quiet.p999_ns, 30'000U);
    EXPECT_LE(quiet.max_ns, 30'000U + 30'000U / 16);
    // The later copy's worst is still the 900,000 ns period from before the window, so the record
    // stays zero.
    EXPECT_EQ(quiet.worst.ns, 0U);
    // Its worst is inside: exact, with its record.
    const CallbackTimes loud = callback_times_between(b, c);
    EXPECT_EQ(loud.periods, 10U);
    EXPECT_EQ(loud.over_half, 10U);
    EXPECT_EQ(loud.max_ns, 1'600'000U);
    // The first of the ten equal periods keeps the record, and 1000 + 100 periods came before it.
    EXPECT_EQ(loud.worst.index, 1100U);
    EXPECT_GE(loud.p50_ns, 1'600'000U);
}

TEST(CallbackTimer, AnEmptyTimerReadsZero)
{
    const CallbackTimes r = CallbackTimer{}.read();
    EXPECT_EQ(r.periods, 0U);
    EXPECT_EQ(r.p99_ns, 0U);
    EXPECT_EQ(r.max_ns, 0U);
}

TEST(CallbackTimer, LongPeriodsAreTiedToWhatRanOrHappenedShortlyBefore)
{
    CallbackTimer timer;
    const std::uint64_t now = monotonic_ns();
    {
        const ActivityScope preparing(Activity::KeyPreparation);
        // Running: blamed however long ago it started.
        EXPECT_NE(activities_near(now + 10 * kSecond) & (1U << 3), 0U);
        // 2,000,000 ns is past half the period but within the whole, so this counts as long while
        // the scope is still open.
        timer.record_period_rt(now, now + 2'000'000, kPeriodNs, {});
    }
    note_activity(Activity::Jump);
    const std::uint64_t after = monotonic_ns();
    const std::uint8_t near = activities_near(after);
    EXPECT_NE(near & (1U << 2), 0U);
    EXPECT_NE(near & (1U << 3), 0U);  // its end is a mark too
    // A second later both have faded.
    EXPECT_EQ(activities_near(after + 2 * kActivityWindowNs) & 0b1100U, 0U);
    timer.record_period_rt(after + 2 * kActivityWindowNs, after + 2 * kActivityWindowNs + 2'000'000, kPeriodNs, {});

    const CallbackTimes r = timer.read();
    EXPECT_EQ(r.over_half, 2U);
    EXPECT_EQ(r.over_half_during[static_cast<std::size_t>(Activity::KeyPreparation)], 1U);
    // Both long periods took 2,000,000 ns. An equal time does not replace the record, so it still
    // shows the first one's activities.
    EXPECT_NE(activity_names(r.worst.activities).find("key preparation"), std::string::npos);
}

TEST(CallbackTimer, AReaderNeverSeesATornWorstPeriod)
{
    CallbackTimer timer;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Each new worst period carries its own length as its index, so a torn read shows.
        for (std::uint64_t ns = 1; !stop.load(); ++ns) timer.record_period_rt(0, ns, kPeriodNs, {});
    });
    for (int i = 0; i < 20000; ++i) {
        const CallbackTimes r = timer.read();
        // Until the first period is recorded the worst is all zero, and index + 1 would not match.
        if (r.worst.ns > 0) {
            ASSERT_EQ(r.worst.index + 1, r.worst.ns);
        }
    }
    // The writer holds timer and stop by reference, so it must end before they go out of scope.
    stop = true;
    writer.join();
}

}  // namespace
}  // namespace tavrilen::engine
