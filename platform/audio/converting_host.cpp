/*
 * Puts a rate and format conversion between a caller that works in 32-bit float and a device that
 * runs at another rate. A build call without a differing device_rate goes straight to the inner
 * host; otherwise the device's format is chosen, a converter made, the callback wrapped and the
 * returned stream wrapped too, so config() still shows the caller's rate. Output is pulled: the
 * device's frame count decides how many frames the callback must fill. Input is pushed: captured
 * frames go in and the callback gets the frames they complete.
 */
#include "platform/audio/converting_host.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "platform/audio/forwarding_host.h"
#include "platform/audio/rate_converter.h"
#include "platform/audio/sample_codec.h"

namespace tavrilen::audio {

namespace {

/** Largest block the converters take at once; longer device buffers go in parts.  */
constexpr std::uint32_t kMaxBlock = 8192;

bool offers(const ConfigRange& r, std::uint32_t rate) { return r.min_rate <= rate && rate <= r.max_rate; }


/** The device's best format at `rate` for `channels`, none when it has no usable one.  */
std::optional<SampleFormat> device_format(const std::vector<ConfigRange>& ranges, std::uint16_t channels,
                                          std::uint32_t rate)
{
    // A lower rank is the better format and a negative one is unusable. On equal ranks the first
    // range listed stays. Ranges with device_rate set are converted ones, not something the device
    // itself runs.
    std::optional<SampleFormat> best;
    for (const ConfigRange& r : ranges) {
        if (r.device_rate != 0 || r.channels != channels || !offers(r, rate) || usable_format_rank(r.format) < 0) continue;
        if (!best || usable_format_rank(r.format) < usable_format_rank(*best)) best = r.format;
    }
    return best;
}

/** Device seconds to nanoseconds of the monotonic clock, for a host whose devices run
    `clock_speed` times as fast as it.  */
struct DeviceTime {
    // At clock_speed 8 this is 1.25e8, so 0.01 device seconds become 1,250,000 ns of the steady
    // clock.
    double ns_per_second = 1e9;
    [[nodiscard]] std::int64_t ns(double seconds) const { return static_cast<std::int64_t>(seconds * ns_per_second); }
};

// The converter keeps its position between buffers, so the frames asked of the callback vary from
// block to block while the device gets exactly the count it asked for.
class ConvertingOutput final : public OutputCallback {
public:
    ConvertingOutput(std::unique_ptr<OutputCallback> inner, RateConverter converter, SampleFormat device_format,
                     std::uint32_t device_rate, DeviceTime time)
        : inner_(std::move(inner)), converter_(std::move(converter)), format_(device_format), device_rate_(device_rate),
          time_(time)
    {
        // Sized for the largest block, so fill_rt never has to grow it. A float device needs none,
        // as the converter writes straight into its buffer.
        if (format_ != SampleFormat::F32) scratch_.assign(std::size_t{kMaxBlock} * converter_.channels(), 0.0F);
    }

