// Exclusive-mode clients on ALSA PCMs (alsa_host.h): the Windows client's calls over hw params.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "platform/audio/alsa_host.h"
#include "platform/audio/alsa_pcm.h"
#include "platform/audio/alsa_stream.h"
#include "platform/audio/realtime.h"

namespace tavrilen::audio {

// Takes ALSA's negative codes and flips the sign to compare with errno names: -EBUSY becomes EBUSY
// and gives AUDCLNT_E_DEVICE_IN_USE. A code not listed counts as a failure to create the endpoint.
HResult alsa_error_hresult(int alsa_error)
{
    switch (-alsa_error) {
    case EBUSY: return AUDCLNT_E_DEVICE_IN_USE;
    case EINVAL: return AUDCLNT_E_UNSUPPORTED_FORMAT;
    case ENODEV:
    case ENOENT:
    case ENXIO:
    case EBADFD:
    case ESTRPIPE: return AUDCLNT_E_DEVICE_INVALIDATED;
    case EPERM:
    case EACCES: return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
    default: return AUDCLNT_E_ENDPOINT_CREATE_FAILED;
    }
}

namespace detail {

namespace {

// Periods are counted in units of 100 ns, the Windows client's unit, so one second is 10,000,000
// of them.
constexpr std::int64_t kHnsPerSecond = 10'000'000;
constexpr std::int64_t kDefaultPeriodHns = 100'000;  // 10 ms
constexpr std::int64_t kFloorPeriodHns = 10'000;     // 1 ms

// Plays to one PCM through the calls of a Windows exclusive client. Until initialize succeeds the
// queries open the PCM just for their own duration; after it pcm_ holds the device. The caller
// then fills a period with write_frames, calls start, and repeats wait_event, available_frames and
// write_frames. Errors from the running device go through recover, which either prepares it again
// or sets lost_, and nothing clears lost_ afterwards.
class AlsaExclusiveClient final : public ExclusiveClient {
public:
    explicit AlsaExclusiveClient(std::string pcm) : name_(std::move(pcm)) {}
    ~AlsaExclusiveClient() override
    {
        // Discards queued frames instead of playing them out.
        if (pcm_) snd_pcm_drop(pcm_.get());
    }

    [[nodiscard]] std::optional<std::uint16_t> device_format_channels() const override
    {
        auto opened = open_pcm(name_, true);
        if (!std::holds_alternative<Pcm>(opened)) return std::nullopt;
        const Pcm pcm = std::move(std::get<Pcm>(opened));
        const HwParams hw = any_params(pcm.get());
        // The channel count is the greatest the PCM offers, so a card with 2 to 8 channels answers
        // 8.
        unsigned max = 0;
        if (!hw || snd_pcm_hw_params_get_channels_max(hw.get(), &max) < 0 || max == 0 || max > 64) {
            return std::nullopt;  // a converting PCM has no format of its own
        }
        return static_cast<std::uint16_t>(max);
    }

    [[nodiscard]] HResult is_format_supported(const WaveFormat& format) override
    {
        if (lost_) return AUDCLNT_E_DEVICE_INVALIDATED;
        // The device this client already holds is asked directly, because a second open could find
        // it busy. With no hw given, configure works on a parameter set of its own, so the running
        // stream keeps its settings.
        if (pcm_) return configure(pcm_.get(), format, nullptr) ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
        auto opened = open_pcm(name_, true);
        if (const int* err = std::get_if<int>(&opened)) {
            // A card held by another program cannot be asked; initialize then answers
            // AUDCLNT_E_DEVICE_IN_USE, which names the reason to the musician.
            if (*err == -EBUSY) return wave_alsa_format(format) ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
            return alsa_error_hresult(*err);
        }
        const Pcm pcm = std::move(std::get<Pcm>(opened));
        return configure(pcm.get(), format, nullptr) ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
    }

