/*
 * Records one or two channels of an input device and dates the take against the song's position.
 * The audio callback decodes each block, raises the level peaks and, while armed and with the song
 * moving, passes the selected channels through a ring to a drain thread, which appends them to the
 * shared take. Each block is held back until the next one shows whether frames were missed before
 * it. The control side talks to the callback through atomics in RecorderShared; only the take
 * itself is under a lock, which the callback does not touch. Arming first clears the old take.
 */
#include "engine/record.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "platform/join_texts.h"
#include "engine/failure_log.h"
#include "engine/logging.h"
#include "engine/output.h"
#include "platform/audio/sample_codec.h"
#include "platform/saturate.h"
#include "platform/spsc_ring.h"
#include "platform/thread_name.h"

namespace tavrilen::engine {

namespace {

using audio::SampleFormat;

// Starting size of the conversion buffer and fixed size of the held block, both allocated before
// the stream runs.
constexpr std::size_t kConvertSamples = 65536;
// Most samples moved per pop, and so the most inserted while the take lock is held once.
constexpr std::size_t kDrainSamples = 32768;
constexpr auto kDrainTick = std::chrono::milliseconds(15);
// Must stay above twice kDrainTick (40 against 30 ms), because take_recording and clear_take count
// on the drain having run during this wait.
constexpr auto kDrainSettle = std::chrono::milliseconds(40);
// How long the drain may stall before samples are dropped: at 48,000 Hz in stereo the ring holds
// 384,000 samples.
constexpr double kRingSeconds = 4.0;
/** The smallest hole between two blocks, in frames, that counts as missed frames.  */
constexpr std::uint64_t kMinMissedFrames = 32;
/** Beyond this many blocks, a difference between the stamp's time and position is a jump.  */
constexpr double kMaxMissedBlocks = 64.0;

using LatencySource = std::shared_ptr<const std::atomic<std::uint64_t>>;

/** The input stream's callback state.  */
class RecordInputCallback final : public audio::InputCallback {
public:
    RecordInputCallback(std::uint16_t device_channels, std::vector<std::uint64_t> selected,
                        platform::RingProducer ring, std::shared_ptr<PositionStamp> stamp,
                        LatencySource output_latency, std::uint32_t rate,
                        std::shared_ptr<RecorderShared> shared, std::string device)
        : convert_(kConvertSamples, 0.0F),
          device_channels_(device_channels),
          ring_(std::move(ring)),
          stamp_(std::move(stamp)),
          output_latency_(std::move(output_latency)),
          rate_(rate),
          shared_(std::move(shared)),
          device_(std::move(device))
    {
        // Indices beyond the array's two places are ignored; open_record_input has already refused
        // longer lists.
        for (const std::uint64_t c : selected) {
            if (selected_count_ < selected_.size()) selected_[selected_count_++] = c;
        }
    }

