// Exclusive-mode output client: an endpoint taken whole by one program, driven by the
// program's own thread, which waits for the device's event and writes one buffer each time.
//
// The calls and their failure codes follow the Windows audio client that the engine was
// written against, so the engine's texts for each code stay the same on every host: a failure
// is an HRESULT value (AUDCLNT_E_*), S_OK is success. Life of a client:
//
//   activate -> is_format_supported* -> device_period -> initialize(period, format)
//   -> write_frames (pre-fill) -> start -> { wait_event, available_frames, write_frames }*
//   -> stop -> destroy
//
// A refused initialize leaves the client unusable except for buffer_size() after
// AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED, which gives the nearest aligned size; the caller then
// activates a fresh client.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/audio/audio_stream.h"

namespace tavrilen::audio {

/** A Windows HRESULT value; 0 is success, values with the top bit set are failures.  */
using HResult = std::uint32_t;

// The values are Windows' own, so that codes read the same in logs and messages everywhere.
inline constexpr HResult S_OK = 0x00000000;
inline constexpr HResult E_INVALIDARG = 0x80070057;
inline constexpr HResult E_NOTFOUND = 0x80070490;
inline constexpr HResult AUDCLNT_E_NOT_INITIALIZED = 0x88890001;
inline constexpr HResult AUDCLNT_E_ALREADY_INITIALIZED = 0x88890002;
inline constexpr HResult AUDCLNT_E_DEVICE_INVALIDATED = 0x88890004;
inline constexpr HResult AUDCLNT_E_NOT_STOPPED = 0x88890005;
inline constexpr HResult AUDCLNT_E_BUFFER_TOO_LARGE = 0x88890006;
inline constexpr HResult AUDCLNT_E_UNSUPPORTED_FORMAT = 0x88890008;
inline constexpr HResult AUDCLNT_E_DEVICE_IN_USE = 0x8889000A;
inline constexpr HResult AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED = 0x8889000E;
inline constexpr HResult AUDCLNT_E_ENDPOINT_CREATE_FAILED = 0x8889000F;
inline constexpr HResult AUDCLNT_E_BUFFER_SIZE_ERROR = 0x88890016;
inline constexpr HResult AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED = 0x88890019;
inline constexpr HResult AUDCLNT_E_INVALID_DEVICE_PERIOD = 0x88890020;

[[nodiscard]] constexpr bool succeeded(HResult hr) { return (hr & 0x80000000U) == 0; }

/** The Windows name of a code this layer uses ("AUDCLNT_E_DEVICE_IN_USE"), or an empty view
    for any other code.  [any] */
[[nodiscard]] std::string_view hresult_name(HResult hr);

/** A value with the HRESULT of the call that produced it; `value` is meaningful only when
    `hr` succeeded.  */
template <class T>
struct HrValue {
    HResult hr = S_OK;
    T value{};
    [[nodiscard]] bool ok() const { return succeeded(hr); }
};

enum class WaveSubformat : std::uint8_t { Pcm, IeeeFloat };

/** An exclusive-mode wave format (the fields of WAVEFORMATEXTENSIBLE that carry meaning).
    Samples are little-endian and interleaved; a 24-bit value in a 32-bit container sits in
    the upper three bytes.  */
struct WaveFormat {
    std::uint16_t channels = 2;
    std::uint32_t sample_rate = 44100;
    std::uint16_t container_bits = 32;  // bits per sample in the buffer: 16, 24 or 32
    std::uint16_t valid_bits = 32;
    WaveSubformat subformat = WaveSubformat::IeeeFloat;
    std::uint32_t channel_mask = 0;

    [[nodiscard]] std::uint32_t block_align() const { return channels * container_bits / 8U; }
    [[nodiscard]] std::uint32_t bytes_per_second() const { return sample_rate * block_align(); }
    friend bool operator==(const WaveFormat&, const WaveFormat&) = default;
};

/** The device's scheduling periods, in units of 100 ns.  */
struct DevicePeriod {
    std::int64_t default_hns = 0;
    std::int64_t minimum_hns = 0;
};

enum class WaitResult : std::uint8_t { Signalled, TimedOut };

/** One exclusive-mode client of one endpoint. All calls come from the one thread that drives
    the device (the engine's exclusive device thread), except stats(), which any thread may
    read.  */
class ExclusiveClient {
public:
    ExclusiveClient() = default;
    ExclusiveClient(const ExclusiveClient&) = delete;
    ExclusiveClient& operator=(const ExclusiveClient&) = delete;
    /** Stops the device if it runs and releases the endpoint.  [excl] */
    virtual ~ExclusiveClient() = default;

    /** Channel count of the endpoint's own device format, none when it cannot be read.  [excl] */
    [[nodiscard]] virtual std::optional<std::uint16_t> device_format_channels() const = 0;

    /** S_OK when the endpoint accepts `format` in exclusive mode, else the refusal code.  [excl] */
    [[nodiscard]] virtual HResult is_format_supported(const WaveFormat& format) = 0;

    /** The default and minimum periods.  [excl] */
    [[nodiscard]] virtual HrValue<DevicePeriod> device_period() = 0;

    /** Claims the endpoint in exclusive, event-driven mode with buffer duration and
        periodicity both `period_hns`; the buffer holds round(period x rate / 10^7) frames.  [excl] */
    [[nodiscard]] virtual HResult initialize(std::int64_t period_hns, const WaveFormat& format) = 0;

    /** Buffer length in frames: after initialize, or after a refusal with
        AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED (then the aligned length the device would take).  [excl] */
    [[nodiscard]] virtual HrValue<std::uint32_t> buffer_size() = 0;

    /** Frames the device has room for now (one whole buffer after each event).  [excl] */
    [[nodiscard]] virtual HrValue<std::uint32_t> available_frames() = 0;

    /** Queues `frames` frames taken from the front of `bytes` (frames x block align bytes);
        AUDCLNT_E_BUFFER_TOO_LARGE when they do not fit in the free room.  [excl] */
    [[nodiscard]] virtual HResult write_frames(std::span<const std::byte> bytes,
                                               std::uint32_t frames) = 0;

    /** Starts the device clock; the device then signals its event once per period.  [excl] */
    [[nodiscard]] virtual HResult start() = 0;

    /** Stops the device clock; returns after the device stopped.  [excl] */
    virtual HResult stop() = 0;

    /** Waits for the device's auto-reset event at most `timeout`.  [excl] */
    [[nodiscard]] virtual WaitResult wait_event(std::chrono::milliseconds timeout) = 0;

    /** Frames played, glitches counted by the device (a period that found no full buffer), and
        whether the device was lost.  [any] */
    [[nodiscard]] virtual StreamStats stats() const = 0;
};

}  // namespace tavrilen::audio
