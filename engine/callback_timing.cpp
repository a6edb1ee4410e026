/*
 * Measures how long each audio callback takes and relates the long ones to what the rest of the
 * program was doing. Other threads leave marks in global atomics; the callback thread records its
 * duration in a histogram and looks at those marks only for a long or record period. Readers take
 * snapshots without blocking the callback, subtract two of them to get an interval, and format the
 * result as text. The counters assume a single recording thread per timer.
 */
#include "engine/callback_timing.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "engine/transport.h"

namespace tavrilen::engine {

namespace {

// Indexed by the Activity value, so the order has to follow the enumerators.
constexpr std::array<const char*, kActivityCount> kActivityNames{"song preparation", "song change", "jump",
                                                                 "key preparation"};
// The event flags start at bit 8 because the low byte of the same word holds the activity bits.
constexpr std::uint32_t kAdoptedBit = 1U << 8;
constexpr std::uint32_t kSwitchedBit = 1U << 9;
constexpr std::uint32_t kUnderrunBit = 1U << 10;

// `running` is a count and not a flag, so that overlapping scopes of one activity do not end each
// other. In `last_ns`, 0 means that the activity has not happened.
struct ActivityMarks {
    std::array<std::atomic<std::uint32_t>, kActivityCount> running{};
    std::array<std::atomic<std::uint64_t>, kActivityCount> last_ns{};
};

// Initialised at compile time, so the audio thread meets no initialisation guard and there is no
// start-up order to depend on.
constinit ActivityMarks g_marks{};

ActivityMarks& marks() noexcept { return g_marks; }

std::size_t slot(Activity a) noexcept { return static_cast<std::size_t>(a); }

/** The upper edge of the bucket holding the q-quantile of `counts`, at most `max_ns`.  */
std::uint64_t quantile_of(const std::array<std::uint64_t, kCallbackBuckets>& counts, double q, std::uint64_t max_ns)
{
    std::uint64_t total = 0;
    for (const std::uint64_t c : counts) total += c;
    if (total == 0) return 0;
    // Rank of the wanted period, rounded up and at least 1: for 100 periods, p99.9 gives 99.9 and
    // so rank 100, the longest one.
    const auto rank = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(total))));
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < counts.size(); ++b) {
        seen += counts[b];
        // A bucket's upper edge can lie above anything measured, so the longest time caps it.
        if (seen >= rank) return std::min(CallbackTimer::bucket_upper(b), max_ns);
    }
    return max_ns;
}

// Needs the histogram and max_ns filled in first.
void fill_quantiles(CallbackTimes& t)
{
    t.p50_ns = quantile_of(t.histogram, 0.50, t.max_ns);
    t.p99_ns = quantile_of(t.histogram, 0.99, t.max_ns);
    t.p999_ns = quantile_of(t.histogram, 0.999, t.max_ns);
}

double to_us(std::uint64_t ns) { return static_cast<double>(ns) / 1000.0; }

double share(std::uint64_t ns, std::uint64_t period_ns)
{
    return period_ns == 0 ? 0.0 : 100.0 * static_cast<double>(ns) / static_cast<double>(period_ns);
}

}  // namespace

void note_activity(Activity a) noexcept
{
    // Never 0, which stands for "never happened".
    marks().last_ns[slot(a)].store(std::max<std::uint64_t>(monotonic_ns(), 1), std::memory_order_relaxed);
}

ActivityScope::ActivityScope(Activity a) noexcept : activity_(a)
{
    marks().running[slot(a)].fetch_add(1, std::memory_order_relaxed);
    note_activity(a);
}

ActivityScope::~ActivityScope()
{
    // The end counts as a mark too, so what follows a preparation closely is still tied to it.
    note_activity(activity_);
    marks().running[slot(activity_)].fetch_sub(1, std::memory_order_relaxed);
}

std::uint8_t activities_near(std::uint64_t now_ns) noexcept
{
    std::uint8_t bits = 0;
    for (std::size_t i = 0; i < kActivityCount; ++i) {
        const std::uint64_t last = marks().last_ns[i].load(std::memory_order_relaxed);
        // Another thread may leave its mark after the caller read the clock. Such a mark counts as
        // recent; without the first test the unsigned subtraction would wrap and hide it.
        const bool recent = last != 0 && (last > now_ns || now_ns - last < kActivityWindowNs);
        if (recent || marks().running[i].load(std::memory_order_relaxed) > 0) bits |= 1U << i;
    }
    return bits;
}