    // Runs once per block on the audio thread, in one of four states. Not armed: finish any
    // running take. Armed but not capturing: wait until the song moves, then fix the take's start.
    // Capturing with the song stopped: end the take and disarm. Capturing with the song playing:
    // settle the held block and measure the gap before this one. The first block and every later
    // one then end by being held, not pushed.
    void receive_rt(const audio::InputBuffer& buffer, const audio::InputTime& time) noexcept override
    {
        RecorderShared& s = *shared_;
        const std::uint64_t now = monotonic_ns();
        // A capture time later than the callback time counts as zero latency; a negative
        // difference would turn into a huge number in the unsigned cast below.
        const std::int64_t latency_ns =
            time.capture_ns > time.callback_ns ? 0 : time.callback_ns - time.capture_ns;
        // When the block's first frame was captured, as the device dates it: a late callback
        // does not move it.
        const std::uint64_t capture = std::min(monotonic_from_steady_ns(time.capture_ns), now);
        s.input_latency_us.store(static_cast<std::uint64_t>(latency_ns) / 1000U,
                                 std::memory_order_relaxed);

        const std::size_t samples = buffer.sample_count();
        // Grows only for a device that hands over more than 65,536 samples at once.
        if (convert_.size() < samples) convert_.resize(samples, 0.0F);
        audio::decode_samples(buffer.format, buffer.bytes, std::span<float>(convert_.data(), samples));
        // Guards the division below. The meters and the take are skipped as well.
        if (device_channels_ == 0) return;
        const std::size_t frames = samples / device_channels_;
        for (std::size_t k = 0; k < selected_count_; ++k) {
            // Every selected channel lies below the device's count: open_record_input refused the
            // rest, and nothing here reads past the block.
            if (selected_[k] >= device_channels_) return;
        }
        // Comes before the armed check, so levels are also measured when nothing is being
        // recorded.
        raise_peaks(frames);

        // Read once, so every decision for this block rests on the same position, time and playing
        // flag.
        const PositionStamp::Value stamp = stamp_->read();
        if (!s.armed.load(std::memory_order_acquire)) {
            // The held block is the last one of the take that has just been disarmed; without this
            // push it would be lost.
            push_held();
            // disarm() makes the same exchange. Whichever side finds true marks the take as
            // present, and the other one does nothing.
            if (s.capturing.exchange(false, std::memory_order_acq_rel)) {
                s.has_take.store(true, std::memory_order_release);
            }
            // The next arming must take a fresh position first, not compare with one from before.
            previous_valid_ = false;
            return;
        }
        if (!s.capturing.load(std::memory_order_acquire)) {
            // Capture starts only once the position has moved forward between two callbacks. With
            // 48,000 seen last, another 48,000 keeps waiting and 48,512 starts. The first callback
            // after arming only notes the position, and a jump backwards makes the new position
            // the one to pass.
            if (!stamp.playing || !previous_valid_ || stamp.position <= previous_) {
                previous_ = stamp.position;
                previous_valid_ = true;
                return;
            }
            // Signed 128-bit arithmetic, because the capture may lie before the stamp and the
            // nanoseconds are multiplied by the rate before dividing.
            const __int128 since_stamp =
                static_cast<__int128>(capture) - static_cast<__int128>(stamp.time_ns);
            const __int128 offset_frames = since_stamp * rate_ / 1'000'000'000;  // truncates toward 0
            // Song frame the first recorded frame belongs to. With the stamp at 96,000, a capture
            // 10 ms later at 48,000 Hz (480 frames), an output latency of 1024 and no offset, the
            // result is 96,000 + 480 - 1024 = 95,456. Near the start of the song it can be
            // negative, hence the signed type.
            const __int128 start = static_cast<__int128>(stamp.position) + offset_frames -
                                   static_cast<__int128>(output_latency_->load(std::memory_order_relaxed)) -
                                   static_cast<__int128>(s.record_offset_frames.load(std::memory_order_acquire));
            s.take_start.store(static_cast<std::int64_t>(start), std::memory_order_release);
            // Stored after take_start with release order, so a thread that sees capturing set also
            // sees the start that goes with it.
            s.capturing.store(true, std::memory_order_release);
            // The first block of a take has nothing before it to be missing.
            held_gap_ = 0.0;
        } else if (!stamp.playing) {
            // The song has stopped: the held block still belongs to the take, the current one does
            // not. Clearing armed means another take needs a new arm().
            push_held();
            s.capturing.store(false, std::memory_order_release);
            s.armed.store(false, std::memory_order_release);
            s.has_take.store(true, std::memory_order_release);
            return;
        } else {
            // Must run before held_gap_ is overwritten, as it still needs the gap measured before
            // the held block. missed_before then measures the gap before the current one, using
            // next_capture_ and last_stamp_ from the previous block.
            settle_held(capture, frames);
            held_gap_ = missed_before(capture, stamp, frames);
        }
        hold_selected(frames, capture);
        // Where the next block should begin if nothing is missed: 480 frames at 48,000 Hz put it
        // 10 ms after this capture.
        next_capture_ = capture + static_cast<std::uint64_t>(static_cast<double>(frames) * 1e9 / rate_);
        last_stamp_ = stamp;
    }

