// Callback streams of the virtual host: one clock thread per stream.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/audio/sample_codec.h"
#include "platform/audio/virtual_device.h"

namespace tavrilen::audio::detail {

namespace {

class VirtualStream;

/** The stream whose thread this is, so that a callback that stops its own stream is told apart.  */
thread_local const VirtualStream* t_running_stream = nullptr;

// A stream that plays or captures against a simulated device clock. play starts one thread, which
// sleeps until each deadline, runs the callback for one block and repeats until it is stopped or
// the device is lost. A stream runs once: after stop has taken the lock, play refuses. Control
// calls are serialised by control_, while the thread is reached only through atomics.
class VirtualStream final : public AudioStream {
public:
    // Needs config.buffer_frames to be set, since the block buffers are sized from it: 480 stereo
    // frames of 2-byte samples give 1920 bytes and 960 floats. Members initialise in declaration
    // order, so direction_ tests the `output` parameter before it is moved from, while input_file_
    // tests the member input_ after its move.
    VirtualStream(std::shared_ptr<VirtualDevice> device, Backend backend,
                  const StreamConfig& config, double speed,
                  std::unique_ptr<OutputCallback> output, std::unique_ptr<InputCallback> input)
        : device_(std::move(device)),
          backend_(backend),
          config_(config),
          direction_(output ? Direction::Output : Direction::Input),
          speed_(speed),
          epoch_(device_->loss_epoch.load()),
          output_(std::move(output)),
          input_(std::move(input)),
          bytes_(std::size_t{*config.buffer_frames} * config.channels * sample_bytes(config.format)),
          floats_(std::size_t{*config.buffer_frames} * config.channels),
          input_file_(input_ && device_->input ? std::make_unique<InputFileCursor>(device_->input)
                                               : nullptr),
          lost_text_(fmt::format("o dispositivo '{}' foi desconectado", device_->spec.name)),
          glitch_text_(direction_ == Direction::Output ? "buffer esvaziou (underrun)"
                                                       : "buffer transbordou (overrun)")
    {
        if (direction_ == Direction::Output && backend_ == Backend::WasapiShared) {
            session_ = device_->process_session();
        }
    }

    ~VirtualStream() override
    {
        // Has to come first: the thread uses the callbacks and buffers that are about to be
        // destroyed.
        stop();
        if (direction_ == Direction::Output) {
            std::lock_guard lock{device_->mutex};
            --device_->output_streams;
        }
    }

    Result<void> play() override
    {
        std::lock_guard lock{control_};
        if (stopped_) return Error{"o stream ja foi parado"};
        // A second play on a started stream succeeds and changes nothing.
        if (thread_.joinable()) return ok();
        if (device_->lost_since(epoch_)) return Error{lost_text_};
        if (direction_ == Direction::Output && device_->capture) {
            // The capture is begun before the thread exists, so the first block already finds it
            // open; if it fails, no thread is made.
            if (auto r = device_->capture->begin(config_.channels, config_.sample_rate); !r) {
                return r;
            }
        }
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            return Error{e.what()}.wrap("nao consegui criar a thread do dispositivo virtual");
        }
        return ok();
    }

    void stop() override
    {
        // Set before taking the lock, so the thread begins to wind down at once, even out of its
        // sleep.
        stop_.store(true, std::memory_order_release);
        // A thread cannot join itself. Returning before the lock matters too: another caller may
        // hold control_ while it waits for this very thread.
        if (t_running_stream == this) return;  // the thread ends after the callback returns
        std::lock_guard lock{control_};
        stopped_ = true;
        if (thread_.joinable()) {
            thread_.join();
            // Flushed after the join, when this stream can write no more blocks. A repeated stop
            // finds nothing to join and skips it.
            if (direction_ == Direction::Output && device_->capture) device_->capture->flush();
        }
    }

    StreamConfig config() const override { return config_; }

