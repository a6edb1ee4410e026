// Second-interface feeder: feeds a second output device whose clock is not locked to the main
// one.
//
// Aims: the render [rt, main device thread] mixes the second device's channels and hands them,
// block by block, to push_block. The feeder passes them through the variable-ratio sinc
// converter (resampler.h), whose ratio a drift loop trims continuously, and writes the result
// into a one-second ring that the second device's own callback (SlaveCallback) [rt, second
// device thread] drains. The loop holds the ring's fill at the latency target; the main output
// is delayed by the same amount, so both interfaces sound together.
//
// The two threads share only the ring (single producer, single consumer) and SlaveStatus: the
// callback publishes (frames consumed, time, started) under a sequence counter that the feeder
// reads with at most 1000 attempts; the feeder writes the priming offset and the correction.
//
// Lifecycle: built with the engine (T frames of silence queued by prefill_silence) -> the second
// device starts and publishes its first status -> the first push after that primes the ring to
// the target (adds silence or schedules frames to drop) -> every later 256-frame chunk runs the
// drift loop. Nothing allocates after build.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/resampler.h"
#include "platform/result.h"
#include "platform/spsc_ring.h"

namespace tavrilen::engine {

/** Seconds since the engine started, monotonic.  */
class EngineClock {
public:
    virtual ~EngineClock() = default;
    [[nodiscard]] virtual double now_s() const noexcept = 0;
};

/** The engine clock on the steady clock, starting at construction.  [any] */
[[nodiscard]] std::shared_ptr<EngineClock> make_steady_engine_clock();

/** What the feeder, the second device's callback, the engine status and the maintenance thread
    share.  */
struct SlaveStatus {
    std::atomic<std::uint64_t> sequence{0};  // odd while the callback writes the next three
    std::atomic<std::uint64_t> frames_consumed{0};
    std::atomic<double> last_callback_s{0.0};
    std::atomic<bool> started{false};
    std::atomic<std::uint64_t> underruns{0};     // short callbacks of the second device
    std::atomic<std::int64_t> priming_offset{0};  // silence added (+) or frames dropped (-)
    std::atomic<double> correction_ppm{0.0};
    static_assert(std::atomic<double>::is_always_lock_free);

    struct Consumed {
        std::uint64_t frames = 0;
        double time_s = 0.0;
        bool started = false;
    };
    /** The callback's triple, or none after 1000 torn reads.  [any] */
    [[nodiscard]] std::optional<Consumed> read_consumed() const noexcept;
    /** Publishes the callback's triple under the sequence counter.  [rt] */
    void publish_consumed_rt(std::uint64_t frames, double time_s) noexcept;
};

struct SlaveFeederSettings {
    double sample_rate = 44100.0;
    double bandwidth_hz = 0.03;
    double damping = 1.0;
    double max_correction = 0.001;
    double time_constant_s = 1.0;
    std::uint64_t latency_target = 0;  // T, frames
    std::uint32_t channels = 2;
    std::uint32_t chunk_frames = 256;
    std::uint32_t staging_frames = 8192;
    std::uint32_t rate = 44100;
};

/** T = floor(rate x second buffer / 1000) + floor(rate x main buffer / 1000) + 1000 frames
    (3646 at 44100 Hz with both buffers at 30 ms).  [any] */
[[nodiscard]] std::uint64_t slave_latency_target(std::uint32_t rate, std::uint32_t slave_buffer_ms,
                                                 std::uint32_t main_buffer_ms);

/** The drift loop: a PI controller on the smoothed ring fill.  */
class DriftLoop {
public:
    DriftLoop(double sample_rate, double bandwidth_hz, double damping, double max_correction,
              double time_constant_s);
    /** The ratio factor for fill F (frames) after dt seconds: 1 + clamp(-u, -L, L).  [rt] */
    double run(double fill, double dt) noexcept;
    void set_setpoint(double frames) noexcept { setpoint_ = frames; }
    [[nodiscard]] double setpoint() const noexcept { return setpoint_; }

private:
    double rate_;
    double bandwidth_;
    double damping_;
    double max_correction_;
    double time_constant_;
    double setpoint_ = 0.0;
    double integral_ = 0.0;
    double smoothed_ = 0.0;
    bool has_smoothed_ = false;
};

struct SlaveFeederParts;

/** The push side, owned by the renderer.  */
class SlaveFeeder {
public:
    SlaveFeeder(const SlaveFeeder&) = delete;
    SlaveFeeder& operator=(const SlaveFeeder&) = delete;