    void on_error(const audio::StreamError& e) noexcept override
    {
        if (e.kind == audio::StreamErrorKind::DeviceNotAvailable ||
            e.kind == audio::StreamErrorKind::StreamInvalidated) {
            // Neither arm() nor clear_take() resets this flag. Other stream errors are only logged
            // and recording goes on.
            shared_->lost.store(true, std::memory_order_release);
            log_device_failure(device_, fmt::format("entrada de gravacao perdida ({})", e.text));
            return;
        }
        log_device_failure(device_, fmt::format("erro na entrada de gravacao ({})", e.text));
    }

private:
    // Keeps the highest absolute value of each selected channel since the last status call. Floats
    // are stored as their bit patterns in 32-bit atomics.
    void raise_peaks(std::size_t frames) noexcept
    {
        for (std::size_t k = 0; k < selected_count_; ++k) {
            float peak = 0.0F;
            for (std::size_t f = 0; f < frames; ++f) {
                const float a = std::fabs(convert_[f * device_channels_ + selected_[k]]);
                if (a > peak) peak = a;  // NaN never compares greater
            }
            auto& slot = shared_->peaks[k];
            std::uint32_t seen = slot.load(std::memory_order_relaxed);
            // recorder_status may reset the slot to 0 in between. The exchange then fails, reloads
            // `seen` and tries again, so a peak is neither lost nor replaced by a lower one.
            while (peak > std::bit_cast<float>(seen) &&
                   !slot.compare_exchange_weak(seen, std::bit_cast<std::uint32_t>(peak),
                                               std::memory_order_relaxed)) {
            }
        }
    }

    /** The frames the device captured between the previous block and this one that never
        reached the callback (cycles the server missed), less those the main output missed as
        well (the song did not move on during them either: the stamp's position moved less
        than its time); 0 when there are fewer than a few.  */
    [[nodiscard]] double missed_before(std::uint64_t capture, const PositionStamp::Value& stamp,
                                       std::size_t frames) const noexcept
    {
        // At least 1, since an empty block would otherwise divide by zero below.
        const double block = static_cast<double>(std::max<std::size_t>(frames, 1));
        // Converted to double before subtracting, so a block dated earlier than expected gives a
        // negative gap, not a wrapped one. One dated 20 ms late at 48,000 Hz gives 960 frames.
        const double input_gap = (static_cast<double>(capture) - static_cast<double>(next_capture_)) * rate_ / 1e9;
        // Frames by which time outran the song between two stamps. If they lie 30 ms apart (1440
        // frames) and the position moved 960, the output missed 480, and an input gap of 960
        // shrinks to 480.
        double output_gap = (static_cast<double>(stamp.time_ns) - static_cast<double>(last_stamp_.time_ns)) * rate_ / 1e9 -
                            (static_cast<double>(stamp.position) - static_cast<double>(last_stamp_.position));
        // Whole blocks only, and none for a position that jumped (a jump in the song).
        output_gap = std::round(output_gap / block) * block;
        if (std::fabs(output_gap) > kMaxMissedBlocks * block) output_gap = 0.0;
        // A position that moved more than its time gives a negative output gap, which must not
        // enlarge the result.
        const double gap = input_gap - std::max(output_gap, 0.0);
        // With 480-frame blocks the threshold is 240 frames, so ordinary timing jitter inserts no
        // silence; below 64 frames per block the floor of 32 applies.
        return gap >= std::max(static_cast<double>(kMinMissedFrames), block / 2) ? gap : 0.0;
    }

