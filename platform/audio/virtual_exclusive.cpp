// Exclusive-mode clients of the virtual host. The caller's thread writes buffers; a device
// clock thread takes one buffer per period, plays it (capture, counters) and signals the event.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

#include "platform/audio/virtual_device.h"
#include "platform/saturate.h"

namespace tavrilen::audio::detail {

namespace {

// Upper bound on the buffer even when the device spec sets no range of its own.
constexpr std::uint32_t kMaxExclusiveFrames = 65536;

class VirtualExclusiveClient final : public ExclusiveClient {
public:
    // The epoch is read once, here, and loss is judged against it for the client's whole life.
    VirtualExclusiveClient(std::shared_ptr<VirtualDevice> device, double speed)
        : device_(std::move(device)), speed_(speed), epoch_(device_->loss_epoch.load())
    {
    }

    // The clock thread uses the members below, so it is joined before they go away. The claim is
    // released just when this client took it; a client whose initialize failed must not free a
    // device held by another.
    ~VirtualExclusiveClient() override
    {
        (void)stop();
        if (initialized_) {
            std::lock_guard lock{device_->mutex};
            device_->exclusive_claimed = false;
        }
    }

    // A device with inputs alone has no output format to report.
    std::optional<std::uint16_t> device_format_channels() const override
    {
        if (device_->spec.outputs == 0) return std::nullopt;
        return device_->spec.outputs;
    }

    // Loss comes first, then a refusal set on the device, then the spec itself, so an injected
    // fault shows even for a format the device could play. initialize keeps the same order.
    HResult is_format_supported(const WaveFormat& format) override
    {
        if (lost()) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (const HResult r = device_->refusal_for(ExclusiveCall::IsFormatSupported, format); r != S_OK) {
            return r;
        }
        return exclusive_layout(device_->spec, format) ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
    }

    HrValue<DevicePeriod> device_period() override
    {
        if (lost()) return {AUDCLNT_E_DEVICE_INVALIDATED, {}};
        return {S_OK, {kDefaultPeriodHns, kMinimumPeriodHns}};
    }

    // Works out and checks everything before claiming the device, so a refused call leaves the
    // client uninitialized and free to try again.
    HResult initialize(std::int64_t period_hns, const WaveFormat& format) override
    {
        if (initialized_) return AUDCLNT_E_ALREADY_INITIALIZED;
        if (lost()) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (const HResult r = device_->refusal_for(ExclusiveCall::Initialize, format); r != S_OK) {
            return r;
        }
        const auto layout = exclusive_layout(device_->spec, format);
        if (!layout) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        if (period_hns < kMinimumPeriodHns) return AUDCLNT_E_INVALID_DEVICE_PERIOD;
        // The period is in units of 100 ns: 100000 at 48000 Hz gives 100000 * 48000 / 1e7 = 480
        // frames.
        const auto frames = platform::saturate_round<std::uint32_t>(
            static_cast<double>(period_hns) * format.sample_rate / 1e7);
        const auto& range = device_->spec.buffer_frames;
        if (frames == 0 || frames > kMaxExclusiveFrames ||
            (range && (frames < range->min_frames || frames > range->max_frames))) {
            return AUDCLNT_E_BUFFER_SIZE_ERROR;
        }
        {
            // Checking and claiming happen under one lock, so two clients cannot both find the
            // device free.
            std::lock_guard lock{device_->mutex};
            const std::uint32_t align = device_->exclusive_alignment;
            if (align > 0 && frames % align != 0) {
                // Rounds up to the next multiple: with an alignment of 64, 441 frames give (441 /
                // 64 + 1) * 64 = 448. The division is known to leave a remainder here, so the + 1
                // does not overshoot.
                aligned_frames_ = (frames / align + 1) * align;
                return AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED;
            }
            // Exclusive use also needs the device to have no open output streams.
            if (device_->exclusive_claimed || device_->output_streams > 0) {
                return AUDCLNT_E_DEVICE_IN_USE;
            }
            device_->exclusive_claimed = true;
        }
        // Set before the allocations, so that the destructor gives the claim back if one of them
        // throws.
        initialized_ = true;
        format_ = format;
        layout_ = *layout;
        buffer_frames_ = frames;
        const std::size_t bytes = std::size_t{frames} * format.block_align();
        pending_.assign(bytes, std::byte{0});
        playing_.assign(bytes, std::byte{0});
        floats_.assign(std::size_t{frames} * format.channels, 0.0F);
        return S_OK;
    }

