// Inside the virtual host: one device's state, its capture file and the clock that paces its
// streams. Shared by the host, its streams and its exclusive clients.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/audio_format.h"
#include "platform/audio/exclusive_client.h"
#include "platform/audio/virtual_devices.h"
#include "platform/audio/virtual_host.h"
#include "platform/audio/virtual_input.h"
#include "platform/audio/wav_file.h"

namespace tavrilen::audio::detail {

inline constexpr std::uint32_t kDefaultBufferFrames = 512;
inline constexpr std::int64_t kDefaultPeriodHns = 100'000;  // 10 ms
inline constexpr std::int64_t kMinimumPeriodHns = 30'000;   // 3 ms

// ---- Clock --------------------------------------------------------------------------------------

/** CLOCK_MONOTONIC in nanoseconds.  [any] */
[[nodiscard]] std::int64_t now_ns() noexcept;

/** Sleeps to the absolute CLOCK_MONOTONIC time `deadline_ns`, looking at `stop` every few
    milliseconds; false when `stop` was set.  [any] */
[[nodiscard]] bool sleep_until_ns(std::int64_t deadline_ns, const std::atomic<bool>& stop) noexcept;

/** Names the calling thread "{prefix}-{id}" (cut for the system).  [any] */
void name_thread(std::string_view prefix, std::string_view id);

/** Absolute deadlines of a device clock, one per buffer.  */
class Pacer {
public:
    /** `frames` per period at `rate` Hz, the device's ppm, the host's speed.  */
    Pacer(std::uint32_t frames, std::uint32_t rate, double clock_ppm, double speed);

    void start(std::int64_t now) { anchor_ = now; slot_ = 0; }
    [[nodiscard]] std::int64_t deadline() const;
    [[nodiscard]] std::int64_t period_ns() const;
    /** Moves to the next slot once the block of this slot ended at `end`; after falling more
        than 250 ms behind, the schedule restarts from `end`.  */
    void next(std::int64_t end);

private:
    double period_ns_;
    std::int64_t anchor_ = 0;
    std::uint64_t slot_ = 0;
};

// ---- Capture ------------------------------------------------------------------------------------

/** The device's capture file. The stream that plays writes to it from its thread; the control
    side opens and flushes it. A write error ends the capture (logged once).  */
class CaptureSink {
public:
    explicit CaptureSink(std::filesystem::path path) : path_(std::move(path)) {}

    /** Opens the file for `channels` at `rate`, or keeps the open one when it matches.  [any] */
    [[nodiscard]] Result<void> begin(std::uint16_t channels, std::uint32_t rate);
    /** Appends interleaved frames; rewrites the header every half second.  [stream thread] */
    void write(std::span<const float> samples) noexcept;
    /** Rewrites the header now.  [any] */
    void flush() noexcept;

private:
    void fail(const Error& e) noexcept;

    std::mutex mutex_;
    std::filesystem::path path_;
    std::unique_ptr<WavWriter> writer_;
    std::int64_t last_flush_ns_ = 0;
};

// ---- Device -------------------------------------------------------------------------------------

struct VirtualSession {
    std::uint64_t id = 0;
    std::uint32_t process_id = 0;
    std::atomic<float> volume{1.0F};
    std::atomic<bool> muted{false};
};

struct ExclusiveRefusal {
    ExclusiveCall call = ExclusiveCall::Initialize;
    HResult code = AUDCLNT_E_UNSUPPORTED_FORMAT;
    WaveFormatFilter filter;
};

struct VirtualDevice {
    VirtualDevice(VirtualDeviceSpec spec, std::shared_ptr<const VirtualInputFile> input);

    const VirtualDeviceSpec spec;
    const std::shared_ptr<const VirtualInputFile> input;  // null without an input file
    const std::unique_ptr<CaptureSink> capture;  // null without a capture file

    std::atomic<bool> present{true};
    std::atomic<std::uint64_t> loss_epoch{0};  // +1 at every loss
    std::atomic<float> volume{1.0F};
    std::atomic<bool> muted{false};
    std::atomic<std::int64_t> lose_at_frame{-1};
    std::atomic<std::int64_t> stall_ns{0};
    std::atomic<std::uint64_t> frames_played{0};
    std::atomic<std::uint64_t> underruns{0};
    static_assert(std::atomic<float>::is_always_lock_free);
    static_assert(std::atomic<std::int64_t>::is_always_lock_free);

    /** Guards the members below. Never held while user code runs or a thread is joined.  */
    mutable std::mutex mutex;
    std::vector<ExclusiveRefusal> refusals;
    std::uint32_t exclusive_alignment = 0;
    bool refuse_fixed_buffer = false;
    std::vector<std::shared_ptr<VirtualSession>> sessions;
    std::uint64_t next_session_id = 1;
    int output_streams = 0;         // open callback output streams
    bool exclusive_claimed = false;  // an initialized exclusive client

    /** Unplugs the device.  [any] */
    void lose() noexcept;
    /** Whether the device was lost since `epoch` was read.  [any] */
    [[nodiscard]] bool lost_since(std::uint64_t epoch) const noexcept
    {
        return loss_epoch.load(std::memory_order_acquire) != epoch;
    }
    /** Counts `frames` played and unplugs the device when a pending loss frame is reached.  [any] */
    void add_played(std::uint64_t frames) noexcept;
    /** This process's session on the device, created if missing.  [any] */
    [[nodiscard]] std::shared_ptr<VirtualSession> process_session();
    /** The refusal code for `call` with `format`, or S_OK.  [any] */
    [[nodiscard]] HResult refusal_for(ExclusiveCall call, const WaveFormat& format) const;
    /** Gain the listener hears for `backend` (session only for WasapiShared).  [any] */
    [[nodiscard]] float output_gain(Backend backend, const VirtualSession* session) const noexcept;
    /** Lifts every fault.  [any] */
    void clear_faults();
};

/** Multiplies `samples` by `gain` unless it is exactly 1.  [any] */
void apply_gain(std::span<float> samples, float gain) noexcept;

// ---- Exclusive formats --------------------------------------------------------------------------

/** How an exclusive format's samples sit in the buffer.  */
enum class ExclusiveLayout : std::uint8_t { Float32, Int32, Packed24, Int16 };

/** The layout of `format` when the device lists a matching sample format, else none.  [any] */
[[nodiscard]] std::optional<ExclusiveLayout> exclusive_layout(const VirtualDeviceSpec& spec,
                                                              const WaveFormat& format);

/** Decodes samples of `layout` into floats; returns how many.  [any] */
std::size_t decode_exclusive(ExclusiveLayout layout, std::span<const std::byte> in,
                             std::span<float> out) noexcept;

// ---- Streams ------------------------------------------------------------------------------------

enum class Direction : std::uint8_t { Output, Input };

/** A callback stream on `device` (built stopped). The caller has checked `config`.  */
[[nodiscard]] std::unique_ptr<AudioStream> make_stream(
    std::shared_ptr<VirtualDevice> device, Backend backend, const StreamConfig& config,
    double speed, std::unique_ptr<OutputCallback> output, std::unique_ptr<InputCallback> input);

/** A fresh exclusive client of `device`.  */
[[nodiscard]] std::unique_ptr<ExclusiveClient> make_exclusive_client(
    std::shared_ptr<VirtualDevice> device, double speed);

}  // namespace tavrilen::audio::detail