    void fill_rt(const OutputBuffer& buffer, const OutputTime& time) noexcept override
    {
        const auto started = std::chrono::steady_clock::now();
        const std::size_t ch = converter_.channels();
        const std::size_t bytes_per_frame = ch * sample_bytes(format_);
        std::uint32_t done = 0;
        while (done < buffer.frames) {
            // A buffer of 20,000 frames goes in blocks of 8192, 8192 and 3616.
            const std::uint32_t n = std::min(buffer.frames - done, kMaxBlock);
            // Can be zero for a very short block; the callback is then skipped, but process_rt
            // must still run to produce the n frames.
            const std::size_t in = converter_.input_for_output(n);
            if (in > 0) {
                const std::span<float> space = converter_.input_space(in);
                const OutputBuffer engine_block{std::as_writable_bytes(space), SampleFormat::F32,
                                                static_cast<std::uint16_t>(ch), static_cast<std::uint32_t>(in)};
                const std::int64_t lag = time_.ns(converter_.lag_input_frames() / converter_.input_rate());
                // Playing time of the blocks already written: 8192 frames at 48000 Hz are
                // 170,666,666 ns at normal clock speed. Without it each block of a long buffer
                // would claim the time of the first.
                const std::int64_t ahead = time_.ns(static_cast<double>(done) / device_rate_);
                inner_->fill_rt(engine_block, OutputTime{time.callback_ns, time.playback_ns + ahead + lag});
            }
            std::byte* dst = buffer.bytes.data() + std::size_t{done} * bytes_per_frame;
            if (format_ == SampleFormat::F32) {
                converter_.process_rt(in, reinterpret_cast<float*>(dst), n);
            } else {
                // The converter produces floats only, so another device format takes a second step
                // from scratch_.
                converter_.process_rt(in, scratch_.data(), n);
                encode_samples(format_, std::span<const float>(scratch_.data(), std::size_t{n} * ch),
                               std::span<std::byte>(dst, std::size_t{n} * bytes_per_frame));
            }
            done += n;
        }
        const auto busy = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
        // Frames and rate are both the device's, not the callback's, so frames divided by rate is
        // the time the work had to fit in.
        inner_->device_period_rt(static_cast<std::uint64_t>(busy.count()), buffer.frames,
                                 static_cast<std::uint32_t>(device_rate_));
    }

    void on_error(const StreamError& e) noexcept override { inner_->on_error(e); }
    void on_period_change(std::uint32_t frames) noexcept override { inner_->on_period_change(frames); }
    void on_latency(std::uint32_t frames) noexcept override { inner_->on_latency(frames); }

private:
    std::unique_ptr<OutputCallback> inner_;
    RateConverter converter_;
    SampleFormat format_;
    // A double, so that dividing a frame count by it keeps the fraction of a second.
    double device_rate_;
    DeviceTime time_;
    std::vector<float> scratch_;  // the device's frames before encoding (non-float devices)
};

// The mirror of ConvertingOutput: the device's frame count fixes the input, and output_for_input
// says how many frames that completes.
class ConvertingInput final : public InputCallback {
public:
    ConvertingInput(std::unique_ptr<InputCallback> inner, RateConverter converter, std::uint32_t device_rate,
                    DeviceTime time)
        : inner_(std::move(inner)), converter_(std::move(converter)), device_rate_(static_cast<double>(device_rate)),
          time_(time),
          out_(std::size_t{kMaxBlock} * converter_.channels(), 0.0F)
    {
    }

    void receive_rt(const InputBuffer& buffer, const InputTime& time) noexcept override
    {
        const std::size_t ch = converter_.channels();
        // Another channel count does not fit the converter's interleaved input, so the whole
        // buffer is dropped and the callback not called.
        if (buffer.channels != ch) return;
        const std::size_t bytes_per_frame = ch * sample_bytes(buffer.format);
        // Bounds the count by the bytes given: 1000 bytes of stereo I32, at 8 bytes a frame, give
        // 125 frames even if the buffer says 128.
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.frames, buffer.bytes.size() / bytes_per_frame));
        std::uint32_t done = 0;
        while (done < frames) {
            const std::uint32_t n = std::min(frames - done, kMaxBlock);
            const std::int64_t lag = time_.ns(converter_.lag_input_frames() / converter_.input_rate());
            const std::int64_t later = time_.ns(static_cast<double>(done) / device_rate_);
            decode_samples(buffer.format, buffer.bytes.subspan(std::size_t{done} * bytes_per_frame, n * bytes_per_frame),
                           converter_.input_space(n));
            // From 48000 to 44100, 480 frames in make 441 out on average. The cap keeps process_rt
            // inside out_, which holds kMaxBlock frames.
            const std::size_t made = std::min<std::size_t>(converter_.output_for_input(n), kMaxBlock);
            converter_.process_rt(n, out_.data(), made);
            // With made at zero the captured frames have still gone into the converter and count
            // toward a later block; only the call is left out.
            if (made > 0) {
                const InputBuffer block{std::as_bytes(std::span<const float>(out_.data(), made * ch)),
                                        SampleFormat::F32, static_cast<std::uint16_t>(ch),
                                        static_cast<std::uint32_t>(made)};
                // The delay is subtracted here but added on output: what leaves the converter was
                // captured earlier, while what enters it is heard later.
                inner_->receive_rt(block, InputTime{time.callback_ns, time.capture_ns + later - lag});
            }
            done += n;
        }
    }

