/*
 * Chooses a configuration for an output device, opens it and keeps its buffers filled from a
 * render callback. negotiate_format produces a StreamPlan, and open_layer_device makes the same
 * choice again and refuses to open if the two differ. Once playing, the data callback renders into
 * a float scratch block and converts that to the device's sample format. The stream's callback and
 * the OpenOutput share one DeviceCounters, through which losses, period changes and latency leave
 * the device thread. Until a device thread takes the render callback it waits in a shared slot, so
 * a failed open can recover it for another attempt.
 */
#include "engine/output.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "platform/join_texts.h"
#include "engine/failure_log.h"
#include "engine/io_exclusive.h"
#include "engine/logging.h"
#include "platform/audio/rate_converter.h"
#include "platform/saturate.h"

namespace tavrilen::engine {

namespace {

using audio::SampleFormat;

// Allocated up front so that ordinary blocks need no allocation on the device thread; it holds
// 32,768 stereo frames, about 0.74 s at 44.1 kHz.
constexpr std::size_t kScratchSamples = 65536;

// Turns stream errors into counters and log lines. A lost device sets the flag and also counts as
// an error, while an underrun is counted without a log line.
void output_error_callback(DeviceCounters& counters, const std::string& device, const audio::StreamError& e) noexcept
{
    switch (e.kind) {
    case audio::StreamErrorKind::DeviceNotAvailable:
    case audio::StreamErrorKind::StreamInvalidated:
        counters.lost.store(true);
        counters.errors.fetch_add(1);
        log_device_failure(device, fmt::format("dispositivo perdido ({})", e.text));
        return;
    case audio::StreamErrorKind::BufferUnderrun:
        counters.underruns.fetch_add(1);
        return;
    case audio::StreamErrorKind::Other:
        break;
    }
    counters.errors.fetch_add(1);
    log_device_failure(device, fmt::format("erro de stream ({})", e.text));
}

/** The data callback state of one callback stream.  */
class OutputDataCallback final : public audio::OutputCallback {
public:
    // A device_rate of 0 means that no conversion takes place. Storing rate in its place makes the
    // ratio in on_latency 1 and avoids a division by zero.
    OutputDataCallback(std::shared_ptr<RendererSlotShared> slot,
                       std::shared_ptr<DeviceCounters> counters, std::string device,
                       std::uint16_t channels, SampleFormat format, double rate,
                       std::uint32_t device_rate, double conversion_frames)
        : scratch_(kScratchSamples, 0.0F),
          slot_{std::move(slot), nullptr},
          counters_(std::move(counters)),
          device_(std::move(device)),
          channels_(channels),
          format_(format),
          rate_(rate),
          device_rate_(device_rate != 0 ? device_rate : rate),
          conversion_frames_(conversion_frames)
    {
    }

    // Rendering comes before conversion because the render callback writes only 32-bit floats,
    // while the device's bytes may be in another format. The scratch block lies between the two.
    void fill_rt(const audio::OutputBuffer& buffer, const audio::OutputTime& time) noexcept override
    {
        const std::size_t count = buffer.sample_count();
        // Grows only for a device that asks for more than 65,536 samples at once.
        if (scratch_.size() < count) scratch_.resize(count, 0.0F);
        const std::span<float> block(scratch_.data(), count);
        render_or_silence(slot_, block, time.callback_ns);
        convert_output_block(block, format_, buffer.bytes, dither_);
        // The count covers all channels, so 1024 samples in stereo add 512 frames. Blocks of
        // silence count too, and the test keeps a channel count of 0 from dividing.
        if (channels_ > 0) counters_->frames.fetch_add(count / channels_, std::memory_order_relaxed);
    }

    void device_period_rt(std::uint64_t busy_ns, std::uint32_t frames, std::uint32_t rate) noexcept override
    {
        // Before the first block has taken the render callback there is nobody to tell, and the
        // period is dropped. No lock is needed because taken belongs to this object and not to the
        // shared half.
        if (slot_.taken) slot_.taken->device_period_rt(busy_ns, frames, rate);
    }

    void on_error(const audio::StreamError& e) noexcept override
    {
        output_error_callback(*counters_, device_, e);
    }