    /** The held block goes into the take, after silence for the frames missed before it
        (counted as dropped) when the block that follows it comes right after it: a block
        that ran late (the server calls a late client for every cycle it queued, in a burst)
        says a later capture time than its own, and the next one then says the same time.  */
    void settle_held(std::uint64_t capture, std::size_t frames) noexcept
    {
        if (!holding_) return;
        // Distance in frames from the end of the held block to the start of this one. A held block
        // of 480 frames dated 120 ms and a next one at 130 ms give 0, so the gap before it was
        // real. A next one at 121 ms gives -432, outside the slack of 240, so the held block was
        // merely late and no silence goes in.
        const double follows =
            (static_cast<double>(capture) - static_cast<double>(held_capture_)) * rate_ / 1e9 - static_cast<double>(held_frames_);
        const double slack = std::max(static_cast<double>(kMinMissedFrames), static_cast<double>(frames) / 2);
        if (held_gap_ > 0.0 && std::fabs(follows) < slack) {
            // Silence is needed on every recorded channel: 960 missed frames in stereo are 1920
            // zeros. They keep later samples at their place in the song.
            const auto samples = static_cast<std::size_t>(std::llround(held_gap_)) * selected_count_;
            (void)write_samples(samples, [](std::size_t) { return 0.0F; });
            // Counts samples, not frames, and counts the whole gap whether or not the zeros fitted
            // into the ring.
            shared_->dropped.fetch_add(samples, std::memory_order_relaxed);
        }
        push_held();
    }

    /** Keeps the selected channels of the block until the next block says where it lies.  */
    void hold_selected(std::size_t frames, std::uint64_t capture) noexcept
    {
        // A block with more selected samples than held_ has room for is cut here; held_frames_
        // still keeps the full length for timing.
        held_count_ = std::min(frames * selected_count_, held_.size());
        for (std::size_t i = 0; i < held_count_; ++i) {
            // Turns an index into the packed block into one of the device's: with 4 device
            // channels and channels 2 and 3 selected, i = 5 is frame 2, channel 3, so sample 11.
            // Without selected channels the loop does not run and nothing divides by zero.
            held_[i] = convert_[(i / selected_count_) * device_channels_ + selected_[i % selected_count_]];
        }
        held_frames_ = frames;
        held_capture_ = capture;
        holding_ = true;
    }

    /** Pushes the held block; what does not fit counts as dropped.  */
    void push_held() noexcept
    {
        if (!holding_) return;
        // Cleared before writing, so a later call from another state does not push the same block
        // twice.
        holding_ = false;
        const std::size_t done = write_samples(held_count_, [&](std::size_t i) { return held_[i]; });
        if (done < held_count_) shared_->dropped.fetch_add(held_count_ - done, std::memory_order_relaxed);
    }

    /** Writes `count` samples into the ring, sample i from `sample(i)`; returns how many fit.
        The free space is read a second time before the rest is given up.  */
    template <class Sample>
    std::size_t write_samples(std::size_t count, Sample sample) noexcept
    {
        std::size_t done = 0;
        for (int pass = 0; pass < 2 && done < count; ++pass) {
            // The free space comes as two spans because it may wrap around the end of the ring.
            const auto spans = ring_.write_spans(count - done);
            // Runs on across both spans, so the second continues with the sample after the first
            // one's last.
            std::size_t i = done;
            for (const std::span<float> part : {spans.first, spans.second}) {
                for (float& out : part) out = sample(i++);
            }
            // Done only after both spans are filled; the drain could otherwise read samples not
            // yet written.
            ring_.commit_write(spans.size());
            done += spans.size();
        }
        return done;
    }

