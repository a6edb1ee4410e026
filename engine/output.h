// Output devices: opening one output for the engine and keeping it fed.
//
// start_engine has found the device (host_lookup.h) and negotiated a StreamPlan for it; it then
// calls open_with_shared_fallback for the second interface, when there is one, and for the main
// interface. Asio and WasapiShared devices play through the device layer's callback streams;
// WasapiExclusive devices through the engine's own thread "wasapi-excl-{}" (io_exclusive.h).
// An exclusive device that fails to open is tried once more in shared mode ("plano B").
//
// The render callback travels: start_engine -> the device's RendererSlot -> the device thread,
// which takes it out of the slot with a try-lock on its first block (and owns it from then on);
// it comes back to the opener only when the open fails, so that plan B can use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/host_lookup.h"
#include "engine/status.h"
#include "platform/audio/audio_format.h"
#include "platform/audio/audio_stream.h"
#include "platform/result.h"

namespace tavrilen::engine {

/** Fills one block of a device with interleaved 32-bit float samples.  */
class RenderCallback {
public:
    virtual ~RenderCallback() = default;
    /** Fills the whole block.  [rt] */
    virtual void render_rt(std::span<float> block) noexcept = 0;
    /** Fills the whole block of a device callback that the device dates at `callback_ns`
        (steady clock; audio_stream.h's OutputTime).  [rt] */
    virtual void render_timed_rt(std::span<float> block, std::int64_t callback_ns) noexcept
    {
        (void)callback_ns;
        render_rt(block);
    }

    /** The device's whole period, as audio::OutputCallback::device_period_rt says it.  [rt] */
    virtual void device_period_rt(std::uint64_t busy_ns, std::uint32_t frames, std::uint32_t rate) noexcept
    {
        (void)busy_ns;
        (void)frames;
        (void)rate;
    }
};

using RenderBox = std::unique_ptr<RenderCallback>;

namespace detail {
template <class F>
class LambdaRender final : public RenderCallback {
public:
    explicit LambdaRender(F f) : f_(std::move(f)) {}
    void render_rt(std::span<float> block) noexcept override { f_(block); }

private:
    F f_;
};
}  // namespace detail

/** A RenderCallback from a callable taking std::span<float>.  [any] */
template <class F>
[[nodiscard]] RenderBox make_render_callback(F f)
{
    return std::make_unique<detail::LambdaRender<F>>(std::move(f));
}

/** The shared half of a RendererSlot: the callback until the device thread takes it.  */
struct RendererSlotShared {
    std::mutex lock;
    RenderBox callback;  // guarded by lock
};

/** Held by a device callback: the shared slot, and the render callback once taken from it.  */
struct RendererSlot {
    std::shared_ptr<RendererSlotShared> shared;
    RenderBox taken;
};

/** A slot holding `render`.  [any] */
[[nodiscard]] RendererSlot make_renderer_slot(RenderBox render);

/** Calls the slot's callback: the one already taken, else the one in the shared slot when its
    lock is free (taking it for good); else fills the block with zeros. Never waits. With
    `callback_ns`, the callback is told when the device dates the block.  [rt] */
void render_or_silence(RendererSlot& slot, std::span<float> block,
                       std::optional<std::int64_t> callback_ns = std::nullopt) noexcept;

/** What the engine asks of one interface.  */
struct StreamRequest {
    std::uint32_t sample_rate = 44100;
    std::uint32_t buffer_ms = 30;
    bool multichannel = false;  // prefer the widest channel layout (main device, Multichannel)
};

/** The negotiated answer for one interface.  */
struct StreamPlan {
    OutputDevice device;
    std::string format;              // "F32"... or an exclusive label ("32 bits float"...)
    std::vector<std::string> notes;  // go into the OpenedDevice report
    std::uint16_t channels = 0;
    bool exclusive = false;
    std::uint8_t format_code = 0;  // exclusive: the format index; else the SampleFormat value
    std::uint32_t device_rate = 0;  // the device's own rate when the audio layer converts; else 0
};

/** Counters of one open device, shared with the engine status; all atomic.  */
struct DeviceCounters {
    std::atomic<std::uint64_t> frames{0};     // frames delivered to the device, at the engine's
                                              // rate (before a conversion to the device's)
    std::atomic<std::uint64_t> underruns{0};  // buffer underruns or overruns
    std::atomic<std::uint64_t> errors{0};     // other stream errors, device loss included
    std::atomic<bool> lost{false};            // the device is gone; never cleared
    std::atomic<std::uint32_t> buffer_frames{0};   // the period the device changed to (its own
                                                   // frames); 0: the one it was opened with
    std::atomic<std::uint64_t> latency_frames{0};  // frames of the engine's rate between a block
                                                   // and its sound, as the device reports them
                                                   // (its conversion included)
};

/** An open output device. Dropping (or close()) stops it: a callback stream is destroyed, an
    exclusive device's stop flag is set and its thread joined.  */
class OpenOutput {
public:
    OpenOutput(OpenedDevice report, std::shared_ptr<DeviceCounters> counters,
               std::unique_ptr<audio::AudioStream> stream);
    OpenOutput(OpenedDevice report, std::shared_ptr<DeviceCounters> counters,
               std::thread exclusive_thread, std::shared_ptr<std::atomic<bool>> stop);
    OpenOutput(OpenOutput&&) noexcept;
    OpenOutput& operator=(OpenOutput&&) noexcept;
    OpenOutput(const OpenOutput&) = delete;
    OpenOutput& operator=(const OpenOutput&) = delete;
    ~OpenOutput();

