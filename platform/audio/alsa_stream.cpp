/*
 * Runs shared playback and capture on ALSA, with one thread per stream moving a period at a time
 * between the PCM and the callback. Opening fixes the hardware parameters and sizes the period
 * buffer; play() then prepares the PCM and starts the thread, and stop() ends and joins it before
 * dropping the PCM. In between, the thread is the one that uses the PCM, and failed calls go
 * through recover(), which either readies it again or ends the stream. Other threads see progress
 * through atomics, while a mutex serialises play() and stop().
 */
#include "platform/audio/alsa_stream.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/audio/alsa_pcm.h"
#include "platform/audio/realtime.h"
#include "platform/thread_name.h"

namespace tavrilen::audio::detail {

namespace {

/** Default period when the caller leaves the size to the driver.  */
constexpr snd_pcm_uframes_t kDefaultPeriod = 512;
// With the default period of 512 frames the requested buffer is 1536 frames.
constexpr unsigned kPeriods = 3;
// Bounds how long the thread can sleep in one wait before it looks at quit_ again, and with it the
// usual delay of stop().
constexpr int kWaitMs = 200;
/** Cycles of an output after which the delay ALSA reports is the settled one.  */
constexpr std::uint32_t kSettledCycles = 8;

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Picks the error kind reported to the callback; the stream ends whichever way this answers.
bool device_gone(int err)
{
    return err == -ENODEV || err == -EBADFD || err == -EIO || err == -ENXIO || err == -ENOENT;
}

// Serves both directions: output_ selects the path and only the matching callback is set. The
// thread captures this, so the object must not be copied and must stay at its address while
// running.
class AlsaStream final : public AudioStream {
public:
    AlsaStream(bool output, std::string pcm_name, StreamConfig config,
               std::unique_ptr<OutputCallback> out, std::unique_ptr<InputCallback> in)
        : output_(output), name_(std::move(pcm_name)), config_(config), out_cb_(std::move(out)),
          in_cb_(std::move(in))
    {
    }

    // Joins the thread while the PCM, buffer and callback it uses still exist.
    ~AlsaStream() override { stop(); }

    AlsaStream(const AlsaStream&) = delete;
    AlsaStream& operator=(const AlsaStream&) = delete;