    [[nodiscard]] HrValue<DevicePeriod> device_period() override
    {
        if (lost_) return {AUDCLNT_E_DEVICE_INVALIDATED, {}};
        auto opened = open_pcm(name_, true);
        if (const int* err = std::get_if<int>(&opened)) {
            if (*err == -EBUSY) return {S_OK, DevicePeriod{kDefaultPeriodHns, kFloorPeriodHns}};  // see above
            return {alsa_error_hresult(*err), {}};
        }
        const Pcm pcm = std::move(std::get<Pcm>(opened));
        const HwParams hw = any_params(pcm.get());
        unsigned min_us = 0;
        int dir = 0;
        if (!hw || snd_pcm_hw_params_get_period_time_min(hw.get(), &min_us, &dir) < 0) {
            return {AUDCLNT_E_ENDPOINT_CREATE_FAILED, {}};
        }
        // Microseconds times 10 give 100 ns units. A card minimum of 125 us is 1,250, raised to
        // the 1 ms floor of 10,000, and the default stays 100,000. A minimum of 21,333 us is
        // 213,330 and becomes the default as well, so the default is not below the minimum.
        const std::int64_t minimum = std::max<std::int64_t>(std::int64_t{min_us} * 10, kFloorPeriodHns);
        return {S_OK, DevicePeriod{std::max(kDefaultPeriodHns, minimum), minimum}};
    }

    // Opens the PCM, fits format and period, installs the parameters and only then moves the
    // handle into pcm_. An error on the way leaves the client uninitialized, so the caller may try
    // again, as it must after AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED: it reads the offered size from
    // buffer_size and asks for the matching period.
    [[nodiscard]] HResult initialize(std::int64_t period_hns, const WaveFormat& format) override
    {
        if (lost_) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (initialized_) return AUDCLNT_E_ALREADY_INITIALIZED;
        if (period_hns <= 0 || format.sample_rate == 0) return E_INVALIDARG;
        auto opened = open_pcm(name_, true);
        if (const int* err = std::get_if<int>(&opened)) return alsa_error_hresult(*err);
        Pcm pcm = std::move(std::get<Pcm>(opened));
        const HwParams hw = any_params(pcm.get());
        if (!hw || !configure(pcm.get(), format, hw.get())) return AUDCLNT_E_UNSUPPORTED_FORMAT;

        // Rounds to the nearest frame, which the second try relies on. At 44,100 Hz, 10 ms is 441
        // frames. If the card offers 448, that is 101,587 units, which convert back to 447.999 and
        // round to 448; cutting off would give 447 and another refusal.
        const auto wanted = static_cast<snd_pcm_uframes_t>(
            std::llround(static_cast<double>(period_hns) * format.sample_rate / kHnsPerSecond));
        // ALSA is asked for at least one frame. A request that rounds to 0 therefore differs from
        // the result and is answered as not aligned.
        snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(wanted, 1);
        int dir = 0;
        if (snd_pcm_hw_params_set_period_size_near(pcm.get(), hw.get(), &period, &dir) < 0) {
            return AUDCLNT_E_BUFFER_SIZE_ERROR;
        }
        if (period != wanted) {  // the card's own step: offer it, as an unaligned size is answered
            aligned_ = static_cast<std::uint32_t>(period);
            return AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED;
        }
        // The ring holds two periods, one playing while the other is filled. A smaller ring is
        // refused, a larger one accepted.
        snd_pcm_uframes_t buffer = period * 2;
        if (snd_pcm_hw_params_set_buffer_size_near(pcm.get(), hw.get(), &buffer) < 0 || buffer < period * 2) {
            return AUDCLNT_E_BUFFER_SIZE_ERROR;
        }
        // Up to here only the parameter set was narrowed; this call applies it to the device.
        if (const int rc = snd_pcm_hw_params(pcm.get(), hw.get()); rc < 0) return alsa_error_hresult(rc);
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_sw_params_current(pcm.get(), sw);
        // The boundary is where ALSA's ring positions wrap, far above the buffer size. Queued
        // frames cannot reach it, so as a start threshold it keeps a write from starting playback.
        snd_pcm_uframes_t boundary = 0;
        snd_pcm_sw_params_get_boundary(sw, &boundary);
        // Makes snd_pcm_wait wake once a whole period is free, not at the first free frame.
        snd_pcm_sw_params_set_avail_min(pcm.get(), sw, period);
        snd_pcm_sw_params_set_start_threshold(pcm.get(), sw, boundary);  // started by start()
        if (const int rc = snd_pcm_sw_params(pcm.get(), sw); rc < 0) return alsa_error_hresult(rc);
        if (const int rc = snd_pcm_prepare(pcm.get()); rc < 0) return alsa_error_hresult(rc);

        // Concerns the thread that calls initialize, so that should be the one that feeds the
        // stream.
        request_realtime(::pthread_self(), fmt::format("ALSA '{}'", name_));
        pcm_ = std::move(pcm);
        period_ = static_cast<std::uint32_t>(period);
        block_align_ = format.block_align();
        rate_ = format.sample_rate;
        initialized_ = true;
        return S_OK;
    }