// Below kSubBuckets each nanosecond has its own bucket; above it, each power of two is split into
// equal parts. With 16 parts, 100 ns gives e = 6 and (6 - 3) * 16 + (25 & 15) = 57. The shifts by
// 4 and the offset of 3 depend on that 16.
std::size_t CallbackTimer::bucket_of(std::uint64_t ns) noexcept
{
    if (ns < kSubBuckets) return static_cast<std::size_t>(ns);
    const auto e = static_cast<std::size_t>(std::bit_width(ns) - 1);  // 2^e <= ns, e >= 4
    const std::size_t b = (e - 3) * kSubBuckets + static_cast<std::size_t>((ns >> (e - 4)) & (kSubBuckets - 1));
    // Times beyond the table all share the last bucket.
    return std::min(b, kBuckets - 1);
}

// Inverse of bucket_of, giving the largest time in a bucket: 57 gives e = 6 and sub = 9, so
// 100..103 and the result 103. The edge exceeds a time in the bucket by less than a sixteenth of
// it.
std::uint64_t CallbackTimer::bucket_upper(std::size_t bucket) noexcept
{
    if (bucket < kSubBuckets) return bucket;
    const std::size_t e = bucket / kSubBuckets + 3;
    const std::uint64_t sub = bucket % kSubBuckets;
    const std::uint64_t lower = (kSubBuckets + sub) << (e - 4);
    return lower + (std::uint64_t{1} << (e - 4)) - 1;
}

void CallbackTimer::write_worst_rt(const WorstPeriod& w) noexcept
{
    // As PositionStamp: the fields are stored with release after the odd count.
    const std::uint64_t s = worst_seq_.load(std::memory_order_relaxed);
    // Odd means that a write is under way. A reader that acquires any of the new fields also sees
    // this count, so its second look differs from its first and it retries.
    worst_seq_.store(s + 1, std::memory_order_relaxed);
    worst_ns_.store(w.ns, std::memory_order_release);
    worst_period_ns_.store(w.period_ns, std::memory_order_release);
    worst_index_.store(w.index, std::memory_order_release);
    worst_at_ns_.store(w.at_ns, std::memory_order_release);
    std::uint32_t flags = w.activities;
    if (w.events.adopted_song) flags |= kAdoptedBit;
    if (w.events.applied_switch) flags |= kSwitchedBit;
    if (w.events.track_underrun) flags |= kUnderrunBit;
    worst_flags_.store(flags, std::memory_order_release);
    worst_seq_.store(s + 2, std::memory_order_release);
}

void CallbackTimer::record_period_rt(std::uint64_t start_ns, std::uint64_t end_ns, std::uint64_t period_ns,
                                     PeriodEvents events) noexcept
{
    const std::uint64_t ns = end_ns > start_ns ? end_ns - start_ns : 0;
    // The number of periods before this one, so indices start at 0; callback_times_between relies
    // on that.
    const std::uint64_t index = periods_.load(std::memory_order_relaxed);
    bump(buckets_[bucket_of(ns)]);
    period_ns_.store(period_ns, std::memory_order_relaxed);
    // Doubling the time avoids the rounding of period_ns / 2; exactly half a period is not long.
    const bool long_period = ns * 2 > period_ns;
    const bool new_max = ns > max_ns_.load(std::memory_order_relaxed);
    if (long_period || new_max) {
        // Looked up only for long or record periods, which keeps the ordinary callback short.
        const std::uint8_t near = activities_near(end_ns);
        if (long_period) {
            bump(over_half_);
            if (ns > period_ns) bump(overruns_);
            // A period can count under several activities, so these counters may add up to more
            // than over_half_.
            for (std::size_t i = 0; i < kActivityCount; ++i) {
                if ((near & (1U << i)) != 0) bump(over_half_during_[i]);
            }
            if (near == 0) bump(over_half_quiet_);
        }
        if (new_max) {
            max_ns_.store(ns, std::memory_order_relaxed);
            write_worst_rt(WorstPeriod{ns, period_ns, index, end_ns, near, events});
        }
    }
    // Last, so that a reader that sees this count sees the histogram that goes with it.
    periods_.store(index + 1, std::memory_order_release);
}