    // After an alignment refusal this answers with the rounded size although the client is not
    // initialized; as in WASAPI, the caller derives a new period from it and initializes again.
    HrValue<std::uint32_t> buffer_size() override
    {
        if (initialized_) return {S_OK, buffer_frames_};
        if (aligned_frames_ != 0) return {S_OK, aligned_frames_};
        return {AUDCLNT_E_NOT_INITIALIZED, 0};
    }

    HrValue<std::uint32_t> available_frames() override
    {
        if (!initialized_) return {AUDCLNT_E_NOT_INITIALIZED, 0};
        if (lost()) return {AUDCLNT_E_DEVICE_INVALIDATED, 0};
        std::lock_guard lock{buffer_mutex_};
        // pending_frames_ does not exceed buffer_frames_, because write_frames refuses what does
        // not fit, so the unsigned subtraction cannot wrap.
        return {S_OK, buffer_frames_ - pending_frames_};
    }

    // Appends to what is already pending: in a 480-frame buffer, writes of 200 and 200 leave room
    // for 80, and a further 100 is refused whole. A span longer than needed is accepted and its
    // tail ignored.
    HResult write_frames(std::span<const std::byte> bytes, std::uint32_t frames) override
    {
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        if (lost()) return AUDCLNT_E_DEVICE_INVALIDATED;
        const std::size_t align = format_.block_align();
        if (bytes.size() < std::size_t{frames} * align) return E_INVALIDARG;
        std::lock_guard lock{buffer_mutex_};
        if (frames > buffer_frames_ - pending_frames_) return AUDCLNT_E_BUFFER_TOO_LARGE;
        // An empty span may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (frames > 0) {
            std::memcpy(pending_.data() + std::size_t{pending_frames_} * align, bytes.data(),
                        std::size_t{frames} * align);
        }
        pending_frames_ += frames;
        return S_OK;
    }

    HResult start() override
    {
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        // A joinable thread stands for "started". It stays joinable after ending by itself on
        // device loss, so stop() is needed before another start().
        if (thread_.joinable()) return AUDCLNT_E_NOT_STOPPED;
        if (lost()) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (device_->capture) {
            // The device does not play without its capture file; the code cannot say why, the
            // log does.
            if (auto r = device_->capture->begin(format_.channels, format_.sample_rate); !r) {
                spdlog::warn("dispositivo virtual '{}': {}", device_->spec.name, r.error().message());
                return AUDCLNT_E_ENDPOINT_CREATE_FAILED;
            }
        }
        // A previous stop() left the flag set; the new thread would exit at once if it were
        // cleared later.
        stop_.store(false);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return AUDCLNT_E_ENDPOINT_CREATE_FAILED;
        }
        return S_OK;
    }

    // Harmless when not started. Pending frames are kept, so a later start() plays them first. The
    // capture is flushed after the join, when this client's thread can no longer write to it.
    HResult stop() override
    {
        if (!thread_.joinable()) return S_OK;
        stop_.store(true, std::memory_order_release);
        thread_.join();
        if (device_->capture) device_->capture->flush();
        return S_OK;
    }

    WaitResult wait_event(std::chrono::milliseconds timeout) override
    {
        std::unique_lock lock{event_mutex_};
        // The predicate covers spurious wake-ups and a signal raised before the wait began.
        // Signals do not add up: two periods without a wait give one Signalled.
        if (!event_cv_.wait_for(lock, timeout, [this] { return signalled_; })) {
            return WaitResult::TimedOut;
        }
        signalled_ = false;  // auto-reset
        return WaitResult::Signalled;
    }

    // Three separate loads, so the numbers may come from slightly different moments. The loss flag
    // is set by the clock thread, not by calls that find the device lost.
    StreamStats stats() const override { return {frames_.load(), underruns_.load(), lost_.load()}; }

private:
    [[nodiscard]] bool lost() const { return device_->lost_since(epoch_); }