    void on_period_change(std::uint32_t frames) noexcept override
    {
        // OpenOutput::report reads this value and shows it in place of the period from the
        // opening.
        counters_->buffer_frames.store(frames, std::memory_order_relaxed);
        try {
            logger("engine::engine")->info("{}: o buffer passou a {} frames; o som continua", device_, frames);
        } catch (...) {  // a log line that cannot be written is no reason to stop the sound
        }
    }

    void on_latency(std::uint32_t frames) noexcept override
    {
        // Converts device frames to engine frames: 480 frames at 48000 Hz are 480 * 44100 / 48000
        // = 441 at 44100 Hz, plus the conversion's own delay. This replaces the estimate stored
        // when the device was opened.
        counters_->latency_frames.store(
            platform::saturate_round<std::uint64_t>(frames * rate_ / device_rate_ + conversion_frames_),
            std::memory_order_relaxed);
    }

private:
    std::vector<float> scratch_;
    RendererSlot slot_;
    std::shared_ptr<DeviceCounters> counters_;
    std::string device_;  // as failure lines name it
    std::uint16_t channels_;
    // Kept across blocks so that the noise continues instead of restarting. It has to start
    // nonzero, since a xorshift state of 0 stays 0.
    std::uint32_t dither_ = kOutputDitherSeed;
    SampleFormat format_;
    double rate_;               // the engine's
    double device_rate_;        // the device's own
    double conversion_frames_;  // what the rate conversion adds, in frames of rate_
};

// The lowest score wins. For multichannel, 8 channels score 992 and beat stereo at 998, with mono
// last at 1000. Otherwise stereo scores 0, 6 channels score 6 and mono again 1000.
int channel_score(std::uint16_t channels, bool multichannel)
{
    if (multichannel && channels >= 2) return 1000 - channels;
    if (channels == 2) return 0;
    if (channels <= 1) return 1000;
    return channels;
}

// Waits for the lock, which the device thread never does. The result is null if a device thread
// has already taken the callback, and OpenFailure then reports it as lost.
RenderBox take_back(const std::shared_ptr<RendererSlotShared>& slot)
{
    const std::lock_guard lock{slot->lock};
    return std::move(slot->callback);
}

/** open_output_device through the device layer (Asio and WasapiShared).  */
std::variant<OpenOutput, OpenFailure> open_layer_device(const OutputDevice& device,
                                                        const StreamPlan& plan,
                                                        const StreamRequest& request,
                                                        RenderBox render)
{
    // The render goes into the slot before the first step that can fail, so the failure exits
    // below can all recover it through take_back.
    RendererSlot slot = make_renderer_slot(std::move(render));
    const auto fail = [&](Error e) -> std::variant<OpenOutput, OpenFailure> {
        return OpenFailure{std::move(e), take_back(slot.shared)};
    };

    auto found = find_output_device(device);
    if (!found) return fail(std::move(found).error());
    auto host = audio::process_audio_host();
    if (!host) return fail(std::move(host).error());
    auto chosen = choose_output_config(device, request.sample_rate, request.multichannel);
    if (!chosen) return fail(std::move(chosen).error());
    // The render was prepared for the plan's channel count, so a device whose configuration has
    // changed since then must not be opened with it. An exclusive plan is refused as well, because
    // its format_code is an index and not a SampleFormat value.
    if (plan.exclusive || static_cast<std::uint8_t>(chosen->format) != plan.format_code ||
        chosen->channels != plan.channels || chosen->device_rate != plan.device_rate) {
        return fail(Error{fmt::format("a configuracao de {} mudou entre a negociacao e a abertura",
                                      device.name)});
    }

    // A converted device counts its buffer in frames of its own rate.
    const std::uint32_t device_rate = chosen->device_rate != 0 ? chosen->device_rate : request.sample_rate;
    std::optional<std::uint32_t> fixed;
    if (chosen->buffer_size) {
        // For 30 ms at 48000 Hz this gives 1440 frames, then limited to the device's range. The
        // product is formed in 64 bits so that it cannot overflow. Without a range, fixed stays
        // empty and the driver picks the size.
        const std::uint64_t wanted = std::uint64_t{device_rate} * request.buffer_ms / 1000;
        fixed = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
            wanted, chosen->buffer_size->min_frames, chosen->buffer_size->max_frames));
    }