CallbackTimes CallbackTimer::read() const noexcept
{
    CallbackTimes t;
    // Read first, to pair with the release store in record_period_rt. The histogram may already
    // hold later periods, but none of the counted ones is absent from it.
    t.periods = periods_.load(std::memory_order_acquire);
    for (std::size_t b = 0; b < kBuckets; ++b) t.histogram[b] = buckets_[b].load(std::memory_order_relaxed);
    t.max_ns = max_ns_.load(std::memory_order_relaxed);
    fill_quantiles(t);
    t.over_half = over_half_.load(std::memory_order_relaxed);
    t.overruns = overruns_.load(std::memory_order_relaxed);
    t.period_ns = period_ns_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < kActivityCount; ++i) {
        t.over_half_during[i] = over_half_during_[i].load(std::memory_order_relaxed);
    }
    t.over_half_quiet = over_half_quiet_.load(std::memory_order_relaxed);
    // Repeats until the count is even and unchanged around the reads, so the fields all come from
    // one record. The callback never waits for a reader.
    for (;;) {
        const std::uint64_t s1 = worst_seq_.load(std::memory_order_acquire);
        WorstPeriod w;
        w.ns = worst_ns_.load(std::memory_order_acquire);
        w.period_ns = worst_period_ns_.load(std::memory_order_acquire);
        w.index = worst_index_.load(std::memory_order_acquire);
        w.at_ns = worst_at_ns_.load(std::memory_order_acquire);
        const std::uint32_t flags = worst_flags_.load(std::memory_order_acquire);
        const std::uint64_t s2 = worst_seq_.load(std::memory_order_relaxed);
        if ((s1 & 1U) != 0 || s1 != s2) continue;
        w.activities = static_cast<std::uint8_t>(flags & 0xFFU);
        w.events = PeriodEvents{(flags & kAdoptedBit) != 0, (flags & kSwitchedBit) != 0, (flags & kUnderrunBit) != 0};
        t.worst = w;
        break;
    }
    return t;
}

CallbackTimes callback_times_between(const CallbackTimes& earlier, const CallbackTimes& later)
{
    // Stops at 0 instead of wrapping when a counter in `earlier` is the larger.
    const auto minus = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
    CallbackTimes t;
    t.periods = minus(later.periods, earlier.periods);
    t.over_half = minus(later.over_half, earlier.over_half);
    t.overruns = minus(later.overruns, earlier.overruns);
    t.period_ns = later.period_ns;
    for (std::size_t i = 0; i < kActivityCount; ++i) {
        t.over_half_during[i] = minus(later.over_half_during[i], earlier.over_half_during[i]);
    }
    t.over_half_quiet = minus(later.over_half_quiet, earlier.over_half_quiet);
    std::size_t highest = 0;
    for (std::size_t b = 0; b < kCallbackBuckets; ++b) {
        t.histogram[b] = minus(later.histogram[b], earlier.histogram[b]);
        if (t.histogram[b] > 0) highest = b;
    }
    // If the earlier snapshot counted 1000 periods, those have indices 0 to 999, so a worst period
    // with index 1000 or more belongs to the interval.
    const bool worst_inside = later.worst.ns > 0 && later.worst.index >= earlier.periods;
    if (worst_inside) {
        t.worst = later.worst;
        t.max_ns = later.worst.ns;
    } else if (t.periods > 0) {
        // The record was set before the interval, so its own maximum is known only to within a
        // bucket: the upper edge of the highest bucket that grew, capped by the overall maximum.
        t.max_ns = std::min(CallbackTimer::bucket_upper(highest), later.max_ns);
    }
    fill_quantiles(t);
    return t;
}

std::string activity_names(std::uint8_t bits)
{
    std::string out;
    for (std::size_t i = 0; i < kActivityCount; ++i) {
        if ((bits & (1U << i)) == 0) continue;
        if (!out.empty()) out += ", ";
        out += kActivityNames[i];
    }
    return out.empty() ? "none" : out;
}

std::string describe_callback_times(const CallbackTimes& t)
{
    const std::uint64_t p = t.period_ns;
    std::string out = fmt::format(
        "callback time over {} periods of {:.3f} ms: p50 {:.1f} us, p99 {:.1f} us ({:.1f} %), p99.9 {:.1f} us "
        "({:.1f} %), max {:.1f} us ({:.1f} % of the period)\n",
        t.periods, static_cast<double>(p) / 1e6, to_us(t.p50_ns), to_us(t.p99_ns), share(t.p99_ns, p),
        to_us(t.p999_ns), share(t.p999_ns, p), to_us(t.max_ns), share(t.max_ns, p));
    out += fmt::format("  over half the period: {} (", t.over_half);
    for (std::size_t i = 0; i < kActivityCount; ++i) out += fmt::format("{} {}, ", kActivityNames[i], t.over_half_during[i]);
    out += fmt::format("with none {}); over the whole period: {}\n", t.over_half_quiet, t.overruns);
    const WorstPeriod& w = t.worst;
    // Without a recorded worst period, as in an interval that set no new record, the line about
    // the longest one is left out.
    if (w.ns == 0) return out;
    std::string events;
    if (w.events.adopted_song) events += ", took a new song";
    if (w.events.applied_switch) events += ", applied a jump";
    if (w.events.track_underrun) events += ", found a track ring short";
    out += fmt::format("  longest: {:.1f} us in period {}, near: {}{}\n", to_us(w.ns), w.index,
                       activity_names(w.activities), events);
    return out;
}

}  // namespace tavrilen::engine
