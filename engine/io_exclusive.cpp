/*
 * Opens an audio endpoint in exclusive mode and feeds it from a thread of its own. Probing settles
 * a channel count and format in a plan; opening hands that plan, the render callback and a
 * one-shot sender to an ExclusiveDevice, whose run() sets up a client, pre-fills it, starts it,
 * reports and then loops. Once the report is in, opener and thread share the stop flag and the
 * counters. The callback stays with the thread unless a failure report carries it back. Periods
 * are in units of 100 ns, so much of the arithmetic converts between those and frames.
 */
#include "engine/io_exclusive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/join_texts.h"
#include "engine/failure_log.h"
#include "platform/channel.h"
#include "platform/saturate.h"
#include "platform/thread_name.h"

namespace tavrilen::engine {

namespace {

using audio::ExclusiveClient;
using audio::HResult;

constexpr auto kEventWait = std::chrono::milliseconds(1000);
constexpr int kSilentWaitsBeforeLoss = 4;  // the fifth silent wait in a row ends the thread

/** The exclusive thread's first report.  */
struct ExclusiveReport {
    // Empty means the opening failed: failure then holds the text and render carries the callback
    // back. On success render is null, because the thread goes on using the callback.
    std::optional<OpenedDevice> opened;
    std::string failure;
    RenderBox render;
};

using ReportSender = platform::OneshotSender<ExclusiveReport>;

/** Asks the scheduler for a higher priority; refused without privileges, which is fine.  */
void raise_thread_priority() noexcept
{
    // On Linux, PRIO_PROCESS with a thread id changes the nice value of that one thread, so the
    // engine's other threads keep theirs.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, -11);
}

/** The device thread: set-up, first report, then one buffer per device event.  */
class ExclusiveDevice {
public:
    ExclusiveDevice(OutputDevice device, StreamPlan plan, StreamRequest request, RenderBox render,
                    std::shared_ptr<std::atomic<bool>> stop,
                    std::shared_ptr<DeviceCounters> counters, ReportSender sender)
        : device_(std::move(device)),
          plan_(std::move(plan)),
          request_(request),
          render_(std::move(render)),
          stop_(std::move(stop)),
          counters_(std::move(counters)),
          sender_(std::move(sender))
    {
    }