    // Gives one period, not the ring, which is at least twice as long. Before a successful
    // initialize it gives the size offered by the last unaligned request, if there was one.
    [[nodiscard]] HrValue<std::uint32_t> buffer_size() override
    {
        if (initialized_) return {S_OK, period_};
        if (aligned_) return {S_OK, aligned_};
        return {AUDCLNT_E_NOT_INITIALIZED, 0};
    }

    [[nodiscard]] HrValue<std::uint32_t> available_frames() override
    {
        if (lost_) return {AUDCLNT_E_DEVICE_INVALIDATED, 0};
        if (!initialized_) return {AUDCLNT_E_NOT_INITIALIZED, 0};
        // An underrun appears here as a negative count. After recovery the device is asked once
        // more, and a second error is reported as 0 frames, so the caller tries again later.
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_.get());
        if (avail < 0) {
            if (const HResult hr = recover(static_cast<int>(avail)); !succeeded(hr)) return {hr, 0};
            avail = snd_pcm_avail_update(pcm_.get());
            if (avail < 0) return {S_OK, 0};
        }
        // The cap hides the second period: an empty ring of 896 frames with a period of 448
        // reports 448, the most that write_frames accepts.
        return {S_OK, static_cast<std::uint32_t>(std::min<snd_pcm_sframes_t>(avail, period_))};
    }

    [[nodiscard]] HResult write_frames(std::span<const std::byte> bytes, std::uint32_t frames) override
    {
        if (lost_) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        // The frames must fit in one period and be backed by the span: 448 frames of 4 bytes need
        // 1,792 bytes.
        if (frames > period_ || std::size_t{frames} * block_align_ > bytes.size()) return AUDCLNT_E_BUFFER_TOO_LARGE;
        // The second attempt writes the same frames again after recover has prepared the device.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const snd_pcm_sframes_t written = snd_pcm_writei(pcm_.get(), bytes.data(), frames);
            if (written >= 0) {
                frames_.fetch_add(static_cast<std::uint64_t>(written), std::memory_order_relaxed);
                // After an underrun the device is prepared but silent, and the high start
                // threshold keeps the write from starting it. started_ tells this case from
                // filling before start(), when it must stay still.
                if (started_ && snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_.get());
                return S_OK;
            }
            // The ring has no room. This is no device error, so recover is not called.
            if (written == -EAGAIN) return AUDCLNT_E_BUFFER_TOO_LARGE;
            if (const HResult hr = recover(static_cast<int>(written)); !succeeded(hr)) return hr;
        }
        return S_OK;
    }

    [[nodiscard]] HResult start() override
    {
        if (lost_) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        if (started_) return AUDCLNT_E_NOT_STOPPED;
        // A hardware PCM refuses to start with nothing queued, so a period has to be written
        // first.
        if (const int rc = snd_pcm_start(pcm_.get()); rc < 0) return alsa_error_hresult(rc);
        started_ = true;
        return S_OK;
    }

    // Drops what is queued and prepares the device, so start() can follow once new frames are
    // written. The client stays initialized with the same format and period.
    HResult stop() override
    {
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        snd_pcm_drop(pcm_.get());
        snd_pcm_prepare(pcm_.get());
        pacer_.reset();
        started_ = false;
        return S_OK;
    }