    auto counters = std::make_shared<DeviceCounters>();
    // The delay comes in seconds; multiplied by the engine's rate it becomes engine frames, the
    // unit on_latency adds it in.
    const double conversion_frames =
        audio::rate_conversion_delay_s(request.sample_rate, chosen->device_rate) * request.sample_rate;
    // Each attempt gets a new callback object, but all share the slot and the counters. A refused
    // attempt whose callback never ran therefore leaves the render in place for the next one.
    const auto build = [&](std::optional<std::uint32_t> frames) {
        audio::StreamConfig config{chosen->channels, request.sample_rate, frames, chosen->format,
                                   chosen->device_rate};
        return (*host)->build_output_stream(
            device.backend, found->id, config,
            std::make_unique<OutputDataCallback>(slot.shared, counters,
                                                 device_text(device.name, device.backend),
                                                 chosen->channels, chosen->format, request.sample_rate,
                                                 chosen->device_rate, conversion_frames));
    };
    std::vector<std::string> notes = plan.notes;
    auto stream = build(fixed);
    std::optional<std::uint32_t> accepted = fixed;
    // A refused buffer size is not fatal: it becomes a note, and the driver's default is tried
    // once. If no size was requested, a second attempt would be identical, so there is none.
    if (!stream && fixed) {
        notes.push_back(fmt::format("buffer de {} frames recusado ({}); usando o padrao do driver",
                                    *fixed, stream.error().message()));
        // With no known size, the report leaves the buffer open and output_latency_frames falls
        // back to buffer_ms.
        accepted.reset();
        stream = build(std::nullopt);
    }
    if (!stream) return fail(std::move(stream).error());
    if (auto played = (*stream)->play(); !played) {
        stream->reset();  // the callback state goes first, then the slot gives the render back
        return fail(std::move(played).error());
    }

    // The conversion figures come from the running stream's configuration. A device rate is
    // reported only if the conversion adds delay; otherwise the field is 0.
    const audio::StreamConfig running = (*stream)->config();
    const double conversion = audio::rate_conversion_delay_s(running.sample_rate, running.device_rate);
    OpenedDevice report{device.backend,
                        device.name,
                        request.sample_rate,
                        chosen->channels,
                        std::string{audio::sample_format_name(chosen->format)},
                        accepted,
                        std::move(notes),
                        conversion > 0.0 ? running.device_rate : 0,
                        conversion * 1000.0};
    // Until the device reports its own latency (it may have already).
    std::uint64_t none = 0;
    // The stream is already playing, so on_latency may have run. The exchange succeeds only while
    // the value is still 0; a plain store could replace the device's own figure with this
    // estimate.
    counters->latency_frames.compare_exchange_strong(
        none, output_latency_frames(report, request.sample_rate, request.buffer_ms));
    return OpenOutput{std::move(report), std::move(counters), std::move(*stream)};
}

}  // namespace

// ---- Renderer slot --------------------------------------------------------------------------

RendererSlot make_renderer_slot(RenderBox render)
{
    auto shared = std::make_shared<RendererSlotShared>();
    shared->callback = std::move(render);
    return RendererSlot{std::move(shared), nullptr};
}

void render_or_silence(RendererSlot& slot, std::span<float> block, std::optional<std::int64_t> callback_ns) noexcept
{
    if (!slot.taken && slot.shared) {
        // The lock is only tried because the device thread must not wait for an opener that holds
        // it. A failed try costs one block of silence, and the next block tries again. Once taken
        // is set, this branch and its lock are skipped.
        std::unique_lock lock{slot.shared->lock, std::try_to_lock};
        if (lock.owns_lock() && slot.shared->callback) slot.taken = std::move(slot.shared->callback);
    }
    if (slot.taken) {
        if (callback_ns) {
            slot.taken->render_timed_rt(block, *callback_ns);
        } else {
            slot.taken->render_rt(block);
        }
    } else {
        std::fill(block.begin(), block.end(), 0.0F);
    }
}

// ---- OpenOutput -----------------------------------------------------------------------------

