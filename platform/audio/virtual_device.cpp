/*
 * Keeps the state and timing of a simulated audio device. Pacer turns a slot number into an
 * absolute deadline that sleep_until_ns can wait for, and next() moves the schedule on after a
 * block. CaptureSink keeps samples only between a successful begin() and the first write error,
 * under its own mutex. VirtualDevice splits its state in two: atomics for what changes during
 * playback, such as volume, loss and counters, and a mutex for refusals and sessions. The format
 * functions at the end choose a buffer layout and decode it to floats.
 */
#include "platform/audio/virtual_device.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/audio/sample_codec.h"
#include "platform/saturate.h"
#include "platform/thread_name.h"

namespace tavrilen::audio::detail {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kStopCheckNs = 5'000'000;      // a stop is seen within 5 ms
constexpr std::int64_t kMaxCatchUpNs = 250'000'000;   // behind by more: restart the schedule
constexpr std::int64_t kCaptureFlushNs = 500'000'000;

timespec to_timespec(std::int64_t ns)
{
    return timespec{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
}

}  // namespace

// ---- Clock --------------------------------------------------------------------------------------

std::int64_t now_ns() noexcept
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // Widened before the multiplication, so the product is 64-bit even where time_t is narrower.
    return std::int64_t{t.tv_sec} * kNsPerSecond + t.tv_nsec;
}

bool sleep_until_ns(std::int64_t deadline_ns, const std::atomic<bool>& stop) noexcept
{
    for (;;) {
        // Checked before the deadline, so a stop that is already set gives false even when the
        // deadline has passed.
        if (stop.load(std::memory_order_acquire)) return false;
        const std::int64_t now = now_ns();
        if (now >= deadline_ns) return true;
        // Sleep in slices so that a stop request never waits for a long period to end.
        const timespec until = to_timespec(std::min(deadline_ns, now + kStopCheckNs));
        // The time is absolute, so a sleep cut short by a signal resumes with the same end and
        // does not grow longer.
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }
}

void name_thread(std::string_view prefix, std::string_view id)
{
    platform::set_current_thread_name(fmt::format("{}-{}", prefix, id));
}

Pacer::Pacer(std::uint32_t frames, std::uint32_t rate, double clock_ppm, double speed)
    : period_ns_(static_cast<double>(frames) * 1e9 /
                 (static_cast<double>(rate) * (1.0 + clock_ppm / 1e6) * speed))
{
}

std::int64_t Pacer::deadline() const
{
    // Multiplies from the anchor instead of adding rounded periods, so rounding never builds up.
    // With 512 frames at 48000 Hz a period is 10666666.67 ns: slot 3 falls at 32000000, where
    // three rounded periods would give 32000001.
    return anchor_ + platform::saturate_round<std::int64_t>(static_cast<double>(slot_) * period_ns_);
}

std::int64_t Pacer::period_ns() const { return platform::saturate_round<std::int64_t>(period_ns_); }

void Pacer::next(std::int64_t end)
{
    // A smaller delay keeps the schedule: with 10 ms periods, a block ending 100 ms late gets a
    // next deadline already 90 ms past, so the following blocks run without sleeping until they
    // catch up. Beyond the limit the missed slots are dropped and the next deadline is one period
    // after `end`.
    if (end - deadline() > kMaxCatchUpNs) {
        anchor_ = end;
        slot_ = 1;
        return;
    }
    ++slot_;
}

// ---- Capture ------------------------------------------------------------------------------------

Result<void> CaptureSink::begin(std::uint16_t channels, std::uint32_t rate)
{
    std::lock_guard lock{mutex_};
    const WavSpec wanted{channels, rate, WavEncoding::Float32};
    // A matching open file is kept, so a restarted stream carries on in the same capture.
    if (writer_ && writer_->spec() == wanted) return ok();
    if (writer_) (void)writer_->close();
    auto w = WavWriter::create(path_, wanted);
    if (!w) {
        // Without a writer, write() and flush() do nothing until a later begin() succeeds.
        writer_.reset();
        return std::move(w).error().wrap("captura");
    }
    writer_ = std::move(*w);
    last_flush_ns_ = now_ns();
    return ok();
}

void CaptureSink::write(std::span<const float> samples) noexcept
{
    std::lock_guard lock{mutex_};
    if (!writer_) return;
    if (auto r = writer_->write(samples); !r) {
        fail(r.error());
        return;
    }
    const std::int64_t now = now_ns();
    if (now - last_flush_ns_ >= kCaptureFlushNs) {
        last_flush_ns_ = now;
        if (auto r = writer_->update_header(); !r) fail(r.error());
    }
}

void CaptureSink::flush() noexcept
{
    std::lock_guard lock{mutex_};
    if (!writer_) return;
    if (auto r = writer_->update_header(); !r) fail(r.error());
}

// Runs with mutex_ already held by write() or flush(), so it must not lock it again. Dropping the
// writer makes later writes return early, which keeps the warning to one per opened file.
void CaptureSink::fail(const Error& e) noexcept
{
    // Logging may throw, and an exception leaving a noexcept function would end the process.
    try {
        spdlog::warn("captura virtual interrompida: {}", e.message());
    } catch (...) {
    }
    (void)writer_->close();
    writer_.reset();
}

// ---- Device -------------------------------------------------------------------------------------