    void on_error(const StreamError& e) noexcept override { inner_->on_error(e); }
    void on_period_change(std::uint32_t frames) noexcept override { inner_->on_period_change(frames); }
    void on_latency(std::uint32_t frames) noexcept override { inner_->on_latency(frames); }

private:
    std::unique_ptr<InputCallback> inner_;
    RateConverter converter_;
    double device_rate_;
    DeviceTime time_;
    std::vector<float> out_;  // the converted frames of one device block
};

/** A stream on the inner host whose callback converts; it says both rates.  */
class ConvertedStream final : public AudioStream {
public:
    ConvertedStream(std::unique_ptr<AudioStream> inner, std::uint32_t asked_rate)
        : inner_(std::move(inner)), asked_rate_(asked_rate)
    {
    }

    Result<void> play() override { return inner_->play(); }
    void stop() override { inner_->stop(); }
    [[nodiscard]] StreamConfig config() const override
    {
        // device_rate must take the inner sample_rate before that is overwritten. A 48000 Hz I16
        // stream asked for at 44100 reads sample_rate 44100, device_rate 48000, F32; the buffer
        // size stays in device frames.
        StreamConfig c = inner_->config();
        c.device_rate = c.sample_rate;
        c.sample_rate = asked_rate_;
        c.format = SampleFormat::F32;
        return c;
    }
    // Frames count at the device's rate: one second at 48000 adds 48000, not 44100.
    [[nodiscard]] StreamStats stats() const override { return inner_->stats(); }

private:
    std::unique_ptr<AudioStream> inner_;
    std::uint32_t asked_rate_;
};

class ConvertingHost final : public ForwardingHost {
public:
    using ForwardingHost::ForwardingHost;

    [[nodiscard]] Result<std::vector<ConfigRange>> supported_output_configs(Backend b,
                                                                          std::string_view id) const override
    {
        auto ranges = inner().supported_output_configs(b, id);
        if (!ranges) return ranges;
        return with_converted_ranges(std::move(*ranges));
    }
    [[nodiscard]] Result<std::vector<ConfigRange>> supported_input_configs(Backend b,
                                                                         std::string_view id) const override
    {
        auto ranges = inner().supported_input_configs(b, id);
        if (!ranges) return ranges;
        return with_converted_ranges(std::move(*ranges));
    }

    [[nodiscard]] Result<std::unique_ptr<AudioStream>> build_output_stream(
        Backend b, std::string_view id, const StreamConfig& config, std::unique_ptr<OutputCallback> callback) override
    {
        // Nothing to convert: the callback goes to the inner host unwrapped and in the asked
        // format, which here need not be F32.
        if (config.device_rate == 0 || config.device_rate == config.sample_rate) {
            return inner().build_output_stream(b, id, config, std::move(callback));
        }
        auto device = device_config(b, id, config, true);
        if (!device) return std::move(device).error();
        // From the caller's rate to the device's; build_input_stream passes the two the other way
        // round. The block limit must be the one fill_rt splits by.
        auto converter = RateConverter::create(config.sample_rate, config.device_rate, config.channels, kMaxBlock);
        if (!converter) return std::move(converter).error();
        auto stream = inner().build_output_stream(
            b, id, *device,
            std::make_unique<ConvertingOutput>(std::move(callback), std::move(*converter), device->format,
                                               config.device_rate, device_time()));
        if (!stream) return std::move(stream).error();
        return std::unique_ptr<AudioStream>(std::make_unique<ConvertedStream>(std::move(*stream), config.sample_rate));
    }