    /** Queues min(frames, whole free frames) frames of silence; returns the frames written.
        [host] */
    std::uint64_t prefill_silence(std::uint64_t frames) noexcept;

    /** Takes one block of the second device's interleaved samples (n x channels): stages it,
        and per 256-frame chunk measures the fill, primes or runs the drift loop, converts, and
        writes what fits into the ring.  [rt] */
    void push_block(std::span<const float> interleaved) noexcept;

    /** The fill the loop aims at, in frames (T - 128 at ratio 1 after creation); the render adds
        the positive part of the user offset.  [rt] */
    [[nodiscard]] double latency_target() const noexcept { return latency_target_; }
    void set_latency_target(double frames) noexcept;

    /** The main output's base delay: latency_target + trunc(256 x ratio x 0.5), rounded (T).  */
    [[nodiscard]] std::uint64_t main_output_base_delay() const noexcept;

    [[nodiscard]] bool is_primed() const noexcept { return primed_; }
    [[nodiscard]] double ratio() const noexcept { return converter_.ratio(); }
    [[nodiscard]] std::uint64_t frames_written() const noexcept { return frames_written_; }
    [[nodiscard]] std::uint32_t channels() const noexcept { return channels_; }
    [[nodiscard]] const std::shared_ptr<SlaveStatus>& status() const noexcept { return status_; }

    /** Use new_slave_feeder.  */
    SlaveFeeder(const SlaveFeederSettings& settings, SincResampler converter,
                platform::RingProducer ring, std::shared_ptr<const EngineClock> clock,
                std::shared_ptr<SlaveStatus> status);

private:
    void run_chunk(const float* input) noexcept;
    std::uint64_t write_silence(std::uint64_t frames) noexcept;

    SincResampler converter_;
    std::uint32_t channels_;
    std::uint32_t chunk_;
    std::uint32_t staging_frames_;
    double sample_rate_;
    std::vector<float> staging_;   // (staging + chunk) x channels
    std::size_t staged_ = 0;       // frames held
    std::vector<float> converted_;  // one chunk's output
    platform::RingProducer ring_;
    std::uint64_t frames_written_ = 0;
    double latency_target_ = 0.0;
    DriftLoop loop_;
    double previous_time_ = 0.0;
    std::uint64_t drop_frames_ = 0;
    bool primed_ = false;
    std::shared_ptr<const EngineClock> clock_;
    std::shared_ptr<SlaveStatus> status_;
};

/** The second device's callback state: drains the ring.  */
class SlaveCallback {
public:
    SlaveCallback(platform::RingConsumer ring, std::uint32_t channels,
                  std::shared_ptr<const EngineClock> clock, std::shared_ptr<SlaveStatus> status);

    /** Fills the device buffer from the ring; a short ring leaves silence for the rest and
        counts one underrun. Publishes the frames consumed and the time.  [rt] */
    void slave_callback(std::span<float> buffer) noexcept;

private:
    platform::RingConsumer ring_;
    std::uint32_t channels_;
    std::uint64_t consumed_ = 0;
    std::shared_ptr<const EngineClock> clock_;
    std::shared_ptr<SlaveStatus> status_;
};

struct SlaveFeederParts {
    std::unique_ptr<SlaveFeeder> feeder;
    std::unique_ptr<SlaveCallback> callback;
};

/** The feeder (latency target T - trunc(256 x ratio x 0.5)) and the second device's callback
    state over a one-second ring. Fails with "nao consegui criar o reamostrador: {}" when the
    converter refuses the settings.  [host] */
[[nodiscard]] Result<SlaveFeederParts> new_slave_feeder(const SlaveFeederSettings& settings,
                                                        std::shared_ptr<const EngineClock> clock,
                                                        std::shared_ptr<SlaveStatus> status);

}  // namespace tavrilen::engine