VirtualDevice::VirtualDevice(VirtualDeviceSpec s, std::shared_ptr<const VirtualInputFile> in)
    : spec(std::move(s)),
      input(std::move(in)),
      capture(spec.capture ? std::make_unique<CaptureSink>(*spec.capture) : nullptr)
{
    const VirtualFaults& f = spec.faults;
    // The empty filter makes this refusal match every format.
    if (f.exclusive_error) refusals.push_back({ExclusiveCall::Initialize, *f.exclusive_error, {}});
    refuse_fixed_buffer = f.refuse_fixed_buffer;
    if (f.lose_at_frame) {
        // Clamped so that a huge frame number cannot turn negative, since a negative value means
        // no loss is pending.
        lose_at_frame.store(static_cast<std::int64_t>(std::min<std::uint64_t>(*f.lose_at_frame, INT64_MAX)));
    }
}

void VirtualDevice::lose() noexcept
{
    // Disarmed first, so later add_played() calls do not count the same loss again. The epoch
    // moves last: whoever sees the new epoch through lost_since() also sees `present` false.
    lose_at_frame.store(-1);
    present.store(false);
    loss_epoch.fetch_add(1, std::memory_order_acq_rel);
}

void VirtualDevice::add_played(std::uint64_t frames) noexcept
{
    // fetch_add returns the old count, so this block is added again. With a loss at frame 1000 and
    // blocks of 512, the total 512 passes and 1024 unplugs the device.
    const std::uint64_t played = frames_played.fetch_add(frames) + frames;
    const std::int64_t at = lose_at_frame.load();
    if (at >= 0 && played >= static_cast<std::uint64_t>(at)) lose();
}

std::shared_ptr<VirtualSession> VirtualDevice::process_session()
{
    const std::uint32_t pid = current_process_id();
    // Held over both search and insertion, so two threads cannot create two sessions for one
    // process.
    std::lock_guard lock{mutex};
    for (const auto& s : sessions) {
        if (s->process_id == pid) return s;
    }
    auto s = std::make_shared<VirtualSession>();
    s->id = next_session_id++;
    s->process_id = pid;
    sessions.push_back(s);
    return s;
}

HResult VirtualDevice::refusal_for(ExclusiveCall call, const WaveFormat& format) const
{
    std::lock_guard lock{mutex};
    // The first match in insertion order decides the code.
    for (const auto& r : refusals) {
        if (r.call == call && (!r.filter || r.filter(format))) return r.code;
    }
    return S_OK;
}

float VirtualDevice::output_gain(Backend backend, const VirtualSession* session) const noexcept
{
    // ASIO output ignores the device and session volume and mute. Shared WASAPI multiplies both:
    // device 0.5 and session 0.5 give 0.25.
    if (backend == Backend::Asio) return 1.0F;
    float gain = muted.load() ? 0.0F : volume.load();
    if (backend == Backend::WasapiShared && session != nullptr) {
        gain *= session->muted.load() ? 0.0F : session->volume.load();
    }
    return gain;
}

void VirtualDevice::clear_faults()
{
    {
        std::lock_guard lock{mutex};
        refusals.clear();
        exclusive_alignment = 0;
        refuse_fixed_buffer = false;
    }
    // These are atomics outside the mutex. `present` is not touched, so a device already lost
    // stays absent.
    lose_at_frame.store(-1);
    stall_ns.store(0);
}

void apply_gain(std::span<float> samples, float gain) noexcept
{
    if (gain == 1.0F) return;
    for (float& x : samples) x *= gain;
}

// ---- Exclusive formats --------------------------------------------------------------------------

std::optional<ExclusiveLayout> exclusive_layout(const VirtualDeviceSpec& spec, const WaveFormat& f)
{
    if (f.channels != spec.outputs || f.channels == 0) return std::nullopt;
    if (std::find(spec.rates.begin(), spec.rates.end(), f.sample_rate) == spec.rates.end()) {
        return std::nullopt;
    }
    const auto lists = [&](SampleFormat s) {
        return std::find(spec.formats.begin(), spec.formats.end(), s) != spec.formats.end();
    };
    const bool pcm = f.subformat == WaveSubformat::Pcm;
    if (!pcm) {
        if (f.container_bits == 32 && f.valid_bits == 32 && lists(SampleFormat::F32)) {
            return ExclusiveLayout::Float32;
        }
        return std::nullopt;
    }
    if (f.container_bits == 32 && f.valid_bits == 32 && lists(SampleFormat::I32)) {
        return ExclusiveLayout::Int32;
    }
    if (f.container_bits == 32 && f.valid_bits == 24 && lists(SampleFormat::I24)) {
        // 0x400000 of 24 bits is stored as 0x40000000, the same half of full scale, so the 32-bit
        // decoder fits.
        return ExclusiveLayout::Int32;  // the value sits in the upper three bytes
    }
    if (f.container_bits == 24 && f.valid_bits == 24 && lists(SampleFormat::I24)) {
        return ExclusiveLayout::Packed24;
    }
    if (f.container_bits == 16 && f.valid_bits == 16 && lists(SampleFormat::I16)) {
        return ExclusiveLayout::Int16;
    }
    return std::nullopt;
}

std::size_t decode_exclusive(ExclusiveLayout layout, std::span<const std::byte> in,
                             std::span<float> out) noexcept
{
    switch (layout) {
    case ExclusiveLayout::Float32: return decode_samples(SampleFormat::F32, in, out);
    case ExclusiveLayout::Int32: return decode_samples(SampleFormat::I32, in, out);
    case ExclusiveLayout::Int16: return decode_samples(SampleFormat::I16, in, out);
    case ExclusiveLayout::Packed24: return decode_packed_i24(in, out);
    }
    // Reached only by a value outside the enumerators; nothing is decoded.
    return 0;
}

}  // namespace tavrilen::audio::detail