    StreamStats stats() const override
    {
        // Three separate loads, so the figures may straddle a block that finishes in between.
        return {frames_.load(), underruns_.load(), lost_.load()};
    }

private:
    void run()
    {
        t_running_stream = this;
        name_thread(direction_ == Direction::Output ? "vout" : "vin", device_->spec.id);
        Pacer pacer{*config_.buffer_frames, config_.sample_rate, device_->spec.clock_ppm, speed_};
        pacer.start(now_ns());
        bool in_glitch = false;
        while (!stop_.load(std::memory_order_acquire)) {
            if (device_->lost_since(epoch_)) {
                report_loss();
                return;
            }
            // The exchange takes the stall and clears it in one step, so a single request delays
            // one pass of one stream.
            if (const std::int64_t stall = device_->stall_ns.exchange(0); stall > 0) {
                if (!sleep_until_ns(now_ns() + stall, stop_)) return;
            }
            const std::int64_t deadline = pacer.deadline();
            if (!sleep_until_ns(deadline, stop_)) return;
            // Checked again because the device may have gone during the sleep, and no callback
            // should run for it then.
            if (device_->lost_since(epoch_)) {
                report_loss();
                return;
            }
            const std::int64_t now = now_ns();
            if (direction_ == Direction::Output) {
                // A block played is heard one period after its deadline, a captured one began a
                // period before it: with a deadline at 100 ms and a period of 10 ms, 110 and 90.
                play_block(now, deadline + pacer.period_ns());
            } else {
                capture_block(now, deadline - pacer.period_ns());
            }
            const std::int64_t end = now_ns();
            // The device needed this block by the end of the next period.
            const bool glitch = end > deadline + pacer.period_ns();
            // Counts the start of a run of late blocks, not each block: late, late, on time, late
            // makes two underruns and two reports.
            if (glitch && !in_glitch) {
                underruns_.fetch_add(1);
                device_->underruns.fetch_add(1);
                report({StreamErrorKind::BufferUnderrun, glitch_text_});
            }
            in_glitch = glitch;
            pacer.next(end);
        }
    }

    void play_block(std::int64_t now, std::int64_t playback)
    {
        // Whatever the callback leaves unwritten goes out as zero bytes instead of the previous
        // block.
        std::memset(bytes_.data(), 0, bytes_.size());
        const OutputBuffer buffer{bytes_, config_.format, config_.channels, *config_.buffer_frames};
        output_->fill_rt(buffer, OutputTime{now, playback});
        frames_.fetch_add(buffer.frames);
        if (device_->capture) {
            // Gain is applied to a decoded copy, so it shows in the capture while the callback's
            // own bytes stay as written. Without a capture the block is only counted.
            decode_samples(config_.format, bytes_, floats_);
            apply_gain(floats_, device_->output_gain(backend_, session_.get()));
            device_->capture->write(floats_);
        }
        device_->add_played(buffer.frames);
    }

    void capture_block(std::int64_t now, std::int64_t captured)
    {
        const std::uint32_t frames = *config_.buffer_frames;
        // The cursor writes only the frames and channels the file has, so the rest must be silent
        // beforehand; with no file the whole block is silence.
        std::fill(floats_.begin(), floats_.end(), 0.0F);
        if (input_file_) input_file_->copy(input_pos_, frames, floats_.data(), config_.channels);
        // Advances even past the end of the file, so the input plays once and then stays silent
        // rather than looping.
        input_pos_ += frames;
        encode_samples(config_.format, floats_, bytes_);
        const InputBuffer buffer{bytes_, config_.format, config_.channels, frames};
        input_->receive_rt(buffer, InputTime{now, captured});
        frames_.fetch_add(frames);
    }

    void report_loss()
    {
        // Set before the callback, so an on_error handler that asks for stats already sees the
        // loss.
        lost_.store(true);
        report({StreamErrorKind::DeviceNotAvailable, lost_text_});
    }

    // Runs on the stream thread, so a handler may call stop, which then returns without joining.
    void report(const StreamError& e)
    {
        if (output_) {
            output_->on_error(e);
        } else {
            input_->on_error(e);
        }
    }

    const std::shared_ptr<VirtualDevice> device_;
    const Backend backend_;
    const StreamConfig config_;
    const Direction direction_;
    const double speed_;
    const std::uint64_t epoch_;
    // Null except for shared-mode WASAPI output; play_block passes it on as it is.
    std::shared_ptr<VirtualSession> session_;
    std::unique_ptr<OutputCallback> output_;
    std::unique_ptr<InputCallback> input_;

    // Owned by the stream thread while it runs.
    std::vector<std::byte> bytes_;
    std::vector<float> floats_;
    std::unique_ptr<InputFileCursor> input_file_;  // an input stream of a device with a file
    // Next file frame to capture, counted from the start of the stream.
    std::size_t input_pos_ = 0;
    const std::string lost_text_;
    const std::string glitch_text_;

    // Never cleared once set.
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<bool> lost_{false};

    std::mutex control_;  // play/stop; never taken by the stream thread
    // Guarded by control_, and set even if the stream was never played.
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace

// The stream comes back idle and runs nothing until play. A non-null `output` makes it an output
// stream; otherwise `input` must be given, since blocks and errors then go to it.
std::unique_ptr<AudioStream> make_stream(std::shared_ptr<VirtualDevice> device, Backend backend,
                                         const StreamConfig& config, double speed,
                                         std::unique_ptr<OutputCallback> output,
                                         std::unique_ptr<InputCallback> input)
{
    return std::make_unique<VirtualStream>(std::move(device), backend, config, speed,
                                           std::move(output), std::move(input));
}

}  // namespace tavrilen::audio::detail