    // The order matters: the buffer is filled before start(), so the device has audio from its
    // first period, and success is reported after start(), so the opener never receives an
    // OpenedDevice that failed to start. A set-up failure is only reported, while a failure from
    // prefill on also goes through the counters and the log.
    void run()
    {
        platform::set_current_thread_name("wasapi-excl-" + device_.name);
        raise_thread_priority();
        std::optional<OpenedDevice> report;
        if (auto set_up = set_up_client(report); !set_up) return report_failure(set_up.error());
        if (auto prefilled = prefill(); !prefilled) return fail_running(prefilled.error());
        // An opener that gave up meanwhile must not find the device taken later.
        if (stop_->load(std::memory_order_acquire)) return;
        if (const HResult hr = client_->start(); hr != audio::S_OK) {
            return fail_running(Error{hresult_failure(hr)});
        }
        if (!std::move(sender_).send(ExclusiveReport{std::move(report), {}, nullptr})) {
            // The opener gave up waiting; its stop flag is set.
            client_->stop();
            return;
        }
        if (auto ran = loop(); !ran) fail_running(ran.error());
    }

private:
    /** Steps before the event: a failure here goes back to the opener with the render.  */
    Result<void> set_up_client(std::optional<OpenedDevice>& report)
    {
        // A plan made for another backend has no meaningful format_code here, so it is refused
        // before the audio host is touched.
        if (!plan_.exclusive) return Error{"negociacao de outro backend"};
        auto host = audio::process_audio_host();
        if (!host) return std::move(host).error();
        host_ = std::move(*host);
        // This client only answers questions. It asks about the format again because the endpoint
        // may have changed since the plan was made, and it is dropped before initialize()
        // activates a client of its own.
        auto probe = host_->activate_exclusive(device_.id);
        if (!probe.ok()) return Error{hresult_text(probe.hr)};
        format_ = exclusive_wave_format(plan_.channels, request_.sample_rate, plan_.format_code);
        if (probe.value->is_format_supported(format_) != audio::S_OK) {
            return Error{"a interface deixou de aceitar o formato negociado"};
        }
        const auto period = probe.value->device_period();
        if (!period.ok()) return Error{hresult_text(period.hr)};
        probe.value.reset();

        // One millisecond is 10,000 units of 100 ns: a 30 ms buffer gives 300,000. Taking the
        // larger of this and the device minimum also meets what aligned_exclusive_period needs to
        // reach the minimum with a single step up.
        const std::int64_t p0 = std::max<std::int64_t>(
            period.value.minimum_hns, std::int64_t{request_.buffer_ms} * 10'000);
        const std::int64_t requested = aligned_exclusive_period(
            p0, period.value.minimum_hns, format_.block_align(), request_.sample_rate);

        std::vector<std::string> notes = plan_.notes;
        // Attempts: "pedido" (the aligned period), then "padrao do dispositivo".
        std::string first_failure;
        // If both attempts fail, the second one's text is the error returned. The first one's text
        // reaches the user only as a note, when the default period worked.
        if (auto text = initialize(requested)) {
            first_failure = std::move(*text);
            if (auto second = initialize(period.value.default_hns)) return Error{*second};
        }
        if (!first_failure.empty()) {
            notes.push_back(
                fmt::format("buffer pedido recusado ({}); usando o periodo padrao", first_failure));
        }
        const auto length = client_->buffer_size();
        if (!length.ok()) return Error{hresult_failure(length.hr)};
        notes.push_back(fmt::format("periodo padrao {:.1f} ms, minimo {:.1f} ms",
                                    static_cast<double>(period.value.default_hns) / 10'000.0,
                                    static_cast<double>(period.value.minimum_hns) / 10'000.0));
        // Filled in last, so any earlier return leaves the report empty. The buffer length is the
        // one the client gives, which can differ from the requested one.
        report = OpenedDevice{Backend::WasapiExclusive, device_.name,  request_.sample_rate,
                              plan_.channels,           plan_.format, length.value,
                              std::move(notes)};
        return ok();
    }

    /** One attempt on a fresh client; its failure text, or none when client_ is initialized.  */
    std::optional<std::string> initialize(std::int64_t period)
    {
        auto client = host_->activate_exclusive(device_.id);
        if (!client.ok()) return hresult_failure(client.hr);
        HResult hr = client.value->initialize(period, format_);
        // The refused client still tells the aligned buffer length in frames. The period is
        // recomputed from that length and tried once on a new client; a second refusal is returned
        // as this attempt's failure.
        if (hr == audio::AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED) {
            const auto b = client.value->buffer_size();
            auto retry = host_->activate_exclusive(device_.id);
            if (!retry.ok()) return hresult_failure(retry.hr);
            // Frames to 100 ns units, rounded to nearest by the added half: 2,000 frames at 44,100
            // Hz are 453,514.7 units, so 453,515 is requested.
            const double hns = static_cast<double>(b.value) * (1e7 / request_.sample_rate) + 0.5;
            client.value.reset();  // the refused client holds nothing; drop it before the retry
            hr = retry.value->initialize(platform::saturate_cast<std::int64_t>(hns), format_);
            client = std::move(retry);
        }
        if (hr != audio::S_OK) return hresult_failure(hr);
        // Stored only after a successful initialize, so client_ is either null or ready for use.
        client_ = std::move(client.value);
        return std::nullopt;
    }

    /** From the event on: buffers and the pre-fill of one whole buffer.  */
    Result<void> prefill()
    {
        const auto length = client_->buffer_size();
        if (!length.ok()) return Error{hresult_failure(length.hr)};
        // Both buffers are sized here for the largest block, before the device starts. Later
        // blocks only take spans of them, so the loop does not resize them.
        buffer_frames_ = length.value;
        floats_.assign(std::size_t{buffer_frames_} * format_.channels, 0.0F);
        bytes_.assign(std::size_t{buffer_frames_} * format_.block_align(), std::byte{0});
        dither_ = kExclusiveDitherSeed;
        const auto room = client_->available_frames();
        if (!room.ok()) return Error{hresult_failure(room.hr)};
        // Goes through the same path as the loop, so the pre-filled frames come from the render
        // callback and are already counted in counters_->frames.
        return render_exclusive_block(room.value);
    }

    Result<void> loop()
    {
        int silent = 0;
        for (;;) {
            // Checked once per pass, so a stop request waits for the current block or for one
            // event wait at most. This exit stops the client itself; the error exits leave that to
            // fail_running.
            if (stop_->load(std::memory_order_acquire)) {
                client_->stop();
                return ok();
            }
            if (client_->wait_event(kEventWait) == audio::WaitResult::Signalled) {
                const auto room = client_->available_frames();
                if (!room.ok()) return Error{hresult_failure(room.hr)};
                // An event with no room writes nothing, yet it still proves the device alive and
                // clears the silent count.
                if (room.value > 0) {
                    if (auto r = render_exclusive_block(room.value); !r) return r;
                }
                silent = 0;
                continue;
            }
            // Any result other than Signalled counts as an underrun and a silent wait. Waits one
            // to four raise silent from 0 to 4; the fifth finds it at 4 and ends the loop, after
            // about 5 s.
            counters_->underruns.fetch_add(1, std::memory_order_relaxed);
            if (silent >= kSilentWaitsBeforeLoss) {
                return Error{"o dispositivo parou de pedir dados (5 s sem evento)"};
            }
            ++silent;
        }
    }

    Result<void> render_exclusive_block(std::uint32_t wanted)
    {
        // The clamp keeps both spans inside the buffers sized by prefill, even if the client
        // reports more room than its buffer length.
        const std::uint32_t n = std::min(wanted, buffer_frames_);
        const std::size_t samples = std::size_t{n} * format_.channels;
        const std::span<float> block(floats_.data(), samples);
        render_->render_rt(block);
        const std::span<std::byte> out(bytes_.data(), std::size_t{n} * format_.block_align());
        // Sixteen bits must be handled here: pack_exclusive_samples has no layout for that index
        // and would leave the bytes of the previous block in place.
        if (plan_.format_code == kExclusiveInt16) {
            for (std::size_t i = 0; i < samples; ++i) {
                const std::int16_t v = dither_to_i16(block[i], dither_);
                std::memcpy(out.data() + i * 2, &v, 2);
            }
        } else {
            pack_exclusive_samples(plan_.format_code, block, out);
        }
        if (const HResult hr = client_->write_frames(out, n); hr != audio::S_OK) {
            return Error{hresult_failure(hr)};
        }
        // Only frames the client accepted are counted, so a failed write does not advance the
        // total.
        counters_->frames.fetch_add(n, std::memory_order_relaxed);
        return ok();
    }

    void report_failure(const Error& e)
    {
        // Moving render_ out leaves this object without a callback, so this must be the last step
        // of the thread's work.
        client_.reset();  // the endpoint is free again before plan B opens it shared
        (void)std::move(sender_).send(ExclusiveReport{std::nullopt, e.message(), std::move(render_)});
    }

    void fail_running(const Error& e)
    {
        // The error is counted before lost is set, so a reader that sees lost also sees the error
        // in the count.
        counters_->errors.fetch_add(1);
        counters_->lost.store(true);
        log_device_failure(device_text(device_.name, device_.backend), e.message());
        if (client_) client_->stop();
        report_failure(e);
    }

    const OutputDevice device_;
    const StreamPlan plan_;
    const StreamRequest request_;
    // Held by this thread alone while it plays; moved into the report on failure.
    RenderBox render_;
    const std::shared_ptr<std::atomic<bool>> stop_;
    const std::shared_ptr<DeviceCounters> counters_;
    ReportSender sender_;

    // Declared before client_, so the client is destroyed first when this object goes away.
    std::shared_ptr<audio::AudioHost> host_;
    std::unique_ptr<ExclusiveClient> client_;
    audio::WaveFormat format_;
    std::uint32_t buffer_frames_ = 0;
    std::vector<float> floats_;
    std::vector<std::byte> bytes_;
    std::uint32_t dither_ = kExclusiveDitherSeed;
};

}  // namespace

audio::WaveFormat exclusive_wave_format(std::uint16_t channels, std::uint32_t rate,
                                        std::uint8_t index)
{
    // An index past the table is clamped to the last entry, 16 bits, instead of reading outside
    // it.
    const ExclusiveFormat& f = kExclusiveFormats[std::min<std::size_t>(index, 4)];
    audio::WaveFormat w;
    w.channels = channels;
    w.sample_rate = rate;
    w.container_bits = f.container_bits;
    w.valid_bits = f.valid_bits;
    w.subformat = f.subformat;
    // Two channels give 0b11 and eight give 0xFF. The limit also keeps the shift well below the 32
    // bits of the type.
    w.channel_mask = channels < 19 ? (std::uint32_t{1} << channels) - 1U : 0U;
    return w;
}

std::string hresult_text(HResult hr)
{
    switch (hr) {
    case audio::AUDCLNT_E_DEVICE_INVALIDATED: return "falha ao criar o endpoint";
    case audio::AUDCLNT_E_UNSUPPORTED_FORMAT: return "formato nao suportado pelo dispositivo";
    case audio::AUDCLNT_E_DEVICE_IN_USE:
        return "dispositivo em uso por outro programa (feche o Reaper e outros programas de audio, ou "
               "libere a placa no JACK ou no PipeWire)";
    case audio::AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED:
        return "modo exclusivo nao permitido (seu usuario precisa estar no grupo 'audio' para abrir "
               "a placa direto)";
    case audio::AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED: return "buffer nao alinhado";
    case audio::E_NOTFOUND: return "elemento nao encontrado";
    case audio::E_INVALIDARG: return "parametro incorreto";
    default: break;
    }
    // Codes without a text above show their symbolic name, such as AUDCLNT_E_BUFFER_SIZE_ERROR, or
    // the bare hexadecimal value when they have no name.
    const std::string_view name = audio::hresult_name(hr);
    return name.empty() ? fmt::format("erro do sistema de audio 0x{:08x}", hr) : std::string{name};
}

std::string hresult_failure(HResult hr)
{
    return fmt::format("HRESULT 0x{:08x}: {}", hr, hresult_text(hr));
}

std::int64_t aligned_exclusive_period(std::int64_t p0_hns, std::int64_t minimum_hns,
                                      std::uint32_t block_align, std::uint32_t rate)
{
    // Either zero would lead to a division by zero below.
    if (block_align == 0 || rate == 0) return p0_hns;
    // Frames per alignment unit. Stereo packed 24-bit has 6-byte frames: lcm(6, 128) is 384 bytes,
    // so a unit is 64 frames.
    const std::uint64_t unit = std::lcm<std::uint64_t>(block_align, 128) / block_align;
    const double r = static_cast<double>(rate);
    const auto min_frames =
        platform::saturate_cast<std::uint64_t>(std::ceil(static_cast<double>(minimum_hns) * r / 1e7));
    // The integer division rounds down to whole units. With 64-frame units, 30 ms at 44,100 Hz is
    // 1,323 frames, which become 20 units or 1,280 frames, and 290,249 is returned.
    std::uint64_t f =
        platform::saturate_round<std::uint64_t>(static_cast<double>(p0_hns) * r / 1e7) / unit;
    // One step is enough as long as p0 is not below the minimum: rounding down loses less than a
    // unit. set_up_client ensures this with its max.
    if (f * unit < min_frames) ++f;
    return platform::saturate_cast<std::int64_t>(static_cast<double>(f * unit) * (1e7 / r) + 0.5);
}

Result<StreamPlan> probe_exclusive_format(const OutputDevice& device, const StreamRequest& request)
{
    auto host = audio::process_audio_host();
    if (!host) return std::move(host).error();
    auto client = (*host)->activate_exclusive(device.id);
    if (!client.ok()) return Error{hresult_text(client.hr)};

    std::vector<std::uint16_t> counts{2};
    // The endpoint's own count is added only when it is known, not zero and not already in the
    // list, so no combination is tried twice.
    if (const auto own = client.value->device_format_channels(); own && *own != 0 && *own != 2) {
        counts.push_back(*own);
    }
    // Widest first when multichannel is wanted; otherwise stereo stays in front. All five formats
    // are tried for one count before the next count gets a turn.
    if (request.multichannel) std::sort(counts.begin(), counts.end(), std::greater<>());

    std::vector<std::string> tried;
    for (const std::uint16_t ch : counts) {
        for (std::uint8_t i = 0; i < kExclusiveFormats.size(); ++i) {
            const audio::WaveFormat format = exclusive_wave_format(ch, request.sample_rate, i);
            // Anything but S_OK is a refusal, and each one is kept for the note or for the final
            // error.
            if (client.value->is_format_supported(format) != audio::S_OK) {
                tried.push_back(fmt::format("{}ch {}", ch, kExclusiveFormats[i].label));
                continue;
            }
            StreamPlan plan{device, std::string{kExclusiveFormats[i].label}, {}, ch, true, i};
            if (!tried.empty()) {
                plan.notes.push_back(
                    fmt::format("formatos recusados antes deste: {}", platform::join_texts(tried, ", ")));
            }
            if (i == kExclusiveInt16) {
                plan.notes.emplace_back(
                    "a interface so aceita 16 bits em modo exclusivo: conversao com dither");
            }
            return plan;
        }
    }
    return Error{fmt::format(
        "o dispositivo nao aceita nenhum formato a {} Hz em modo exclusivo (testados: {})",
        request.sample_rate, platform::join_texts(tried, ", "))};
}

std::variant<OpenOutput, OpenFailure> open_exclusive_device(const OutputDevice& device,
                                                            const StreamPlan& plan,
                                                            const StreamRequest& request,
                                                            RenderBox render,
                                                            std::chrono::milliseconds timeout)
{
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto counters = std::make_shared<DeviceCounters>();
    auto [sender, receiver] = platform::oneshot<ExclusiveReport>();
    std::thread thread;
    try {
        thread = std::thread(
            [dev = std::make_shared<ExclusiveDevice>(device, plan, request, std::move(render), stop,
                                                     counters, std::move(sender))] { dev->run(); });
    } catch (const std::system_error& e) {
        // The callback had already been moved into the thread's object, so there is none to give
        // back.
        return OpenFailure{Error{fmt::format("nao consegui criar a thread: {}", e.what())}, nullptr};
    }

    auto got = receiver.recv_for(timeout);
    if (!got.has_value()) {
        // The thread may still be inside a device call and holds the callback, so it is detached
        // rather than joined and render comes back null. Its shared pointers keep the flag and
        // counters alive after this function returns.
        stop->store(true, std::memory_order_release);
        thread.detach();
        return OpenFailure{Error{"tempo esgotado (15 s) ao abrir o dispositivo"}, nullptr};
    }
    ExclusiveReport report = std::move(*got.value);
    if (!report.opened) {
        // Reporting the failure is the thread's last act, so this join is short, and the endpoint
        // has been released by the time the caller tries another way.
        thread.join();
        return OpenFailure{Error{std::move(report.failure)}, std::move(report.render)};
    }
    // Stored before the counters are handed over, so the caller never sees them without the
    // latency.
    counters->latency_frames.store(output_latency_frames(*report.opened, request.sample_rate, request.buffer_ms));
    return OpenOutput{std::move(*report.opened), std::move(counters), std::move(thread),
                      std::move(stop)};
}

void pack_exclusive_samples(std::uint8_t index, std::span<const float> samples,
                            std::span<std::byte> out) noexcept
{
    // Three bytes per sample, lowest first: 1.0 becomes 8388607, stored as FF FF 7F, and -1.0 is
    // stored as 01 00 80.
    if (index == 3) {
        const std::size_t n = std::min(samples.size(), out.size() / 3);
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint32_t>(scale_to_i32(samples[i], 8388607.0));
            out[i * 3] = static_cast<std::byte>(v & 0xFFU);
            out[i * 3 + 1] = static_cast<std::byte>((v >> 8) & 0xFFU);
            out[i * 3 + 2] = static_cast<std::byte>((v >> 16) & 0xFFU);
        }
        return;
    }
    const std::size_t n = std::min(samples.size(), out.size() / 4);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t word = 0;
        switch (index) {
        case 0: std::memcpy(&word, &samples[i], 4); break;
        // The scale is a double because a float cannot hold 2147483647 exactly.
        case 1: word = static_cast<std::uint32_t>(scale_to_i32(samples[i], 2147483647.0)); break;
        case 2:
            // The 24 valid bits sit at the top of the container with the low byte zero, so 1.0
            // gives 0x7FFFFF00. The shift is done on the unsigned value.
            word = static_cast<std::uint32_t>(scale_to_i32(samples[i], 8388607.0)) << 8;
            break;
        // Indexes without a 32-bit layout, 16 bits among them, leave the output untouched.
        default: return;
        }
        std::memcpy(out.data() + i * 4, &word, 4);
    }
}

}  // namespace tavrilen::engine
