// How long the main device's callback takes, period by period.
//
// Aims
//   A live rig must finish every period in time. The callback measures itself: each period's
//   time goes into a fixed histogram (16 buckets per power of two of nanoseconds, so a quantile
//   is within 6.25 % of the true value), with the exact longest one, and counts the periods that
//   ran past half of the period and past the whole of it. A long period is tied to what the
//   program was doing then, so a slow callback can be traced to its cause: a song being prepared
//   or changed, a jump, a key preparation running in the background. On a device that runs at
//   another rate the period counted is the device's own, conversion included.
//
// Threads
//   [rt]   record_period_rt is the only writer of the counters: plain relaxed loads and stores
//          of lock-free atomics, no read-modify-write, no lock, no system call.
//   [any]  the activities are process-wide: whoever starts or ends one marks it (ActivityScope
//          for the ones that last, note_activity for the ones that happen at once); the callback
//          reads the marks only when a period ran long.
//   [host] callback_times reads a copy at any time; the worst period's record is read under a
//          sequence counter, so it is never torn.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace tavrilen::engine {

/** What the program may be doing while the callback runs.  */
enum class Activity : std::uint8_t {
    SongPreparation = 0,  // a song's tracks being opened and their heads decoded
    SongChange = 1,       // a prepared song handed to the callback (or adopted by it)
    Jump = 2,             // a plan switch asked for (or applied by the callback)
    KeyPreparation = 3,   // prepared copies being rendered at another key or tempo
};
inline constexpr std::size_t kActivityCount = 4;

/** How close to a long period a momentary activity must have happened to be blamed: 1 s.  */
inline constexpr std::uint64_t kActivityWindowNs = 1'000'000'000;

/** Marks `a` as happening now (a song change, a jump).  [any] */
void note_activity(Activity a) noexcept;

/** Marks an activity that lasts while the object lives (a preparation); scopes nest and
    overlap freely.  [any] */
class ActivityScope {
public:
    explicit ActivityScope(Activity a) noexcept;
    ~ActivityScope();
    ActivityScope(const ActivityScope&) = delete;
    ActivityScope& operator=(const ActivityScope&) = delete;

private:
    Activity activity_;
};

/** Bit i set: activity i was running, or happened within kActivityWindowNs before the period
    ended.  [any] */
[[nodiscard]] std::uint8_t activities_near(std::uint64_t now_ns) noexcept;

/** What the callback did itself in a period, beside rendering.  */
struct PeriodEvents {
    bool adopted_song = false;     // took a new song from the hand-off slot
    bool applied_switch = false;   // applied a plan switch (a jump)
    bool track_underrun = false;   // some track's ring was short
};

/** The record of the longest period so far.  */
struct WorstPeriod {
    std::uint64_t ns = 0;           // its time in the callback
    std::uint64_t period_ns = 0;    // the period it had
    std::uint64_t index = 0;        // which period (0 is the first)
    std::uint64_t at_ns = 0;        // when it ended (monotonic_ns)
    std::uint8_t activities = 0;    // activities_near at that time (bit per Activity)
    PeriodEvents events;
};

inline constexpr std::size_t kCallbackBuckets = 40 * 16;

/** A copy of the counters.  */
struct CallbackTimes {
    std::uint64_t periods = 0;
    std::uint64_t over_half = 0;   // periods whose callback took more than half the period
    std::uint64_t overruns = 0;    // periods whose callback took more than the whole period
    std::uint64_t p50_ns = 0;      // quantiles: the upper edge of the bucket holding them
    std::uint64_t p99_ns = 0;
    std::uint64_t p999_ns = 0;
    std::uint64_t max_ns = 0;      // exact
    std::uint64_t period_ns = 0;   // the last period's length
    /** Periods over half the period, by activity (one period may count under several); `quiet`
        counts those with none.  */
    std::array<std::uint64_t, kActivityCount> over_half_during{};
    std::uint64_t over_half_quiet = 0;
    WorstPeriod worst;
    std::array<std::uint64_t, kCallbackBuckets> histogram{};  // periods per bucket (CallbackTimer)
};

/** The periods counted between two copies of one timer's counters (`earlier` read first): the
    counts are the differences, the quantiles come from the histogram's difference, and the
    longest is the upper edge of the highest bucket that gained a period (or `later`'s worst,
    exact, when that came after `earlier`).  [any] */
[[nodiscard]] CallbackTimes callback_times_between(const CallbackTimes& earlier, const CallbackTimes& later);

/** The histogram and counters of one callback.  */
class CallbackTimer {
public:
    static constexpr std::size_t kSubBuckets = 16;
    static constexpr std::size_t kBuckets = kCallbackBuckets;

    CallbackTimer() = default;
    CallbackTimer(const CallbackTimer&) = delete;
    CallbackTimer& operator=(const CallbackTimer&) = delete;

    /** Counts one period whose callback ran from start_ns to end_ns (monotonic_ns) for a period
        of `period_ns`.  [rt, the only writer] */
    void record_period_rt(std::uint64_t start_ns, std::uint64_t end_ns, std::uint64_t period_ns,
                          PeriodEvents events) noexcept;

    /** A copy of everything counted so far.  [any] */
    [[nodiscard]] CallbackTimes read() const noexcept;

    /** The bucket of a time in ns, and the largest time that bucket holds.  [any] */
    [[nodiscard]] static std::size_t bucket_of(std::uint64_t ns) noexcept;
    [[nodiscard]] static std::uint64_t bucket_upper(std::size_t bucket) noexcept;

private:
    static void bump(std::atomic<std::uint64_t>& c) noexcept
    {
        c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    void write_worst_rt(const WorstPeriod& w) noexcept;

    std::array<std::atomic<std::uint64_t>, kBuckets> buckets_{};
    std::atomic<std::uint64_t> periods_{0};
    std::atomic<std::uint64_t> over_half_{0};
    std::atomic<std::uint64_t> overruns_{0};
    std::atomic<std::uint64_t> max_ns_{0};
    std::atomic<std::uint64_t> period_ns_{0};
    std::array<std::atomic<std::uint64_t>, kActivityCount> over_half_during_{};
    std::atomic<std::uint64_t> over_half_quiet_{0};

    // The worst period, under a sequence counter (odd while written).
    std::atomic<std::uint64_t> worst_seq_{0};
    std::atomic<std::uint64_t> worst_ns_{0};
    std::atomic<std::uint64_t> worst_period_ns_{0};
    std::atomic<std::uint64_t> worst_index_{0};
    std::atomic<std::uint64_t> worst_at_ns_{0};
    std::atomic<std::uint32_t> worst_flags_{0};  // activities, then the three events
};

/** The names of the activities set in `bits`, joined by ", " ("none" for none).  [any] */
[[nodiscard]] std::string activity_names(std::uint8_t bits);

/** The figures as a few lines of text for a benchmark or a log: periods, quantiles and the
    longest in microseconds and as a share of the period, the long periods by activity and the
    worst period's record.  [any] */
[[nodiscard]] std::string describe_callback_times(const CallbackTimes& t);

}  // namespace tavrilen::engine