OpenOutput::OpenOutput(OpenedDevice report, std::shared_ptr<DeviceCounters> counters,
                       std::unique_ptr<audio::AudioStream> stream)
    : report_(std::move(report)), counters_(std::move(counters)), stream_(std::move(stream))
{
}

OpenOutput::OpenOutput(OpenedDevice report, std::shared_ptr<DeviceCounters> counters,
                       std::thread exclusive_thread, std::shared_ptr<std::atomic<bool>> stop)
    : report_(std::move(report)),
      counters_(std::move(counters)),
      thread_(std::move(exclusive_thread)),
      stop_(std::move(stop))
{
}

// The members' own moves leave the source with a null stream, a null stop flag and a thread that
// is not joinable, so its destructor stops nothing.
OpenOutput::OpenOutput(OpenOutput&&) noexcept = default;

OpenOutput& OpenOutput::operator=(OpenOutput&& other) noexcept
{
    if (this != &other) {
        // The old device must stop first: assigning over a joinable std::thread ends the process,
        // and replacing stop_ would lose the means to tell that thread to finish.
        close();
        report_ = std::move(other.report_);
        counters_ = std::move(other.counters_);
        stream_ = std::move(other.stream_);
        thread_ = std::move(other.thread_);
        stop_ = std::move(other.stop_);
    }
    return *this;
}

OpenOutput::~OpenOutput() { close(); }

OpenedDevice OpenOutput::report() const
{
    // Works on a copy, so report_ keeps the values from the opening. A stored period of 0 means
    // that the device has not announced a change.
    OpenedDevice r = report_;
    if (counters_) {
        if (const std::uint32_t frames = counters_->buffer_frames.load(std::memory_order_relaxed); frames != 0) {
            r.buffer_frames = frames;
        }
    }
    return r;
}