    // Must succeed once before play(). Each set call narrows the same parameter set, so later
    // choices are made only from configurations that satisfy the earlier ones, and the first
    // refusal names the setting that failed.
    Result<void> open()
    {
        const auto wrap = [&](Error e) { return std::move(e).wrap(fmt::format("ALSA '{}'", name_)); };
        const auto format = alsa_format(config_.format);
        // Checked before opening, so an unmapped format such as U8 never touches the device.
        if (!format) {
            return wrap(Error{fmt::format("formato {} nao suportado", sample_format_name(config_.format))});
        }
        auto opened = open_pcm(name_, output_);
        if (const int* err = std::get_if<int>(&opened)) return wrap(Error{alsa_error_text(*err)});
        pcm_ = std::move(std::get<Pcm>(opened));
        snd_pcm_t* pcm = pcm_.get();
        const HwParams hw = any_params(pcm);
        if (!hw) return wrap(Error{"nao consegui ler as configuracoes"});
        if (snd_pcm_hw_params_set_access(pcm, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED) < 0) {
            return wrap(Error{"acesso intercalado nao suportado"});
        }
        if (snd_pcm_hw_params_set_format(pcm, hw.get(), *format) < 0) {
            return wrap(Error{fmt::format("formato {} nao suportado", sample_format_name(config_.format))});
        }
        if (snd_pcm_hw_params_set_channels(pcm, hw.get(), config_.channels) < 0) {
            return wrap(Error{fmt::format("{} canais nao suportados", config_.channels)});
        }
        // The last argument 0 asks for exactly this rate; a PCM that could only come close is
        // refused.
        if (snd_pcm_hw_params_set_rate(pcm, hw.get(), config_.sample_rate, 0) < 0) {
            return wrap(Error{fmt::format("taxa {} Hz nao suportada", config_.sample_rate)});
        }
        snd_pcm_uframes_t period = config_.buffer_frames.value_or(kDefaultPeriod);
        int dir = 0;
        if (snd_pcm_hw_params_set_period_size_near(pcm, hw.get(), &period, &dir) < 0) {
            return wrap(Error{"nao consegui escolher o periodo"});
        }
        // A size the caller named must be met exactly: asking for 256 when the nearest is 1024
        // fails and names 1024. Without a request, the nearest size to the default is taken.
        if (config_.buffer_frames && period != *config_.buffer_frames) {
            return wrap(Error{fmt::format("o dispositivo nao aceita buffer de {} frames (oferece {})",
                                          *config_.buffer_frames, period)});
        }
        snd_pcm_uframes_t buffer = period * kPeriods;
        // ALSA may round the buffer and writes its choice back, so the start threshold below uses
        // the real size.
        snd_pcm_hw_params_set_buffer_size_near(pcm, hw.get(), &buffer);
        if (const int rc = snd_pcm_hw_params(pcm, hw.get()); rc < 0) return wrap(Error{alsa_error_text(rc)});

        snd_pcm_sw_params_t* sw = nullptr;
        // Allocated on the stack of this call, so there is nothing to free.
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_sw_params_current(pcm, sw);
        // The wait in run() wakes once a whole period can be moved.
        snd_pcm_sw_params_set_avail_min(pcm, sw, period);
        // With 256-frame periods and a 768-frame buffer, playback starts by itself when 512 frames
        // are queued, at the second write. Capture is started explicitly in run().
        snd_pcm_sw_params_set_start_threshold(pcm, sw, output_ ? buffer - period : 1);
        if (const int rc = snd_pcm_sw_params(pcm, sw); rc < 0) return wrap(Error{alsa_error_text(rc)});

        period_ = static_cast<std::uint32_t>(period);
        buffer_frames_ = buffer;
        // From here config() tells the period in use, also when the caller left it open.
        config_.buffer_frames = period_;
        frame_bytes_ = sample_bytes(config_.format) * config_.channels;
        // Holds exactly one period and is sized here once, so the loop reuses it without
        // allocating.
        buffer_.assign(std::size_t{period_} * frame_bytes_, std::byte{0});
        return ok();
    }

    Result<void> play() override
    {
        std::lock_guard lock{control_};
        // A lost stream stays lost: nothing clears the flag, so a new stream has to be built.
        if (lost_.load()) return Error{fmt::format("ALSA '{}': dispositivo perdido", name_)};
        // Calling play() on a stream whose thread has not been joined changes nothing.
        if (thread_.joinable()) return ok();
        // Cleared before the thread exists; otherwise the loop could see the request of an earlier
        // stop() and end at once.
        quit_.store(false);
        pacer_.reset();
        // stop() leaves the PCM dropped, and it must be prepared again before it can take or give
        // frames.
        if (const int rc = snd_pcm_prepare(pcm_.get()); rc < 0) {
            return Error{alsa_error_text(rc)}.wrap(fmt::format("ALSA '{}'", name_));
        }
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            return Error{fmt::format("nao consegui criar a thread: {}", e.what())};
        }
        request_realtime(thread_.native_handle(), fmt::format("ALSA '{}'", name_));
        return ok();
    }

    void stop() override
    {
        // Set before taking the lock, so the loop is already on its way out when the join begins.
        quit_.store(true, std::memory_order_release);
        // A thread cannot join itself, and waiting for the lock here could deadlock with another
        // thread that holds it while joining this one.
        if (std::this_thread::get_id() == thread_id_.load()) return;  // from the callback: only ask
        std::lock_guard lock{control_};
        if (thread_.joinable()) thread_.join();
        // Comes after the join, so the loop is not inside a PCM call. Frames still queued are
        // discarded, not played out. The handle is null when opening failed early.
        if (pcm_) snd_pcm_drop(pcm_.get());
    }