    std::vector<float> convert_;
    std::vector<float> held_ = std::vector<float>(kConvertSamples, 0.0F);  // one block, selected channels
    std::size_t held_count_ = 0;   // samples in held_
    std::size_t held_frames_ = 0;
    std::uint64_t held_capture_ = 0;
    double held_gap_ = 0.0;        // frames missed before the held block
    bool holding_ = false;
    std::uint16_t device_channels_;
    // Zero-based channel indices of the device; selected_count_ of them are in use.
    std::array<std::uint64_t, 2> selected_{};
    std::size_t selected_count_ = 0;
    platform::RingProducer ring_;
    std::shared_ptr<PositionStamp> stamp_;
    LatencySource output_latency_;
    std::uint32_t rate_;
    std::shared_ptr<RecorderShared> shared_;
    std::string device_;  // as failure lines name it
    std::uint64_t next_capture_ = 0;  // when the frame after the last block was captured
    PositionStamp::Value last_stamp_;  // the stamp as the last block read it
    // Song position seen by the last callback while armed and waiting to start; meaningful only
    // when previous_valid_ is set.
    std::uint64_t previous_ = 0;
    bool previous_valid_ = false;
};

// Body of the drain thread: wakes every tick, empties the ring into the take and sleeps again
// until told to stop. Growing the take may allocate and wait for the lock, which is why this work
// is kept off the audio thread.
void run_record_drain(const std::shared_ptr<std::atomic<bool>>& stop,
                      const std::shared_ptr<RecorderShared>& shared, platform::RingConsumer ring)
{
    platform::set_current_thread_name(kRecordDrainThreadName);
    std::vector<float> local(kDrainSamples);
    while (!stop->load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(kDrainTick);
        for (;;) {
            const std::size_t n = ring.pop_rt(local);
            if (n == 0) break;
            // Taken only for the insertion and released between pops, so a status call does not
            // wait for the whole backlog.
            const std::lock_guard lock{shared->take_lock};
            shared->take.insert(shared->take.end(), local.begin(), local.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
}

std::string describe(const audio::ConfigRange& r)
{
    return fmt::format("{}ch {} {}-{} Hz", r.channels, audio::sample_format_name(r.format),
                       r.min_rate, r.max_rate);
}

}  // namespace

// Picks a range that holds the rate, has enough channels and a usable format. Among those the
// fewest channels win, then the lowest format rank; on a full tie the earlier one stays. With 2
// channels needed, a 2-channel range beats an 8-channel one whatever their formats.
Result<audio::ConfigRange> choose_input_config(const std::vector<audio::ConfigRange>& ranges,
                                               std::uint32_t rate, std::uint64_t needed)
{
    // Points into `ranges`; the caller receives a copy.
    const audio::ConfigRange* best = nullptr;
    std::vector<std::string> offered;
    for (const audio::ConfigRange& r : ranges) {
        // A converted range repeats one of the device's own: the refusal lists the device's.
        if (r.device_rate == 0) offered.push_back(describe(r));
        const int rank = usable_format_rank(r.format);
        if (rate < r.min_rate || rate > r.max_rate || r.channels < needed || rank < 0) continue;
        if (best == nullptr || r.channels < best->channels ||
            (r.channels == best->channels && rank < usable_format_rank(best->format))) {
            best = &r;
        }
    }
    if (best == nullptr) {
        return Error{fmt::format(
            "a entrada nao aceita {} Hz com {} canal(is) (a mesma taxa do motor). Ela oferece: {}",
            rate, needed, offered.empty() ? std::string{"nada"} : platform::join_texts(offered, "; "))};
    }
    return *best;
}

Recorder::Recorder(Parts p)
    : device_(std::move(p.device)),
      channels_(std::move(p.channels)),
      shared_(std::move(p.shared)),
      output_latency_(std::move(p.output_latency)),
      rate_(p.rate),
      drain_stop_(std::move(p.drain_stop)),
      drain_(std::move(p.drain)),
      stream_(std::move(p.stream))
{
}

// The drain thread is joined before its handle is destroyed, since destroying a joinable
// std::thread ends the program. The stream may still call back in the meantime: the callback owns
// its end of the ring and shares the state it writes.
Recorder::~Recorder()
{
    drain_stop_->store(true, std::memory_order_release);
    if (drain_.joinable()) drain_.join();
    if (stream_) stream_->stop();
    stream_.reset();
}

// Blocks for the settling time inside clear_take. The armed flag is set last, so the callback
// cannot start a take before the old one is gone and the drop count is back at 0.
void Recorder::arm()
{
    clear_take(*this);
    shared_->dropped.store(0, std::memory_order_relaxed);
    shared_->armed.store(true, std::memory_order_release);
}

// Ends the take without waiting for the audio thread. If the song had not started moving yet,
// nothing was captured and no take is announced.
void Recorder::disarm()
{
    shared_->armed.store(false, std::memory_order_release);
    if (shared_->capturing.exchange(false, std::memory_order_acq_rel)) {
        shared_->has_take.store(true, std::memory_order_release);
    }
}

// Checks the request, finds the device and a fitting configuration, then starts the stream and the
// drain thread. Every step that can fail returns its error, and what was built by then is released
// on the way out. The recorder comes back running but not armed.
Result<std::unique_ptr<Recorder>> open_record_input(const InputDevice& device,
                                                    std::vector<std::uint64_t> channels,
                                                    std::uint32_t rate,
                                                    std::shared_ptr<PositionStamp> stamp,
                                                    LatencySource output_latency,
                                                    double offset_ms)
{
    if (channels.empty() || channels.size() > 2) {
        return Error{"escolha 1 canal (mono) ou 2 (estereo) para gravar"};
    }
    auto host = host_from_id(device.backend);
    if (!host) return std::move(host).error();
    auto inputs = host->host->input_devices(host->backend);
    if (!inputs) return std::move(inputs).error();
    // The first device that matches by identifier or by name is taken, so one whose identifier has
    // changed is still found by its name.
    const auto found = std::find_if(inputs->begin(), inputs->end(), [&](const audio::DeviceInfo& d) {
        return d.id == device.id || d.name == device.name;
    });
    if (found == inputs->end()) {
        return Error{fmt::format("entrada '{}' nao encontrada (desconectada?)", device.name)};
    }

    // An index read from outside (2^64 - 1 in config.json) must not wrap to 0 channels needed:
    // the count saturates and no configuration holds it.
    const std::uint64_t highest = *std::max_element(channels.begin(), channels.end());
    // Indices start at 0, so channels 0 and 3 need a device with at least 4.
    const std::uint64_t needed = highest == UINT64_MAX ? UINT64_MAX : highest + 1;
    auto ranges = host->host->supported_input_configs(host->backend, found->id);
    if (!ranges) return std::move(ranges).error();
    auto chosen = choose_input_config(*ranges, rate, needed);
    if (!chosen) return std::move(chosen).error();

    // Shared by the callback, the drain thread and the Recorder, so it lives until the last of
    // them is gone.
    auto shared = std::make_shared<RecorderShared>();
    // Milliseconds to frames: 10 ms at 48,000 Hz are 480. A negative offset moves the take later
    // in the song.
    shared->record_offset_frames.store(
        platform::saturate_round<std::int64_t>(offset_ms * static_cast<double>(rate) / 1000.0));
    const auto ring_samples = platform::saturate_cast<std::size_t>(
        static_cast<double>(rate) * kRingSeconds * static_cast<double>(channels.size()));
    auto [producer, consumer] = platform::make_ring(ring_samples);

    audio::StreamConfig config{chosen->channels, rate, std::nullopt, chosen->format, chosen->device_rate};
    auto stream = host->host->build_input_stream(
        host->backend, found->id, config,
        std::make_unique<RecordInputCallback>(chosen->channels, channels, std::move(producer),
                                              std::move(stamp), output_latency, rate, shared,
                                              device_text(found->name, device.backend)));
    if (!stream) return std::move(stream).error();
    // The stream runs before the drain thread exists; the ring has room for what might arrive
    // until then.
    if (auto played = (*stream)->play(); !played) return std::move(played).error();

    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::thread drain;
    try {
        // The lambda is mutable because the consumer end is moved out of it again, into the drain
        // function.
        drain = std::thread([stop, shared, ring = std::move(consumer)]() mutable {
            run_record_drain(stop, shared, std::move(ring));
        });
    } catch (const std::system_error& e) {
        return Error{fmt::format("nao consegui criar a thread de gravacao: {}", e.what())};
    }

    std::vector<std::string> listed;
    for (const std::uint64_t c : channels) listed.push_back(std::to_string(c));
    const std::string converted =
        chosen->device_rate != 0 ? fmt::format(" (convertidos de {} Hz)", chosen->device_rate) : std::string{};
    logger("engine::record")
        ->info("entrada de gravacao aberta: {} [{}] canais [{}] de {}, {}, {} Hz{}", found->name,
               backend_label(device.backend), platform::join_texts(listed, ", "), chosen->channels,
               audio::sample_format_name(chosen->format), rate, converted);

    Recorder::Parts parts{device,         std::move(channels), std::move(shared), std::move(output_latency),
                          rate,           std::move(stop),     std::move(drain),  std::move(*stream)};
    return std::make_unique<Recorder>(std::move(parts));
}

// Returns a copy and leaves the take in place, so it can be fetched again until clear_take or arm.
// Gives nothing when no take has ended or when it holds no samples. Blocks the caller for the
// settling time.
std::optional<Take> take_recording(Recorder& r)
{
    if (!r.shared_->has_take.load(std::memory_order_acquire)) return std::nullopt;
    std::this_thread::sleep_for(kDrainSettle);  // at least two drain passes move the last samples
    Take take;
    {
        const std::lock_guard lock{r.shared_->take_lock};
        take.samples = r.shared_->take;
    }
    if (take.samples.empty()) return std::nullopt;
    take.take_start = r.shared_->take_start.load(std::memory_order_acquire);
    take.channels = static_cast<std::uint32_t>(r.channels_.size());
    take.rate = r.rate_;
    return take;
}

// Reading has a side effect: the peaks go back to 0, so each call reports the highest level since
// the one before, and two callers would take peaks from each other.
RecorderStatus recorder_status(Recorder& r)
{
    RecorderShared& s = *r.shared_;
    RecorderStatus status;
    for (std::size_t k = 0; k < r.channels_.size() && k < s.peaks.size(); ++k) {
        const float peak = std::bit_cast<float>(s.peaks[k].exchange(0, std::memory_order_relaxed));
        // A peak of 0.5 gives about -6 dB. Values up to 1e-6 are shown as -120 dB, which also
        // keeps silence from giving minus infinity.
        status.peaks_db.push_back(peak <= 1e-6F ? -120.0F : 20.0F * std::log10(peak));
    }
    status.armed = s.armed.load();
    status.capturing = s.capturing.load();
    status.has_take = s.has_take.load();
    std::size_t samples = 0;
    {
        const std::lock_guard lock{s.take_lock};
        samples = s.take.size();
    }
    const double rate = r.rate_;
    // Samples to seconds: 96,000 in stereo at 48,000 Hz are 1 second. Samples still in the ring or
    // the held block are not included.
    status.take_s = static_cast<double>(samples) / static_cast<double>(r.channels_.size()) / rate;
    // Before a capture begins, take_start has no meaning for the current take, so the field is
    // left as it was.
    if (status.capturing || status.has_take) {
        status.take_start_s = static_cast<double>(s.take_start.load()) / rate;
    }
    status.dropped = s.dropped.load();
    status.lost = s.lost.load();
    // Input latency is kept in microseconds and output latency in frames: 5300 us plus 1024 frames
    // at 48,000 Hz make 5.3 + 21.3 = 26.6 ms.
    status.latency_ms = static_cast<double>(s.input_latency_us.load()) / 1000.0 +
                        static_cast<double>(r.output_latency_->load()) * 1000.0 / rate;
    return status;
}

// The flags go down first, then the wait lets the callback stop and the drain empty the ring.
// Clearing the samples at once would let the rest of the old take land in the next one.
void clear_take(Recorder& r)
{
    RecorderShared& s = *r.shared_;
    s.armed.store(false, std::memory_order_release);
    s.capturing.store(false, std::memory_order_release);
    s.has_take.store(false, std::memory_order_release);
    std::this_thread::sleep_for(kDrainSettle);
    const std::lock_guard lock{s.take_lock};
    s.take.clear();  // keeps its memory
}

}  // namespace tavrilen::engine