    [[nodiscard]] Result<std::unique_ptr<AudioStream>> build_input_stream(
        Backend b, std::string_view id, const StreamConfig& config, std::unique_ptr<InputCallback> callback) override
    {
        if (config.device_rate == 0 || config.device_rate == config.sample_rate) {
            return inner().build_input_stream(b, id, config, std::move(callback));
        }
        auto device = device_config(b, id, config, false);
        if (!device) return std::move(device).error();
        auto converter = RateConverter::create(config.device_rate, config.sample_rate, config.channels, kMaxBlock);
        if (!converter) return std::move(converter).error();
        auto stream = inner().build_input_stream(
            b, id, *device,
            std::make_unique<ConvertingInput>(std::move(callback), std::move(*converter), config.device_rate,
                                              device_time()));
        if (!stream) return std::move(stream).error();
        return std::unique_ptr<AudioStream>(std::make_unique<ConvertedStream>(std::move(*stream), config.sample_rate));
    }

private:
    [[nodiscard]] DeviceTime device_time() const
    {
        // Read once while the stream is built, so a later change of speed does not reach that
        // stream. A speed of zero or below falls back to real time instead of being divided by.
        const double speed = inner().clock_speed();
        return DeviceTime{speed > 0.0 ? 1e9 / speed : 1e9};
    }

    /** The configuration the device itself is built with for a converted `config`.  */
    Result<StreamConfig> device_config(Backend b, std::string_view id, const StreamConfig& config, bool output) const
    {
        if (!is_convertible_pair(config.sample_rate, config.device_rate) || config.format != SampleFormat::F32) {
            return Error{fmt::format("a camada de audio nao converte {} {} Hz para {} Hz", sample_format_name(config.format),
                                     config.sample_rate, config.device_rate)};
        }
        // Asks the inner host, so the list does not hold the converted ranges this host adds.
        auto ranges = output ? inner().supported_output_configs(b, id) : inner().supported_input_configs(b, id);
        if (!ranges) return std::move(ranges).error();
        const auto format = device_format(*ranges, config.channels, config.device_rate);
        if (!format) {
            return Error{fmt::format("o dispositivo nao oferece {} canais a {} Hz", config.channels, config.device_rate)};
        }
        // device_rate is left at its default, so the inner host sees a plain stream at the
        // device's rate. buffer_frames is not scaled: 256 at 48 kHz is about 235 frames for the
        // callback.
        return StreamConfig{config.channels, config.device_rate, config.buffer_frames, *format};
    }
};

}  // namespace

std::vector<ConfigRange> with_converted_ranges(std::vector<ConfigRange> ranges)
{
    // One unconverted range that includes kConvertedRate is enough, whatever its channel count or
    // format, to leave the whole list as it is.
    const bool native = std::any_of(ranges.begin(), ranges.end(), [](const ConfigRange& r) {
        return r.device_rate == 0 && offers(r, kConvertedRate);
    });
    if (native) return ranges;
    std::vector<ConfigRange> added;
    for (const ConfigRange& r : ranges) {
        if (r.device_rate != 0 || usable_format_rank(r.format) < 0) continue;
        const bool listed = std::any_of(added.begin(), added.end(),
                                        [&](const ConfigRange& a) { return a.channels == r.channels; });
        if (listed) continue;
        // The preferred rate among every range of this channel count, not only this one.
        for (const std::uint32_t rate : kConvertibleRates) {
            // The order of kConvertibleRates is the preference. With two channels at 88200 to
            // 96000 in one range and at 48000 in another, 48000 wins and the new range takes the
            // second one's buffer sizes.
            const auto at = std::find_if(ranges.begin(), ranges.end(), [&](const ConfigRange& o) {
                return o.device_rate == 0 && o.channels == r.channels && offers(o, rate) && usable_format_rank(o.format) >= 0;
            });
            if (at == ranges.end()) continue;
            added.push_back({r.channels, kConvertedRate, kConvertedRate, at->buffer_size, SampleFormat::F32, rate});
            break;
        }
    }
    // Inserted only after the loop, because growing ranges inside it would invalidate the
    // reference r and the iterators.
    ranges.insert(ranges.end(), added.begin(), added.end());
    return ranges;
}

std::shared_ptr<AudioHost> make_converting_host(std::shared_ptr<AudioHost> inner)
{
    return std::make_shared<ConvertingHost>(std::move(inner));
}

}  // namespace tavrilen::audio