    void signal()
    {
        {
            std::lock_guard lock{event_mutex_};
            signalled_ = true;
        }
        event_cv_.notify_one();
    }

    // One pass per period: wait for the deadline, take the pending buffer, count a shortfall,
    // play, signal the writer, then set the next deadline. The thread ends on stop or on device
    // loss.
    void run()
    {
        name_thread("vexcl", device_->spec.id);
        Pacer pacer{buffer_frames_, format_.sample_rate, device_->spec.clock_ppm, speed_};
        pacer.start(now_ns());
        bool in_glitch = false;
        while (!stop_.load(std::memory_order_acquire)) {
            if (lost()) {
                lost_.store(true);
                signal();  // wake the writer so that its next call reports the loss
                return;
            }
            // exchange takes the requested stall and clears it in one step, so it delays a single
            // pass.
            if (const std::int64_t stall = device_->stall_ns.exchange(0); stall > 0) {
                if (!sleep_until_ns(now_ns() + stall, stop_)) return;
            }
            if (!sleep_until_ns(pacer.deadline(), stop_)) return;
            // The device may be lost during the sleep. Going back to the top reports it there and
            // leaves the pending buffer untaken.
            if (lost()) continue;
            std::uint32_t frames = 0;
            {
                std::lock_guard lock{buffer_mutex_};
                // Swapping keeps the lock short and avoids a copy. Old bytes are left in the
                // buffer handed back, but with pending_frames_ at 0 they are overwritten before
                // they count.
                std::swap(pending_, playing_);
                frames = pending_frames_;
                pending_frames_ = 0;
            }
            const bool glitch = frames < buffer_frames_;
            // Counts the start of a shortfall, not its length: periods bringing 480, 0, 0, 480,
            // 100 of 480 frames make two underruns. A partly filled buffer counts as short too.
            if (glitch && !in_glitch) {
                underruns_.fetch_add(1);
                device_->underruns.fetch_add(1);
            }
            in_glitch = glitch;
            play(frames);
            signal();
            pacer.next(now_ns());
        }
    }

    // Runs on the clock thread without a lock, as playing_ is not touched by the writer. A short
    // buffer advances the counters by the frames supplied and is not padded with silence in the
    // capture.
    void play(std::uint32_t frames)
    {
        if (frames == 0) return;
        frames_.fetch_add(frames);
        if (device_->capture) {
            const std::size_t samples = std::size_t{frames} * format_.channels;
            const std::span<float> out{floats_.data(), samples};
            decode_exclusive(layout_, std::span{playing_}.first(std::size_t{frames} * format_.block_align()), out);
            // Gain changes the decoded copy sent to the capture; the bytes in playing_ stay as
            // written.
            apply_gain(out, device_->output_gain(Backend::WasapiExclusive, nullptr));
            device_->capture->write(out);
        }
        device_->add_played(frames);
    }

    // Shared ownership keeps the device alive while the clock thread uses it.
    const std::shared_ptr<VirtualDevice> device_;
    const double speed_;
    const std::uint64_t epoch_;

    // Set by initialize on the caller's thread before the clock thread exists.
    bool initialized_ = false;
    // Non-zero once initialize has refused a size for its alignment.
    std::uint32_t aligned_frames_ = 0;
    WaveFormat format_;
    ExclusiveLayout layout_ = ExclusiveLayout::Float32;
    std::uint32_t buffer_frames_ = 0;
    std::vector<float> floats_;  // clock thread only

    std::mutex buffer_mutex_;  // held only to copy into or swap the two buffers
    std::vector<std::byte> pending_;
    std::vector<std::byte> playing_;
    // Guarded by buffer_mutex_, together with the two buffers above; it counts frames, not bytes.
    std::uint32_t pending_frames_ = 0;

    std::mutex event_mutex_;
    std::condition_variable event_cv_;
    bool signalled_ = false;

    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<bool> lost_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<ExclusiveClient> make_exclusive_client(std::shared_ptr<VirtualDevice> device,
                                                       double speed)
{
    return std::make_unique<VirtualExclusiveClient>(std::move(device), speed);
}

}  // namespace tavrilen::audio::detail