    [[nodiscard]] WaitResult wait_event(std::chrono::milliseconds timeout) override
    {
        if (lost_ || !initialized_) return WaitResult::Signalled;  // the next call tells why
        const int rc = snd_pcm_wait(pcm_.get(), static_cast<int>(timeout.count()));
        if (rc > 0) {
            pacer_.pace(frames_.load(std::memory_order_relaxed), rate_, std::uint64_t{period_} * 2);
            return WaitResult::Signalled;
        }
        if (rc == 0) return WaitResult::TimedOut;
        (void)recover(rc);
        // Also signalled after an error: if recover gave the device up, the next call reports it
        // through lost_.
        return WaitResult::Signalled;
    }

    // Reads atomics only, so another thread may ask while the stream plays.
    [[nodiscard]] StreamStats stats() const override
    {
        return {frames_.load(std::memory_order_relaxed), underruns_.load(std::memory_order_relaxed),
                lost_.load(std::memory_order_acquire)};
    }

private:
    /** Sets (or with no `hw` only tests) access, format, channels and the exact rate.  */
    static bool configure(snd_pcm_t* pcm, const WaveFormat& f, snd_pcm_hw_params_t* hw)
    {
        const auto format = wave_alsa_format(f);
        if (!format) return false;
        // Declared outside the branch because hw points into it until the last call below.
        HwParams own;
        if (hw == nullptr) {
            own = any_params(pcm);
            if (!own) return false;
            hw = own.get();
        }
        // Each call narrows the same set, and the first refusal ends the chain. Resampling is
        // switched off first, otherwise a converting PCM could accept a rate the card lacks. The
        // last argument 0 asks for the exact rate: 44,100 Hz on a card fixed at 48,000 Hz is
        // refused.
        return snd_pcm_hw_params_set_rate_resample(pcm, hw, 0) >= 0 &&
               snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
               snd_pcm_hw_params_set_format(pcm, hw, *format) >= 0 &&
               snd_pcm_hw_params_set_channels(pcm, hw, f.channels) >= 0 &&
               snd_pcm_hw_params_set_rate(pcm, hw, f.sample_rate, 0) >= 0;
    }

    /** An xrun is counted and the device prepared (and restarted once data comes); a device
        that went away is lost.  */
    HResult recover(int err)
    {
        // EPIPE is an underrun and ESTRPIPE a suspended system. Both count as underruns, and if
        // prepare fails the device is given up below.
        if (err == -EPIPE || err == -ESTRPIPE) {
            underruns_.fetch_add(1, std::memory_order_relaxed);
            if (err == -ESTRPIPE) snd_pcm_resume(pcm_.get());
            pacer_.reset();
            if (snd_pcm_prepare(pcm_.get()) >= 0) return S_OK;
        }
        if (err == -EAGAIN) return S_OK;
        lost_.store(true, std::memory_order_release);
        return AUDCLNT_E_DEVICE_INVALIDATED;
    }

    const std::string name_;
    Pcm pcm_;
    bool initialized_ = false;
    // Stays true through an underrun: it records that the caller wants playback, not that the
    // device is running.
    bool started_ = false;
    std::uint32_t period_ = 0;
    // The period in frames that the card offered in place of an unaligned one, or 0 when none was
    // offered.
    std::uint32_t aligned_ = 0;
    std::uint32_t block_align_ = 0;
    std::uint32_t rate_ = 0;
    Pacer pacer_;
    // Stored with release and read by stats with acquire, for a reader on another thread.
    std::atomic<bool> lost_{false};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> underruns_{0};
};

}  // namespace

// Only stores the name. A missing or busy device shows up in the first call that opens it.
std::unique_ptr<ExclusiveClient> make_alsa_exclusive(const std::string& pcm)
{
    return std::make_unique<AlsaExclusiveClient>(pcm);
}

}  // namespace detail
}  // namespace tavrilen::audio
