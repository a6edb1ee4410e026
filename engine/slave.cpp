/*
 * Carries one device's rendered audio into a ring that a second device drains, resampling by a
 * ratio trimmed chunk by chunk. push_block stages samples and passes whole chunks to run_chunk,
 * which estimates the ring's fill from its own count of written frames and the counts
 * slave_callback publishes in SlaveStatus. The first chunk that finds the callback started
 * corrects the fill in one step; later chunks go through DriftLoop::run. new_slave_feeder ties
 * both ends to one ring, status and clock, and the clock must be shared because the feeder
 * subtracts the callback's timestamps from its own.
 */
#include "engine/slave.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/saturate.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tavrilen::engine {

namespace {

// Bounds the spin in read_consumed, so the render thread cannot hang on a stalled writer; when it
// runs out, that chunk is converted at the ratio already set.
constexpr int kStatusAttempts = 1000;

void cpu_pause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

class SteadyEngineClock final : public EngineClock {
public:
    [[nodiscard]] double now_s() const noexcept override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

std::shared_ptr<EngineClock> make_steady_engine_clock()
{
    return std::make_shared<SteadyEngineClock>();
}

std::optional<SlaveStatus::Consumed> SlaveStatus::read_consumed() const noexcept
{
    for (int attempt = 0; attempt < kStatusAttempts; ++attempt) {
        // An even count that reads the same before and after the three loads proves that they
        // belong to one publication. An odd count means a write is in progress.
        const std::uint64_t s1 = sequence.load(std::memory_order_acquire);
        if ((s1 & 1U) != 0) {
            cpu_pause();
            continue;
        }
        // Acquire keeps the second sequence load after these three. If one of them returns a newer
        // value, that load must also see a changed count, so it can be relaxed itself.
        Consumed c{frames_consumed.load(std::memory_order_acquire),
                   last_callback_s.load(std::memory_order_acquire),
                   started.load(std::memory_order_acquire)};
        if (sequence.load(std::memory_order_relaxed) == s1) return c;
    }
    return std::nullopt;
}

void SlaveStatus::publish_consumed_rt(std::uint64_t frames, double time_s) noexcept
{
    // Relaxed is enough because a single thread publishes; a second writer would break the
    // odd/even protocol.
    const std::uint64_t s = sequence.load(std::memory_order_relaxed);
    sequence.store(s + 1, std::memory_order_relaxed);
    // Release stores: a reader that sees a new value also sees the odd count (see
    // PositionStamp::publish_rt).
    frames_consumed.store(frames, std::memory_order_release);
    last_callback_s.store(time_s, std::memory_order_release);
    started.store(true, std::memory_order_release);
    // Release makes the three fields visible to a reader that acquires this even count.
    sequence.store(s + 2, std::memory_order_release);
}

std::uint64_t slave_latency_target(std::uint32_t rate, std::uint32_t slave_buffer_ms,
                                   std::uint32_t main_buffer_ms)
{
    // Widening first keeps the products from wrapping at 32 bits, and each term is floored
    // separately: 44100 x 30 / 1000 = 1323 per buffer, so 1323 + 1323 + 1000 = 3646.
    return std::uint64_t{rate} * slave_buffer_ms / 1000 + std::uint64_t{rate} * main_buffer_ms / 1000 +
           1000;
}

// ---- drift loop ----

DriftLoop::DriftLoop(double sample_rate, double bandwidth_hz, double damping,
                     double max_correction, double time_constant_s)
    : rate_(sample_rate),
      bandwidth_(bandwidth_hz),
      damping_(damping),
      max_correction_(max_correction),
      time_constant_(time_constant_s)
{
}

double DriftLoop::run(double fill, double dt) noexcept
{
    // The first measurement seeds the filter; starting from 0 would look like a huge shortage and
    // take seconds to fade.
    if (!has_smoothed_) {
        smoothed_ = fill;
        has_smoothed_ = true;
    } else {
        // The weight depends on dt, so unevenly spaced chunks smooth alike: 0.0058 s with a 1 s
        // constant moves the value by about 0.58 % of the gap.
        smoothed_ = smoothed_ + (fill - smoothed_) * (1.0 - std::exp(-dt / time_constant_));
    }
    const double e = smoothed_ - setpoint_;
    const double omega = 2.0 * std::numbers::pi * bandwidth_;
    const double ki = omega * omega / rate_;
    const double kp = 2.0 * damping_ * omega / rate_;
    // Caps the integral so that its term alone cannot exceed the largest correction, which limits
    // windup. With 0.03 Hz, 44100 Hz and 0.001 the limit is about 1241 frame-seconds.
    const double limit = max_correction_ / ki;
    integral_ = std::clamp(integral_ + dt * e, -limit, limit);
    const double u = ki * integral_ + kp * e;
    // A fill above the setpoint makes u positive, so the factor falls below 1 and the converter
    // yields fewer frames. An error of 100 frames gives a proportional part of about 0.000855 with
    // the default settings.
    return 1.0 + std::clamp(-u, -max_correction_, max_correction_);
}

// ---- feeder ----

SlaveFeeder::SlaveFeeder(const SlaveFeederSettings& s, SincResampler converter,
                         platform::RingProducer ring, std::shared_ptr<const EngineClock> clock,
                         std::shared_ptr<SlaveStatus> status)
    : converter_(std::move(converter)),
      channels_(s.channels),
      chunk_(s.chunk_frames),
      staging_frames_(s.staging_frames),
      sample_rate_(s.sample_rate),
      staging_((std::size_t{s.staging_frames} + s.chunk_frames) * s.channels, 0.0F),
      converted_(converter_.max_output_frames() * s.channels, 0.0F),
      ring_(std::move(ring)),
      loop_(s.sample_rate, s.bandwidth_hz, s.damping, s.max_correction, s.time_constant_s),
      clock_(std::move(clock)),
      status_(std::move(status))
{
    // Half a chunk of output is taken off the target and added back by main_output_base_delay:
    // trunc(256 x 1 x 0.5) = 128, so 3646 becomes a fill target of 3518.
    const double half_delay = std::trunc(static_cast<double>(chunk_) * converter_.ratio() * 0.5);
    set_latency_target(static_cast<double>(s.latency_target) - half_delay);
}

// Priming reads latency_target_ and the drift loop reads its setpoint, so both must change
// together. After priming, a new target is approached only through the ratio, at most about 44
// frames per second with the default 0.001.
void SlaveFeeder::set_latency_target(double frames) noexcept
{
    latency_target_ = frames;
    loop_.set_setpoint(frames);
}

std::uint64_t SlaveFeeder::main_output_base_delay() const noexcept
{
    // Uses the present ratio, so the result can move by a frame: at 0.999 the half chunk is
    // trunc(127.872) = 127 and 3518 + 127 = 3645.
    const double half_delay = std::trunc(static_cast<double>(chunk_) * converter_.ratio() * 0.5);
    return platform::saturate_round<std::uint64_t>(latency_target_ + half_delay);
}

std::uint64_t SlaveFeeder::write_silence(std::uint64_t frames) noexcept
{
    // The ring counts samples; dividing by the channels keeps writes to whole frames, so channels
    // never shift.
    const std::uint64_t room = ring_.free_space() / channels_;
    const std::uint64_t n = std::min(frames, room);
    std::uint64_t left = n * channels_;
    while (left > 0) {
        // Free space may wrap around the ring's end, hence two spans.
        const auto spans = ring_.write_spans(static_cast<std::size_t>(left));
        std::fill(spans.first.begin(), spans.first.end(), 0.0F);
        std::fill(spans.second.begin(), spans.second.end(), 0.0F);
        ring_.commit_write(spans.size());
        left -= spans.size();
        // An empty grant leaves the remainder unchanged, so the loop would otherwise never end.
        if (spans.size() == 0) break;
    }
    // Silence counts as written because the callback counts it when popping; the fill is the
    // difference of the two counts.
    frames_written_ += n;
    return n;
}

std::uint64_t SlaveFeeder::prefill_silence(std::uint64_t frames) noexcept
{
    return write_silence(frames);
}

void SlaveFeeder::push_block(std::span<const float> interleaved) noexcept
{
    const std::size_t ch = channels_;
    std::size_t offset = 0;
    // Samples beyond the last whole frame are ignored.
    const std::size_t total = interleaved.size() / ch * ch;
    while (offset < total) {
        // Fewer than chunk_ frames are left over from before, so a piece of at most
        // staging_frames_ fits the buffer's staging plus chunk frames.
        const std::size_t piece = std::min<std::size_t>(total - offset, std::size_t{staging_frames_} * ch);
        std::memcpy(staging_.data() + staged_ * ch, interleaved.data() + offset,
                    piece * sizeof(float));
        staged_ += piece / ch;
        offset += piece;
        std::size_t consumed = 0;
        // With 256-frame chunks, a first push of 1323 frames runs five chunks and keeps 43 frames
        // for the next push.
        while (staged_ - consumed >= chunk_) {
            run_chunk(staging_.data() + consumed * ch);
            consumed += chunk_;
        }
        if (consumed > 0) {
            std::memmove(staging_.data(), staging_.data() + consumed * ch,
                         (staged_ - consumed) * ch * sizeof(float));
            staged_ -= consumed;
        }
    }
}

// Runs one chunk: adjusts fill or ratio first, so the change already applies to this conversion.
// If the status cannot be read or the callback has not started, it converts at the ratio already
// set and leaves priming for later.
void SlaveFeeder::run_chunk(const float* input) noexcept
{
    const std::size_t ch = channels_;
    // 1-3: measure the fill and prime, or trim the ratio.
    if (const auto consumed = status_->read_consumed(); consumed && consumed->started) {
        const double now = clock_->now_s();
        // Consumption is extrapolated from the last callback at the nominal rate, otherwise the
        // fill would jump with each device buffer. With 5000 written, 1323 consumed and 0.01 s
        // elapsed, it is 5000 - (1323 + 441) = 3236.
        const double fill =
            static_cast<double>(frames_written_) -
            (static_cast<double>(consumed->frames) + (now - consumed->time_s) * sample_rate_);
        if (!primed_) {
            const auto deficit = platform::saturate_round<std::int64_t>(latency_target_ - fill);
            if (deficit >= 1) {
                write_silence(static_cast<std::uint64_t>(deficit));
            } else if (deficit < 0) {
                // Queued frames cannot be taken back from the producer side, so a surplus is
                // removed from coming output. Negating as unsigned is defined even for the lowest
                // int64 value.
                drop_frames_ = 0 - static_cast<std::uint64_t>(deficit);  // -deficit
            }
            primed_ = true;
            status_->priming_offset.store(deficit, std::memory_order_relaxed);
            previous_time_ = now;
        } else {
            const double dt = now - previous_time_;
            previous_time_ = now;
            // Chunks of one push run back to back and may read nearly the same time; the floor
            // keeps dt above zero.
            const double factor = loop_.run(fill, std::max(dt, 0.000001));
            const double ratio = converter_.base_ratio() * factor;
            const double max_rel = converter_.max_relative_ratio();
            if (std::isfinite(ratio) && ratio > 0.0 && factor >= 1.0 / max_rel &&
                factor <= max_rel) {
                converter_.set_ratio(ratio);
            }
            status_->correction_ppm.store((factor - 1.0) * 1000000.0, std::memory_order_relaxed);
        }
    }
    // 4-7: convert, drop what priming asked to drop, write what fits.
    const std::size_t produced = converter_.process_chunk_rt(input, converted_.data());
    // A drop larger than this chunk carries over: 500 to drop and 256 produced leaves 244 for the
    // next.
    const std::size_t dropped =
        static_cast<std::size_t>(std::min<std::uint64_t>(drop_frames_, produced));
    drop_frames_ -= dropped;
    const std::size_t keep = produced - dropped;
    const std::size_t room = ring_.free_space() / ch;
    const std::size_t written = std::min(keep, room);
    ring_.push(std::span<const float>(converted_.data() + dropped * ch, written * ch));
    // Frames that found no room are discarded and not counted, so the fill estimate still matches
    // the ring.
    frames_written_ += written;
}

// ---- second device callback ----

SlaveCallback::SlaveCallback(platform::RingConsumer ring, std::uint32_t channels,
                             std::shared_ptr<const EngineClock> clock,
                             std::shared_ptr<SlaveStatus> status)
    : ring_(std::move(ring)), channels_(channels), clock_(std::move(clock)), status_(std::move(status))
{
}

void SlaveCallback::slave_callback(std::span<float> buffer) noexcept
{
    const std::size_t ch = channels_;
    const std::size_t available = ring_.available_rt() / ch;
    const std::size_t wanted = buffer.size() / ch;
    const std::size_t frames = std::min(available, wanted);
    const std::size_t copied = ring_.pop_rt(buffer.first(frames * ch));
    if (available < wanted) {
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(copied), buffer.end(), 0.0F);
        status_->underruns.fetch_add(1, std::memory_order_relaxed);
    }
    // Counts only frames popped, not the padding, to stay comparable with the feeder's count.
    consumed_ += copied / ch;
    // Published even when nothing was popped, since this is what lets the feeder prime.
    status_->publish_consumed_rt(consumed_, clock_->now_s());
}

Result<SlaveFeederParts> new_slave_feeder(const SlaveFeederSettings& settings,
                                          std::shared_ptr<const EngineClock> clock,
                                          std::shared_ptr<SlaveStatus> status)
{
    SincSettings sinc;
    sinc.channels = settings.channels;
    sinc.chunk_frames = settings.chunk_frames;
    auto converter = SincResampler::create(sinc);
    if (!converter.ok()) {
        return Error{converter.error().message()}.wrap("nao consegui criar o reamostrador");
    }
    // With no staging, push_block would copy pieces of zero frames and never advance.
    if (settings.staging_frames == 0) {
        return Error{"area de entrada vazia"}.wrap("nao consegui criar o reamostrador");
    }
    // Capacity is in samples: 44100 x 2 = 88200 for one second of stereo. rate sizes the ring
    // while sample_rate drives the fill estimate, so a caller changing one must set the other to
    // match.
    auto [producer, consumer] = platform::make_ring(
        static_cast<std::size_t>(settings.rate) * std::max<std::uint32_t>(settings.channels, 1));
    SlaveFeederParts parts;
    parts.feeder = std::make_unique<SlaveFeeder>(settings, std::move(*converter),
                                                 std::move(producer), clock, status);
    // clock and status are moved only here, after the feeder took its copies; the reverse order
    // would hand it null pointers.
    parts.callback = std::make_unique<SlaveCallback>(std::move(consumer), settings.channels,
                                                     std::move(clock), std::move(status));
    return parts;
}

}  // namespace tavrilen::engine