void OpenOutput::close()
{
    if (stream_) {
        stream_->stop();
        stream_.reset();
    }
    // The flag must be set before the join, which would otherwise wait for a thread that nobody
    // told to end. On a second call the stream is null and the thread not joinable, so at most the
    // flag is set again.
    if (stop_) stop_->store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

// ---- Configuration --------------------------------------------------------------------------


Result<OutputConfig> choose_from_ranges(const std::vector<audio::ConfigRange>& ranges,
                                        std::uint32_t rate, bool multichannel)
{
    // Gathered for the error message only, and so filled before the filter below: ranges that do
    // not fit are listed too.
    std::vector<std::string> offered;
    const audio::ConfigRange* best = nullptr;
    int best_score = 0;
    int best_rank = 0;
    for (const audio::ConfigRange& r : ranges) {
        if (r.device_rate == 0) {  // a converted range repeats one of the device's own
            offered.push_back(fmt::format("{}ch {} {}-{} Hz", r.channels,
                                          audio::sample_format_name(r.format), r.min_rate, r.max_rate));
        }
        const int rank = usable_format_rank(r.format);
        // A negative rank marks a format that cannot be written. Both ends of the rate range are
        // included.
        if (rate < r.min_rate || rate > r.max_rate || rank < 0) continue;
        const int score = channel_score(r.channels, multichannel);
        // Strict comparisons keep the earlier range on a full tie. Offered 2ch I16, 2ch F32 and
        // 6ch F32 without multichannel, the scores are 0, 0 and 6, and the format rank then
        // decides for 2ch F32.
        if (best == nullptr || score < best_score || (score == best_score && rank < best_rank)) {
            best = &r;
            best_score = score;
            best_rank = rank;
        }
    }
    if (best == nullptr) {
        return Error{fmt::format(
            "nenhuma configuracao a {} Hz com formato suportado. O dispositivo oferece: {}", rate,
            offered.empty() ? std::string{"nada"} : platform::join_texts(offered, "; "))};
    }
    if (rate < best->min_rate || rate > best->max_rate) {
        return Error{fmt::format("taxa {} Hz fora da faixa", rate)};
    }
    return OutputConfig{best->buffer_size, rate, best->channels, best->format, best->device_rate};
}

std::uint64_t output_latency_frames(const OpenedDevice& device, double rate, std::uint32_t buffer_ms)
{
    const double device_rate = device.device_rate != 0 ? device.device_rate : rate;
    // A buffer of 1440 frames at 48000 Hz is 1323 frames at 44100 Hz. If the device gives no size,
    // 30 ms at 44100 Hz also comes to 1323. A conversion_ms of 2 adds 88.2, and the sum of 1411.2
    // rounds to 1411.
    const double buffer = device.buffer_frames ? static_cast<double>(*device.buffer_frames) * rate / device_rate
                                               : std::trunc(rate * buffer_ms / 1000.0);
    return platform::saturate_round<std::uint64_t>(buffer + device.conversion_ms * rate / 1000.0);
}

Result<OutputConfig> choose_output_config(const OutputDevice& device, std::uint32_t rate,
                                          bool multichannel)
{
    auto host = audio::process_audio_host();
    if (!host) return std::move(host).error();
    auto ranges = (*host)->supported_output_configs(device.backend, device.id);
    if (!ranges) return std::move(ranges).error();
    return choose_from_ranges(*ranges, rate, multichannel);
}

Result<StreamPlan> negotiate_format(const OutputDevice& device, const StreamRequest& request)
{
    if (device.backend == Backend::WasapiExclusive) return probe_exclusive_format(device, request);
    // The lookup serves only to fail early when the device cannot be found; its result is not used
    // further.
    auto found = find_output_device(device);
    if (!found) return std::move(found).error();
    auto chosen = choose_output_config(device, request.sample_rate, request.multichannel);
    if (!chosen) return std::move(chosen).error();
    // open_layer_device later compares the exclusive flag, format code, channels and device rate
    // with a fresh choice, so those fields must describe this configuration exactly.
    return StreamPlan{device,
                      std::string{audio::sample_format_name(chosen->format)},
                      {},
                      chosen->channels,
                      false,
                      static_cast<std::uint8_t>(chosen->format),
                      chosen->device_rate};
}

// ---- Opening --------------------------------------------------------------------------------

std::variant<OpenOutput, OpenFailure> open_output_device(const OutputDevice& device,
                                                         const StreamPlan& plan,
                                                         const StreamRequest& request,
                                                         RenderBox render)
{
    // The meaning of plan.format_code depends on the backend, so the plan must have been
    // negotiated for this same device entry.
    if (device.backend == Backend::WasapiExclusive) {
        return open_exclusive_device(device, plan, request, std::move(render));
    }
    return open_layer_device(device, plan, request, std::move(render));
}

Result<OpenedOutput> open_with_shared_fallback(const std::vector<OutputDevice>& devices,
                                               const OutputDevice& device, const StreamPlan& plan,
                                               const StreamRequest& request, RenderBox render)
{
    auto first = open_output_device(device, plan, request, std::move(render));
    if (auto* opened = std::get_if<OpenOutput>(&first)) return OpenedOutput{std::move(*opened), {}};
    OpenFailure& failure = std::get<OpenFailure>(first);
    // The fallback needs both an exclusive device and a render to play. If a device thread had
    // already taken the render, the first error is returned as it is.
    if (device.backend != Backend::WasapiExclusive || !failure.render) {
        return std::move(failure.error);
    }

    std::vector<std::string> notes{fmt::format("{} falhou em {} ({}); tentando o modo compartilhado",
                                               backend_label(device.backend), device.name,
                                               failure.error.message())};
    const auto shared_entry =
        std::find_if(devices.begin(), devices.end(), [&](const OutputDevice& d) {
            return d.backend == Backend::WasapiShared && d.name == device.name;
        });
    if (shared_entry == devices.end()) {
        return Error{fmt::format("{} | nao ha dispositivo compartilhado de mesmo nome para o plano B",
                                 platform::join_texts(notes, " | "))};
    }
    // The exclusive plan cannot be reused, since its format code belongs to the exclusive path;
    // the shared entry is negotiated from the same request.
    auto shared_plan = negotiate_format(*shared_entry, request);
    if (!shared_plan) {
        return Error{fmt::format("{} | plano B: {}", platform::join_texts(notes, " | "),
                                 shared_plan.error().message())};
    }
    // The render writes interleaved frames of plan.channels samples. With a plan for 8 channels on
    // a stereo device, one frame would be played as four, so a different count ends the attempt.
    if (shared_plan->channels != plan.channels) {
        return Error{fmt::format(
            "{} | o modo compartilhado usa {} canais e o roteamento foi montado para {}",
            platform::join_texts(notes, " | "), shared_plan->channels, plan.channels)};
    }
    auto second = open_output_device(*shared_entry, *shared_plan, request, std::move(failure.render));
    // The notes already hold the reason for the exclusive failure, so the joined message tells why
    // both attempts failed.
    if (auto* f = std::get_if<OpenFailure>(&second)) {
        return Error{fmt::format("{} | plano B: {}", platform::join_texts(notes, " | "), f->error.message())};
    }
    notes.push_back(fmt::format(
        "{} tocando em modo compartilhado (mais latencia e sujeito ao mixer do sistema)",
        device.name));
    return OpenedOutput{std::move(std::get<OpenOutput>(second)), std::move(notes)};
}

// ---- Sample conversion ----------------------------------------------------------------------

std::int16_t dither_to_i16(float x, std::uint32_t& state) noexcept
{
    // NaN is replaced first because clamp would let it through.
    x = std::isnan(x) ? 0.0F : std::clamp(x, -1.0F, 1.0F);
    const auto draw = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    // The top 24 bits of a draw fit a float exactly. Each draw scales to [0, 1), and the
    // difference of two lies between -1 and 1 with values near 0 the most likely. Draws worth 0.75
    // and 0.25 add half a step of 1/32768; for x = 0 that scales to just under 0.5 and rounds to
    // 0.
    const std::uint32_t a = draw() >> 8;
    const std::uint32_t b = draw() >> 8;
    constexpr float k2m24 = 1.0F / 16777216.0F;
    constexpr float k2m15 = 1.0F / 32768.0F;
    const float y = x + (static_cast<float>(a) * k2m24 - static_cast<float>(b) * k2m24) * k2m15;
    if (std::isnan(y)) return 0;
    // Clamped again because the dither can push a full-scale sample past 1. With the factor 32767
    // both ends are symmetric, so -1 becomes -32767.
    const float scaled = std::round(std::clamp(y, -1.0F, 1.0F) * 32767.0F);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0F, 32767.0F));
}