    /** Stops the device; idempotent.  [host] */
    void close();

    /** The report of the opening, with the period the device runs at now.  */
    [[nodiscard]] OpenedDevice report() const;
    [[nodiscard]] const std::shared_ptr<DeviceCounters>& counters() const { return counters_; }

private:
    OpenedDevice report_;
    std::shared_ptr<DeviceCounters> counters_;
    std::unique_ptr<audio::AudioStream> stream_;
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> stop_;
};

/** A configuration chosen among a device's ranges.  */
struct OutputConfig {
    std::optional<audio::BufferSizeRange> buffer_size;  // none: the driver picks the size
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    audio::SampleFormat format = audio::SampleFormat::F32;
    std::uint32_t device_rate = 0;  // the range's device_rate: the layer converts from sample_rate
};

/** Frames of `rate` that an open device holds back: its buffer (its own frames, or buffer_ms
    when the device does not tell) and what its rate conversion adds. The counters' latency
    starts at it, until the device reports its own.  [any] */
[[nodiscard]] std::uint64_t output_latency_frames(const OpenedDevice& device, double rate, std::uint32_t buffer_ms);

/** The best of the offered ranges for `rate`: formats I16, I24, I32, F32 only; channel score
    (with `multichannel` and 2+ channels 1000 - channels; else 2 channels 0, 0-1 channels 1000,
    3+ their count), then format rank F32 < I32 < I24 < I16, then the first offered. A range
    the audio layer converts (device_rate set) is chosen as any other; it is offered only for a
    device that has no range at `rate`. Fails with
    "nenhuma configuracao a {} Hz com formato suportado. O dispositivo oferece: {}" (ranges as
    "{}ch {} {}-{} Hz" joined by "; ", or "nada").  [any] */
[[nodiscard]] Result<OutputConfig> choose_from_ranges(const std::vector<audio::ConfigRange>& ranges,
                                                      std::uint32_t rate, bool multichannel);

/** choose_from_ranges over the output ranges the device layer reports for the entry.  [host] */
[[nodiscard]] Result<OutputConfig> choose_output_config(const OutputDevice& device,
                                                        std::uint32_t rate, bool multichannel);

/** The plan for one interface: the exclusive probe for WasapiExclusive entries
    (io_exclusive.h), otherwise the device layer's configuration choice.  [host] */
[[nodiscard]] Result<StreamPlan> negotiate_format(const OutputDevice& device,
                                                  const StreamRequest& request);

/** A failed open: the error, and the render callback given back (null when it is lost).  */
struct OpenFailure {
    Error error;
    RenderBox render;
};

/** Opens one device as its plan says and starts it.  [host] */
[[nodiscard]] std::variant<OpenOutput, OpenFailure> open_output_device(const OutputDevice& device,
                                                                       const StreamPlan& plan,
                                                                       const StreamRequest& request,
                                                                       RenderBox render);

/** An opened device and the notes of plan B (empty when the first open worked).  */
struct OpenedOutput {
    OpenOutput output;
    std::vector<std::string> notes;
};

/** open_output_device; when an exclusive open fails and the callback came back, the same device
    in shared mode, found in `devices` by its exact name ("plano B").  [host] */
[[nodiscard]] Result<OpenedOutput> open_with_shared_fallback(const std::vector<OutputDevice>& devices,
                                                             const OutputDevice& device,
                                                             const StreamPlan& plan,
                                                             const StreamRequest& request,
                                                             RenderBox render);

/** One sample to 16 bits with triangular dither of one step from the xorshift32 `state` (which
    carries over): NaN gives 0, the rest is clamped to [-1, 1].  [rt] */
[[nodiscard]] std::int16_t dither_to_i16(float x, std::uint32_t& state) noexcept;

/** x clamped to [-1, 1] times `scale` in double precision, rounded half away from zero and
    saturated to 32 bits; NaN gives 0.  [rt] */
[[nodiscard]] std::int32_t scale_to_i32(float x, double scale) noexcept;

/** Writes float samples into a device buffer of `format`: I16 with dither, I24 (in 32-bit
    words) and I32 rounded, F32 copied unchanged; any other format is left as it is.  [rt] */
void convert_output_block(std::span<const float> samples, audio::SampleFormat format,
                          std::span<std::byte> out, std::uint32_t& dither_state) noexcept;

/** The seed of a stream's dither state.  */
inline constexpr std::uint32_t kOutputDitherSeed = 0x12345678U;

}  // namespace tavrilen::engine