    [[nodiscard]] StreamConfig config() const override { return config_; }

    [[nodiscard]] StreamStats stats() const override
    {
        return {frames_.load(std::memory_order_relaxed), underruns_.load(std::memory_order_relaxed),
                lost_.load(std::memory_order_acquire)};
    }

private:
    /** Handles a failed PCM call; false when the stream must end.  */
    bool recover(int err)
    {
        // Nothing was ready yet; this is normal for a non-blocking PCM, and the loop simply waits
        // again.
        if (err == -EAGAIN) return true;
        if (err == -EPIPE || err == -ESTRPIPE) {
            underruns_.fetch_add(1, std::memory_order_relaxed);
            report({StreamErrorKind::BufferUnderrun, output_ ? "underrun no ALSA" : "overrun no ALSA"});
            if (err == -ESTRPIPE) {
                // Resume answers -EAGAIN while the hardware is still suspended, so it is polled
                // every 10 ms until it changes or stop() is requested.
                while (snd_pcm_resume(pcm_.get()) == -EAGAIN && !quit_.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            const int rc = snd_pcm_prepare(pcm_.get());
            // Time lost in the stall would otherwise count as elapsed and let a PCM without a
            // clock of its own run ahead by that much.
            pacer_.reset();
            if (rc >= 0) {
                // A prepared capture PCM delivers nothing until started, while output restarts
                // when its start threshold is reached.
                if (!output_) snd_pcm_start(pcm_.get());
                return true;
            }
            // A failed prepare falls through to the fatal path, which then reports that error
            // rather than the original xrun.
            err = rc;
        }
        // Set before the report, so a callback that reads stats() already sees the stream as lost.
        lost_.store(true, std::memory_order_release);
        const std::string text = fmt::format("ALSA '{}': {}", name_, alsa_error_text(err));
        report({device_gone(err) ? StreamErrorKind::DeviceNotAvailable : StreamErrorKind::StreamInvalidated, text});
        return false;
    }

    void report(const StreamError& e)
    {
        if (out_cb_) out_cb_->on_error(e);
        if (in_cb_) in_cb_->on_error(e);
    }

    // Body of the stream thread. A turn waits, checks for a full period, measures the delay and
    // moves one block; it returns early only when recover() gives up.
    void run()
    {
        // Stored before any callback can run, so that stop() called from inside one recognises its
        // own thread.
        thread_id_.store(std::this_thread::get_id());
        platform::set_current_thread_name(output_ ? "alsa-saida" : "alsa-entrada");
        snd_pcm_t* pcm = pcm_.get();
        if (!output_) {
            if (const int rc = snd_pcm_start(pcm); rc < 0 && !recover(rc)) return;
        }
        const double ns_per_frame = 1e9 / config_.sample_rate;
        std::uint32_t cycles = 0;
        while (!quit_.load(std::memory_order_acquire)) {
            const int waited = snd_pcm_wait(pcm, kWaitMs);
            if (waited < 0) {
                if (!recover(waited)) return;
                continue;
            }
            const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
            if (avail < 0) {
                if (!recover(static_cast<int>(avail))) return;
                continue;
            }
            // Also covers a wait that timed out; going back to the loop head checks quit_ again.
            if (avail < static_cast<snd_pcm_sframes_t>(period_)) continue;
            // Runs before the delay and time are taken, so a sleep here does not make the
            // timestamps stale.
            pacer_.pace(frames_.load(std::memory_order_relaxed), config_.sample_rate, buffer_frames_);
            snd_pcm_sframes_t delay = 0;
            if (snd_pcm_delay(pcm, &delay) < 0) delay = 0;
            const std::int64_t now = now_ns();
            // A delay of 512 frames at 44100 Hz is about 11.6 ms. Output adds it to the current
            // time, because those frames play first; capture subtracts it, because the oldest
            // waiting frame was recorded that long ago.
            const auto latency = static_cast<std::int64_t>(static_cast<double>(delay) * ns_per_frame);
            if (output_) {
                const OutputBuffer b{std::span<std::byte>(buffer_), config_.format, config_.channels, period_};
                out_cb_->fill_rt(b, OutputTime{now, now + latency});
                const snd_pcm_sframes_t written = snd_pcm_writei(pcm, buffer_.data(), period_);
                if (written < 0) {
                    if (!recover(static_cast<int>(written))) return;
                    continue;
                }
                // Counts what ALSA accepted, not what the callback filled.
                frames_.fetch_add(static_cast<std::uint64_t>(written), std::memory_order_relaxed);
                // Once the buffer has settled, what ALSA says lies between a block and its sound.
                if (++cycles == kSettledCycles) {
                    // cycles is never reset within a run, so this is sent once per play(). At
                    // least one period is reported: with a period of 256, a delay of 0 gives 256
                    // and a delay of 512 gives 512.
                    out_cb_->on_latency(static_cast<std::uint32_t>(std::max<snd_pcm_sframes_t>(delay, period_)));
                }
            } else {
                const snd_pcm_sframes_t read = snd_pcm_readi(pcm, buffer_.data(), period_);
                if (read < 0) {
                    if (!recover(static_cast<int>(read))) return;
                    continue;
                }
                const auto n = static_cast<std::uint32_t>(read);
                // Covers only the n frames just read; the rest of the buffer may hold samples of
                // an earlier block.
                const InputBuffer b{std::span<const std::byte>(buffer_.data(), std::size_t{n} * frame_bytes_),
                                    config_.format, config_.channels, n};
                in_cb_->receive_rt(b, InputTime{now, now - latency});
                frames_.fetch_add(n, std::memory_order_relaxed);
            }
        }
    }

    const bool output_;
    const std::string name_;
    // Changed only in open(), before any thread exists, and therefore read later without a lock.
    StreamConfig config_;
    std::unique_ptr<OutputCallback> out_cb_;
    std::unique_ptr<InputCallback> in_cb_;
    Pcm pcm_;
    std::uint32_t period_ = 0;
    std::uint64_t buffer_frames_ = 0;
    Pacer pacer_;  // only the stream thread
    std::size_t frame_bytes_ = 0;
    std::vector<std::byte> buffer_;

    // Guards thread_: it is created and joined only under this lock.
    std::mutex control_;
    std::thread thread_;
    // The default value equals no running thread, so stop() before the first play() takes the
    // normal path.
    std::atomic<std::thread::id> thread_id_{};
    std::atomic<bool> quit_{false};
    std::atomic<bool> lost_{false};
    // Runs on across stop() and play(); the pacer takes its own baseline instead of expecting
    // zero.
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> underruns_{0};
};

// The callback belongs to the stream from the start, so when opening fails it is destroyed with
// the stream and the caller does not get it back.
Result<std::unique_ptr<AudioStream>> open_stream(bool output, const std::string& pcm,
                                                 const StreamConfig& config,
                                                 std::unique_ptr<OutputCallback> out,
                                                 std::unique_ptr<InputCallback> in)
{
    auto stream = std::make_unique<AlsaStream>(output, pcm, config, std::move(out), std::move(in));
    // Destroying the half-opened stream is fine here: stop() finds no thread to join and drops the
    // PCM only if there is one.
    if (auto r = stream->open(); !r) return std::move(r).error();
    return std::unique_ptr<AudioStream>(std::move(stream));
}

}  // namespace

Result<std::unique_ptr<AudioStream>> open_alsa_output(const std::string& pcm, const StreamConfig& config,
                                                      std::unique_ptr<OutputCallback> callback)
{
    return open_stream(true, pcm, config, std::move(callback), nullptr);
}

Result<std::unique_ptr<AudioStream>> open_alsa_input(const std::string& pcm, const StreamConfig& config,
                                                     std::unique_ptr<InputCallback> callback)
{
    return open_stream(false, pcm, config, nullptr, std::move(callback));
}

}  // namespace tavrilen::audio::detail