std::int32_t scale_to_i32(float x, double scale) noexcept
{
    if (std::isnan(x)) return 0;
    // Double precision matters here: a float has 24 significant bits and would turn a scale of
    // 2147483647 into 2147483648, one above the largest 32-bit value.
    const double v = static_cast<double>(std::clamp(x, -1.0F, 1.0F)) * scale;
    return platform::saturate_round<std::int32_t>(v);
}

void convert_output_block(std::span<const float> samples, SampleFormat format,
                          std::span<std::byte> out, std::uint32_t& dither_state) noexcept
{
    // The first parameter only carries the output type. The count is limited by both spans, so a
    // short buffer is not overrun and bytes beyond the last sample stay untouched. memcpy is used
    // because a byte span promises no alignment for T.
    const auto write = [&]<class T>(T, auto convert) {
        const std::size_t n = std::min(samples.size(), out.size() / sizeof(T));
        for (std::size_t i = 0; i < n; ++i) {
            const T v = convert(samples[i]);
            std::memcpy(out.data() + i * sizeof(T), &v, sizeof(T));
        }
    };
    switch (format) {
    case SampleFormat::I16:
        write(std::int16_t{}, [&](float x) { return dither_to_i16(x, dither_state); });
        return;
    case SampleFormat::I24:
        // Full scale is 8388607, the largest 24-bit value, stored sign-extended in the low bits of
        // the 32-bit word.
        write(std::int32_t{}, [](float x) { return scale_to_i32(x, 8388607.0); });
        return;
    case SampleFormat::I32:
        write(std::int32_t{}, [](float x) { return scale_to_i32(x, 2147483647.0); });
        return;
    case SampleFormat::F32: {
        // Nothing is clamped in this format: samples beyond 1 and NaN reach the device as
        // rendered.
        const std::size_t n = std::min(samples.size(), out.size() / sizeof(float));
        std::memcpy(out.data(), samples.data(), n * sizeof(float));
        return;
    }
    default: return;
    }
}

}  // namespace tavrilen::engine
