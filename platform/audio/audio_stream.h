// Callback-driven streams of the device layer (the Asio and WasapiShared backends).
//
// A stream owns its callback object. The stream's own thread calls fill_rt / receive_rt once
// per device buffer, holding no lock of the layer, with a buffer allocated when the stream was
// built; so a callback that neither allocates nor locks keeps the whole path allocation-free.
// Problems are reported through on_error on the same thread, never while fill_rt runs. The
// callback object is destroyed with the stream, on the thread that destroys it.
//
// Times are nanoseconds of std::chrono::steady_clock (CLOCK_MONOTONIC).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "platform/audio/audio_format.h"
#include "platform/result.h"

namespace tavrilen::audio {

/** A device buffer of `frames` interleaved frames in the stream's sample format.  */
template <class Byte>
struct BasicAudioBuffer {
    std::span<Byte> bytes;
    SampleFormat format = SampleFormat::F32;
    std::uint16_t channels = 0;
    std::uint32_t frames = 0;

    [[nodiscard]] std::size_t sample_count() const { return std::size_t{frames} * channels; }

    /** The samples typed as T, which must have the format's sample size: float for F32,
        std::int16_t for I16, std::int32_t for I24 and I32, and so on.  */
    template <class T>
    [[nodiscard]] std::span<T> samples() const
    {
        assert(sizeof(T) == sample_bytes(format));
        return {reinterpret_cast<T*>(bytes.data()), sample_count()};
    }
};

using OutputBuffer = BasicAudioBuffer<std::byte>;
using InputBuffer = BasicAudioBuffer<const std::byte>;

struct OutputTime {
    std::int64_t callback_ns = 0;  // when the callback was called (or the device's cycle began,
                                   // for a device that dates its cycles)
    std::int64_t playback_ns = 0;  // when the first frame of the buffer will be heard
};

struct InputTime {
    std::int64_t callback_ns = 0;  // when the callback was called
    std::int64_t capture_ns = 0;   // when the first frame of the buffer was captured
};

enum class StreamErrorKind : std::uint8_t {
    DeviceNotAvailable,  // the device is gone (unplugged, driver stopped)
    StreamInvalidated,   // the stream's configuration is no longer valid
    BufferUnderrun,      // a glitch: the device ran out of data (input: overran)
    Other,
};

struct StreamError {
    StreamErrorKind kind = StreamErrorKind::Other;
    std::string_view text;  // valid during the call only
};

class OutputCallback {
public:
    virtual ~OutputCallback() = default;
    /** Fills the whole buffer.  [rt] */
    virtual void fill_rt(const OutputBuffer& buffer, const OutputTime& time) noexcept = 0;
    /** Called by a stream that converts the callback's frames to the device's rate, after the
        device's buffer is written: the device's period of `frames` frames at `rate` Hz took
        `busy_ns` in all, the conversion included (fill_rt may have run more than once in it).
        [rt] */
    virtual void device_period_rt(std::uint64_t busy_ns, std::uint32_t frames, std::uint32_t rate) noexcept
    {
        (void)busy_ns;
        (void)frames;
        (void)rate;
    }
    /** A stream problem; after DeviceNotAvailable or StreamInvalidated nothing more is called.
        [stream thread] */
    virtual void on_error(const StreamError& error) noexcept = 0;
    /** The device's period is now `frames` of its own rate; the stream goes on, and later
        buffers may hold any number of frames up to the stream's capacity.  [stream thread] */
    virtual void on_period_change(std::uint32_t frames) noexcept { (void)frames; }
    /** The device now reports `frames` of its own rate between the start of a buffer and its
        sound (output) or its capture (input); a device that never says so has one period.
        [stream thread] */
    virtual void on_latency(std::uint32_t frames) noexcept { (void)frames; }
};

class InputCallback {
public:
    virtual ~InputCallback() = default;
    /** Takes one captured buffer.  [rt] */
    virtual void receive_rt(const InputBuffer& buffer, const InputTime& time) noexcept = 0;
    /** As OutputCallback::on_error.  [stream thread] */
    virtual void on_error(const StreamError& error) noexcept = 0;
    /** As OutputCallback::on_period_change.  [stream thread] */
    virtual void on_period_change(std::uint32_t frames) noexcept { (void)frames; }
    /** As OutputCallback::on_latency.  [stream thread] */
    virtual void on_latency(std::uint32_t frames) noexcept { (void)frames; }
};

/** Counters of one stream or client.  */
struct StreamStats {
    std::uint64_t frames = 0;     // frames delivered to (or taken from) the device
    std::uint64_t underruns = 0;  // glitches the device counted
    bool lost = false;            // the device went away under the stream
};

/** A built stream. Built stopped; play() starts it; stop() or destruction stops it and joins
    its thread (after the callback in progress, if any, returns).  */
class AudioStream {
public:
    AudioStream() = default;
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;
    virtual ~AudioStream() = default;

    /** Starts the device clock and the callbacks.  [any] */
    [[nodiscard]] virtual Result<void> play() = 0;
    /** Stops and joins the stream thread; idempotent. From the callback itself it only asks
        the thread to end.  [any] */
    virtual void stop() = 0;
    /** The configuration the stream runs with, its buffer size filled in (the current one,
        after a period change).  [any] */
    [[nodiscard]] virtual StreamConfig config() const = 0;
    [[nodiscard]] virtual StreamStats stats() const = 0;
};

namespace detail {

template <class Fill, class OnError>
class LambdaOutputCallback final : public OutputCallback {
public:
    LambdaOutputCallback(Fill fill, OnError on_error)
        : fill_(std::move(fill)), on_error_(std::move(on_error)) {}
    void fill_rt(const OutputBuffer& b, const OutputTime& t) noexcept override { fill_(b, t); }
    void on_error(const StreamError& e) noexcept override { on_error_(e); }

private:
    Fill fill_;
    OnError on_error_;
};

template <class Receive, class OnError>
class LambdaInputCallback final : public InputCallback {
public:
    LambdaInputCallback(Receive receive, OnError on_error)
        : receive_(std::move(receive)), on_error_(std::move(on_error)) {}
    void receive_rt(const InputBuffer& b, const InputTime& t) noexcept override { receive_(b, t); }
    void on_error(const StreamError& e) noexcept override { on_error_(e); }

private:
    Receive receive_;
    OnError on_error_;
};

}  // namespace detail

/** An OutputCallback from two callables (move-only ones included):
    fill(const OutputBuffer&, const OutputTime&) and on_error(const StreamError&).  [any] */
template <class Fill, class OnError>
[[nodiscard]] std::unique_ptr<OutputCallback> make_output_callback(Fill fill, OnError on_error)
{
    return std::make_unique<detail::LambdaOutputCallback<Fill, OnError>>(std::move(fill),
                                                                         std::move(on_error));
}

/** An InputCallback from receive(const InputBuffer&, const InputTime&) and on_error.  [any] */
template <class Receive, class OnError>
[[nodiscard]] std::unique_ptr<InputCallback> make_input_callback(Receive receive,
                                                                 OnError on_error)
{
    return std::make_unique<detail::LambdaInputCallback<Receive, OnError>>(std::move(receive),
                                                                           std::move(on_error));
}

}  // namespace tavrilen::audio
