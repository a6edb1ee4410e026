/*
 * Turns the live song, the transport command and the user offset into blocks of sound, and adapts
 * that to the main device's callback. Each block runs in a fixed order: new song, offset, command,
 * song or silence, test tone, main output, feeders, meters, and last the settling of pauses, stops
 * and the song's end. The steps share one Renderer, whose plain fields carry state from block to
 * block, while the control side is reached through the atomics of Transport and SongBus. Pausing
 * or stopping a running song only sets a fade target; settle_block changes the state once that
 * fade has reached zero.
 */
#include "engine/render.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/join_texts.h"
#include "platform/saturate.h"

namespace tavrilen::engine {

namespace {

using platform::saturate_cast;

constexpr float kTwoPi = 6.2831855F;
constexpr float kToneStep = 6283.1855F;  // 2 pi x 1000 Hz
constexpr float kToneLevel = 0.1F;

void store_state(Transport& t, TransportState s) noexcept
{
    t.state.store(static_cast<std::uint8_t>(s), std::memory_order_release);
}

/** Back to frame 0 with a request to re-open the song; it cannot play until a new one comes.  */
void stop_reset(Renderer& r) noexcept
{
    r.running = false;
    r.fade_gain = 0.0F;
    r.preroll_left = 0;
    r.position = 0;
    // Makes apply_command ignore play until adopt_song clears it, since the track rings have
    // already been read past the start.
    r.needs_reload = true;
    Transport& t = *r.transport;
    t.position.store(0, std::memory_order_release);
    t.plays_at_stop.store(r.plays_taken, std::memory_order_release);
    // The generation and plays_at_stop are written before the request flag, so a thread that sees
    // the flag with an acquire load also sees which song and which play it refers to.
    t.reload_generation.store(r.live_generation, std::memory_order_release);
    t.reload_requested.store(true, std::memory_order_release);
    store_state(t, TransportState::Stopped);
}

// Takes over a handed-off song, if there is one, and puts the whole timeline back to a stopped
// state at its start frame. Fades, pre-roll and the reload lock of the previous song are cleared
// here, so nothing of them leaks into the new one. Without a new song the renderer stays
// untouched.
void adopt_song(Renderer& r) noexcept
{
    if (!adopt_pending_song_rt(*r.transport, r.live, r.live_generation)) return;
    r.events.adopted_song = true;
    r.end_frame = r.live->total_frames;
    // A start beyond the song is pulled back to its end: start 5000 in a song of 3000 frames gives
    // 3000, and the song then finishes without reading a track frame.
    r.start_frame = std::min(r.live->start_frame, r.end_frame);
    r.preroll_left = 0;
    r.fade_gain = 0.0F;
    r.fade_target = 0.0F;
    r.running = false;
    r.stop_after_fade = false;
    r.needs_reload = false;
    r.position = r.start_frame;
    Transport& t = *r.transport;
    t.position.store(r.start_frame, std::memory_order_release);
    t.finished.store(false, std::memory_order_release);
    store_state(t, TransportState::Stopped);
}

// Splits the signed offset between the two sides: a positive one raises the feeders' latency
// targets, a negative one lengthens the main output's delay. Both are recomputed from the base
// values rather than adjusted, so successive offsets do not add up. With a base delay of 3646, an
// offset of -2205 gives 5851 and a later +2205 gives 3646 again.
void apply_offset(Renderer& r) noexcept
{
    const std::int64_t offset = r.transport->offset_frames.load(std::memory_order_acquire);
    if (offset == r.last_offset) return;
    const std::size_t n = std::min(r.feeders.size(), r.base_delays.size());
    const double positive = offset > 0 ? static_cast<double>(offset) : 0.0;
    for (std::size_t k = 0; k < n; ++k) r.feeders[k]->set_latency_target(r.base_delays[k] + positive);
    if (!r.feeders.empty()) {
        // base + max(0, -offset), bounded by the ring; computed without overflow for any offset.
        const std::uint64_t limit = r.ring_frames - 1;
        // Negating the smallest 64-bit value would overflow, so one is added before the negation
        // and given back in unsigned arithmetic: -2205 becomes 2204 + 1.
        const std::uint64_t extra =
            offset < 0 ? static_cast<std::uint64_t>(-(offset + 1)) + 1U : std::uint64_t{0};
        const std::uint64_t base = std::min(r.base_master_delay, limit);
        // Since base is at most limit, limit - base cannot wrap. With 44,100 ring frames and base
        // 3646, an extra of 100000 exceeds 40453 and the delay stops at 44099.
        r.master_delay = extra > limit - base ? limit : base + extra;
    }
    r.last_offset = offset;
}

// The command is a level, not a queue: it is read again in every block and not cleared here, so
// each branch must do no harm when repeated. Any value other than play and pause is handled as
// stop.
void apply_command(Renderer& r) noexcept
{
    Transport& t = *r.transport;
    const std::uint8_t command = t.command.load(std::memory_order_acquire);
    if (command == static_cast<std::uint8_t>(TransportCommand::Play)) {
        // Leaves before plays_taken is updated, so a play that cannot start yet is not counted as
        // taken.
        if (!r.live || r.needs_reload) return;
        // The count is raised before the command is written: this play is in it.
        r.plays_taken = t.play_count.load(std::memory_order_acquire);
        if (!r.running) {
            r.running = true;
            // Only a start from the song's first frame waits for the rings and may get a pre-roll;
            // resuming from a pause further on goes straight to the fade-in.
            if (r.position == r.start_frame) {
                r.wait_left = r.wait_frames;
                const bool unprimed = std::any_of(r.feeders.begin(), r.feeders.end(),
                                                  [](const auto& f) { return !f->is_primed(); });
                if (unprimed) r.preroll_left = r.preroll_frames;
            }
        }
        r.fade_target = 1.0F;
        r.stop_after_fade = false;
        // Playing is reported as soon as play is taken, even while the block is still silent from
        // the ring wait or the pre-roll.
        store_state(t, TransportState::Playing);
        return;
    }
    if (command == static_cast<std::uint8_t>(TransportCommand::Pause)) {
        // A stop that is already fading has a target of 0, so a pause arriving then does not turn
        // it into a pause.
        if (r.running && r.fade_target > 0.0F) {
            r.fade_target = 0.0F;
            r.stop_after_fade = false;
        }
        return;
    }
    if (r.running) {
        // Also catches a stop that arrives during a pause's fade: the fade carries on from its
        // current gain but now ends in a reset.
        if (!(r.fade_target == 0.0F && r.stop_after_fade)) {
            r.fade_target = 0.0F;
            r.stop_after_fade = true;
        }
    } else if (r.position != 0 && !r.needs_reload) {
        stop_reset(r);
    }
}

/** Reads g frames of every track into the taps' scratch blocks from frame h on, following a
    pending plan switch.  */
void read_tracks(Renderer& r, std::size_t n, std::size_t h, std::size_t g) noexcept
{
    LiveSong& song = *r.live;
    // All n frames are cleared first, because the head silence, a held switch and a short ring
    // leave part of the block unwritten.
    for (TrackTap& tap : song.taps) std::fill_n(tap.scratch.begin(), n * tap.channels, 0.0F);
    SongBus* bus = song.bus.get();
    std::size_t offset = h;
    std::size_t remaining = g;
    while (remaining > 0) {
        std::size_t c = remaining;
        if (bus != nullptr && bus->switch_pending()) {
            const std::uint64_t generation = bus->requested_generation.load(std::memory_order_acquire);
            const std::uint64_t s = bus->switch_frame.load(std::memory_order_acquire);
            if (s > r.position) {
                // The chunk is cut at the switch frame so that the old plan is read exactly up to
                // it: at position 16384 with a switch at 19648, only 3264 frames are read before
                // the loop looks again.
                c = static_cast<std::size_t>(std::min<std::uint64_t>(c, s - r.position));
            } else {
                const auto acks = bus->acks();
                const bool all_acked = std::all_of(acks.begin(), acks.end(), [&](const auto& a) {
                    return a.load(std::memory_order_acquire) == generation;
                });
                if (!all_acked) return;  // the timeline holds at the switch until every reader is there
                // The position can already be past the switch frame. Those d frames have left the
                // rings, so they are taken off what each ring must still drop: an overshoot of
                // 1000 with d = 200 leaves 800 to discard.
                const std::uint64_t d = r.position - s;
                const auto overshoot = bus->overshoot();
                for (std::size_t i = 0; i < song.taps.size(); ++i) {
                    TrackTap& tap = song.taps[i];
                    // Old-plan frames queued past the switch, plus late frames the tap was already
                    // due to skip after an underrun.
                    const std::uint64_t owed_total =
                        overshoot[i].load(std::memory_order_acquire) + tap.skip_frames;
                    const std::uint64_t owed = owed_total > d ? owed_total - d : 0;
                    const std::uint64_t whole = tap.ring.available_rt() / tap.channels;
                    const std::uint64_t discard = std::min(owed, whole);
                    tap.ring.commit_read_rt(static_cast<std::size_t>(discard) * tap.channels);
                    // What has not reached the ring yet stays owed and is dropped when it arrives;
                    // otherwise old frames would play in the new plan's place.
                    tap.skip_frames = owed - discard;
                }
                // Going back to the switch frame makes the new plan start at its own first frame,
                // even when the switch was noticed late.
                r.position = s;
                r.end_frame = bus->new_length.load(std::memory_order_acquire);
                // Published after the discards and the new end, so whoever sees this generation
                // applied can rely on the old frames having been dealt with.
                bus->applied_generation.store(generation, std::memory_order_release);
                r.events.applied_switch = true;
                // The block was planned against the longer of the two lengths; nothing is read
                // past the new end.
                remaining = static_cast<std::size_t>(std::min<std::uint64_t>(
                    remaining, r.end_frame > r.position ? r.end_frame - r.position : 0));
                continue;
            }
        }
        for (TrackTap& tap : song.taps) {
            if (read_tap_chunk_rt(tap, offset, c)) {
                // Counts one per short track and chunk, so two short tracks in one block add at
                // least two.
                r.transport->track_underruns.fetch_add(1, std::memory_order_relaxed);
                r.events.track_underrun = true;
            }
        }
        // The timeline advances by the full chunk even when a ring was short; the tap skips the
        // late frames later and so stays in step with the others.
        r.position += c;
        offset += c;
        remaining -= c;
    }
}

/** Steps 4 to 10 of a block while running with a live song.  */
void render_song(Renderer& r, std::size_t n) noexcept
{
    LiveSong& song = *r.live;
    // Block plan: h frames of silence at the head, then g frames from the tracks.
    std::size_t h = 0;
    std::size_t g = 0;
    bool waiting = false;
    if (r.position == r.start_frame && r.wait_left > 0) {
        // Every ring must hold 0.4 s, which is 17,640 frames at 44,100 Hz. A shorter song lowers
        // this to its end frame, since its rings could not reach more, and the floor of 1 keeps an
        // empty ring from passing.
        const std::uint64_t threshold = std::max<std::uint64_t>(
            1, std::min<std::uint64_t>(saturate_cast<std::uint64_t>(static_cast<double>(r.rate) * 0.4),
                                       r.end_frame));
        const bool short_ring = std::any_of(song.taps.begin(), song.taps.end(), [&](const TrackTap& t) {
            return t.ring.available_rt() / t.channels < threshold;
        });
        if (short_ring) {
            waiting = true;
            // The budget is spent in whole blocks: 33,075 frames last 34 blocks of 1000. Once it
            // is 0 the song starts even if a ring is still short.
            r.wait_left = r.wait_left > n ? r.wait_left - n : 0;
            h = n;
        } else {
            // The wait is over for this start, so a ring that drains later counts as an underrun
            // instead of bringing the wait back.
            r.wait_left = 0;
        }
    }
    if (!waiting) {
        h = static_cast<std::size_t>(std::min<std::uint64_t>(r.preroll_left, n));
        std::uint64_t end = r.end_frame;
        if (song.bus && song.bus->switch_pending()) {
            // A switch may take effect in the middle of this block and lengthen the song, so the
            // plan allows for both lengths and read_tracks trims the rest.
            end = std::max(end, song.bus->new_length.load(std::memory_order_acquire));
        }
        g = static_cast<std::size_t>(
            std::min<std::uint64_t>(n - h, end > r.position ? end - r.position : 0));
    }

    // Kept from before read_tracks moves the position: the envelope needs the timeline frame at
    // which this block began.
    const std::uint64_t p0 = r.position;
    read_tracks(r, n, h, g);
    mix_song_block_rt(song, r.routes, r.channel_counts, r.buffers, n);

    // Envelope: the transport fade and the end-of-song fade.
    const float step = 1.0F / static_cast<float>(r.fade_frames);
    // Read after read_tracks, so a switch applied in this block already counts with its new
    // length.
    const std::uint64_t e = r.end_frame;
    const auto fade_frames = static_cast<float>(r.fade_frames);
    for (std::size_t j = 0; j < n; ++j) {
        // The gain moves one step per frame and is clamped to the target, which it therefore hits
        // exactly; settle_block relies on that when it compares with 0. It also moves during the
        // pre-roll, so a long enough pre-roll uses up the fade-in in silence.
        if (r.fade_gain < r.fade_target) {
            r.fade_gain = std::min(r.fade_gain + step, r.fade_target);
        } else if (r.fade_gain > r.fade_target) {
            r.fade_gain = std::max(r.fade_gain - step, r.fade_target);
        }
        float end_factor = 1.0F;
        if (j >= h) {
            const std::uint64_t at = p0 + (j - h);
            // Frames left, counting this one. With an end of 3000 and a fade of 882 frames, frame
            // 2559 has 441 left and gets 0.5, frame 2999 gets 1/882, and frames from 3000 on get
            // 0.
            const std::uint64_t left = e > at ? e - at : 0;
            end_factor = std::min(1.0F, static_cast<float>(left) / fade_frames);
        }
        // The smaller gain wins rather than the product, so a pause near the end does not fade
        // twice as steeply.
        r.envelope[j] = std::min(r.fade_gain, end_factor);
    }
    for (std::size_t d = 0; d < r.channel_counts.size(); ++d) {
        const std::size_t ch = r.channel_counts[d];
        float* buf = r.buffers.devices[d].data();
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t c = 0; c < ch; ++c) buf[j * ch + c] *= r.envelope[j];
        }
    }

    if (waiting) {
        r.fade_gain = 0.0F;  // the song fades in when it really starts
    } else {
        r.preroll_left -= h;
    }
    r.transport->position.store(r.position, std::memory_order_release);
    if (song.bus) song.bus->consumer_position.store(r.position, std::memory_order_release);
}

// Adds a 1 kHz sine to one channel after the song's envelope, so it sounds at a constant level
// with or without a song and ignores the transport fades.
void add_test_tone(Renderer& r, std::size_t n) noexcept
{
    const std::uint32_t v = r.transport->test_tone.load(std::memory_order_acquire);
    if (v == 0) return;
    // The value is device * 256 + channel, plus 1 so that 0 can mean off: 2 selects channel 1 of
    // device 0, and 257 selects channel 0 of device 1.
    const std::uint32_t device = (v - 1) >> 8;
    const std::uint32_t channel = (v - 1) & 0xFFU;
    if (device >= r.channel_counts.size() || channel >= r.channel_counts[device]) return;
    const std::size_t ch = r.channel_counts[device];
    float* buf = r.buffers.devices[device].data();
    const float step = kToneStep / r.rate;
    for (std::size_t j = 0; j < n; ++j) {
        buf[j * ch + channel] += std::sin(r.tone_phase) * kToneLevel;
        r.tone_phase += step;
        // Keeps the phase small so that float precision does not wear away during a long tone. The
        // phase carries over between blocks, which avoids a click at their borders.
        if (r.tone_phase > kTwoPi) r.tone_phase -= kTwoPi;
    }
}

// Copies device 0's buffer to the output and passes it through the delay ring. The device buffer
// itself stays undelayed, and raise_meters reads it afterwards.
void write_main_output(Renderer& r, std::span<float> out, std::size_t n) noexcept
{
    const std::size_t ch = r.channel_counts[0];
    std::copy_n(r.buffers.devices[0].data(), n * ch, out.data());
    const std::uint64_t delay = r.master_delay;
    if (delay == 0) return;
    const std::size_t ring = r.ring_frames;
    for (std::size_t j = 0; j < n; ++j) {
        float* frame = out.data() + j * ch;
        float* slot = r.delay_ring.data() + r.write_index * ch;
        // The ring length is added before subtracting to keep the unsigned value from wrapping:
        // write index 50 with a delay of 100 in a ring of 44,100 reads slot 44050. This needs a
        // delay below the ring length, which is what the clamps on master_delay ensure.
        const std::size_t read = (r.write_index + ring - static_cast<std::size_t>(delay)) % ring;
        const float* delayed = r.delay_ring.data() + read * ch;
        std::copy_n(frame, ch, slot);
        // read == write only with a delay of 0, which does not come here.
        std::copy_n(delayed, ch, frame);
        r.write_index = (r.write_index + 1) % ring;
    }
}

void raise_meters(Renderer& r, std::size_t n) noexcept
{
    Transport& t = *r.transport;
    for (std::size_t d = 0; d < r.channel_counts.size() && d < t.device_meters.size(); ++d) {
        const std::size_t ch = r.channel_counts[d];
        DeviceMeter& meter = t.device_meters[d];
        const float* buf = r.buffers.devices[d].data();
        for (std::size_t c = 0; c < ch && c < meter.channel_count(); ++c) {
            float peak = 0.0F;
            for (std::size_t j = 0; j < n; ++j) {
                const float a = std::fabs(buf[j * ch + c]);
                if (a > peak) peak = a;  // NaN never compares greater
            }
            meter.raise_rt(c, peak);
        }
    }
}

// Runs after the block has been delivered, so the last frames or the last part of a fade are heard
// before the state changes. The end of the song is tested first: a song that runs out during a
// pause's fade counts as completed.
void settle_block(Renderer& r) noexcept
{
    if (!r.running) return;
    Transport& t = *r.transport;
    if (r.position >= r.end_frame && r.preroll_left == 0) {
        t.finished.store(true, std::memory_order_release);
        t.completed_songs.fetch_add(1, std::memory_order_acq_rel);
        stop_reset(r);
        return;
    }
    if (r.fade_target == 0.0F && r.fade_gain == 0.0F) {
        if (r.stop_after_fade) {
            stop_reset(r);
        } else {
            r.running = false;
            store_state(t, TransportState::Paused);
        }
    }
}

// Connects the renderer to the main device and times it in one of two ways. Until device_period_rt
// is called, each render call counts as a period; from the first report on, only the device's
// reports are counted.
class MasterCallback final : public RenderCallback {
public:
    MasterCallback(std::unique_ptr<Renderer> renderer, std::shared_ptr<PositionStamp> stamp,
                   std::shared_ptr<CallbackTimer> timer)
        : renderer_(std::move(renderer)), stamp_(std::move(stamp)), timer_(std::move(timer))
    {
    }

    void render_rt(std::span<float> block) noexcept override { render_at(block, monotonic_ns()); }

    /** The stamp carries the time the device gives the block (a JACK server's cycle start,
        however late this callback runs), on monotonic_ns's clock.  */
    void render_timed_rt(std::span<float> block, std::int64_t callback_ns) noexcept override
    {
        const std::uint64_t dated = monotonic_from_steady_ns(callback_ns);
        render_at(block, dated != 0 ? dated : monotonic_ns());
    }

    // A device that runs at another rate reports its whole period, conversion included, against
    // its own period's length: from then on that is what is counted, and the render's own time
    // (a part of it) no longer is.
    void device_period_rt(std::uint64_t busy_ns, std::uint32_t frames, std::uint32_t rate) noexcept override
    {
        Renderer& r = *renderer_;
        // The first report is not recorded, because the render calls before it have already been
        // counted as periods of their own.
        if (timer_ && device_periods_ && rate > 0) {
            // The engine's clock starts with the process: a period in its first moments still
            // counts its whole busy time.
            const std::uint64_t end = std::max(monotonic_ns(), busy_ns);
            // For 128 frames at 48,000 Hz this gives 2,666,666 ns.
            const auto period_ns = static_cast<std::uint64_t>(static_cast<double>(frames) * 1e9 / rate);
            timer_->record_period_rt(end - busy_ns, end, period_ns, r.events);
        }
        device_periods_ = true;
        // Cleared after each report rather than on each render call, so that the events of several
        // renders within one device period are gathered.
        r.events = PeriodEvents{};
    }

private:
    void render_at(std::span<float> block, std::uint64_t dated) noexcept
    {
        Renderer& r = *renderer_;
        const Transport& t = *r.transport;
        const std::uint64_t start = monotonic_ns();
        // Published before rendering, while the transport still holds the position at which this
        // block begins.
        stamp_->publish_rt(t.position.load(std::memory_order_acquire), dated,
                           t.state.load(std::memory_order_acquire) ==
                               static_cast<std::uint8_t>(TransportState::Playing));
        if (!device_periods_) r.events = PeriodEvents{};
        const std::size_t ch = r.channel_counts[0];
        const std::size_t chunk = ch * kMaxRenderBlock;
        std::size_t done = 0;
        while (done < block.size()) {
            // A large device buffer is rendered in pieces: 20,000 frames go as 8192, 8192 and
            // 3616, each with its own look at the transport. The buffer must hold whole frames of
            // device 0.
            const std::size_t samples = std::min(block.size() - done, chunk);
            render_block(r, block.subspan(done, samples), samples / ch);
            done += samples;
        }
        if (timer_ && !device_periods_) {
            const auto frames = static_cast<double>(block.size() / ch);
            const auto period_ns = static_cast<std::uint64_t>(frames * 1e9 / static_cast<double>(r.rate));
            timer_->record_period_rt(start, monotonic_ns(), period_ns, r.events);
        }
    }

    bool device_periods_ = false;
    std::unique_ptr<Renderer> renderer_;
    std::shared_ptr<PositionStamp> stamp_;
    std::shared_ptr<CallbackTimer> timer_;
};

}  // namespace

Result<RendererParts> build_renderer(RendererSettings settings,
                                     std::vector<std::unique_ptr<SlaveFeeder>> feeders)
{
    if (auto problems = validate_routing(settings.routes, settings.channel_counts); !problems.empty()) {
        return Error{"roteamento invalido: " + platform::join_texts(problems, " ")};
    }
    // Passing this check also means there is at least one device, which the uses of
    // channel_counts[0] depend on.
    if (settings.channel_counts.size() != feeders.size() + 1) {
        return Error{fmt::format(
            "ha {} dispositivo(s) mas {} alimentador(es) de escrava (precisa de um por dispositivo "
            "alem do mestre)",
            settings.channel_counts.size(), feeders.size())};
    }

    // Built while settings still owns the channel counts; they are moved into the renderer just
    // below.
    auto transport = std::make_shared<Transport>(settings.channel_counts);
    auto r = std::make_unique<Renderer>();
    r->routes = std::move(settings.routes);
    r->channel_counts = std::move(settings.channel_counts);
    for (const auto& f : feeders) r->base_delays.push_back(f->latency_target());
    r->feeders = std::move(feeders);
    // One second of delay, and at least one frame so that ring_frames - 1 cannot wrap.
    r->ring_frames = std::max<std::size_t>(1, saturate_cast<std::size_t>(settings.rate));
    r->delay_ring.assign(r->ring_frames * r->channel_counts[0], 0.0F);
    r->base_master_delay = r->feeders.empty() ? 0 : r->feeders.front()->main_output_base_delay();
    r->master_delay = std::min<std::uint64_t>(r->base_master_delay, r->ring_frames - 1);
    r->buffers = new_block_buffers(r->channel_counts, settings.max_block);
    r->envelope.assign(settings.max_block, 0.0F);
    r->transport = transport;
    // At least 1, since render_song divides by it. At 44,100 Hz, 20 ms is 882 frames.
    r->fade_frames = std::max<std::uint64_t>(
        1, saturate_cast<std::uint64_t>(settings.rate * settings.fade_ms / 1000.0));
    r->preroll_frames = saturate_cast<std::uint64_t>(settings.rate * settings.preroll_ms / 1000.0);
    r->wait_frames = saturate_cast<std::uint64_t>(settings.rate * settings.wait_ms / 1000.0);
    r->rate = static_cast<float>(settings.rate);
    return RendererParts{std::move(r), std::move(transport)};
}

void render_block(Renderer& r, std::span<float> out, std::size_t n) noexcept
{
    // The song comes before the command so that a play handed over together with a song starts
    // that song in the same block.
    adopt_song(r);
    apply_offset(r);
    apply_command(r);
    if (r.running && r.live) {
        render_song(r, n);
    } else {
        for (std::size_t d = 0; d < r.channel_counts.size(); ++d) {
            // Stopped or paused, the devices still get silence: the test tone adds to these
            // buffers, and the feeders and the delay ring go on receiving blocks.
            std::fill_n(r.buffers.devices[d].begin(), n * r.channel_counts[d], 0.0F);
        }
    }
    add_test_tone(r, n);
    write_main_output(r, out, n);
    for (std::size_t k = 0; k < r.feeders.size(); ++k) {
        const std::size_t ch = r.channel_counts[k + 1];
        r.feeders[k]->push_block(std::span<const float>(r.buffers.devices[k + 1].data(), n * ch));
    }
    raise_meters(r, n);
    settle_block(r);
}

RenderBox master_callback(std::unique_ptr<Renderer> renderer, std::shared_ptr<PositionStamp> stamp,
                          std::shared_ptr<CallbackTimer> timer)
{
    (void)monotonic_ns();  // sets the clock's origin here rather than on the callback's first call
    return std::make_unique<MasterCallback>(std::move(renderer), std::move(stamp), std::move(timer));
}

void align_device_delays(Renderer& r, double main_frames, double second_frames)
{
    if (r.feeders.empty() || r.base_delays.empty()) return;
    const double lead = main_frames - second_frames;
    if (lead > 0.0) {
        // The base value changes along with the target, because apply_offset recomputes the target
        // from it when the user offset changes. With 44 frames against 0, the second interface
        // waits 44 more.
        r.base_delays[0] += lead;
        r.feeders[0]->set_latency_target(r.base_delays[0]);
    } else if (lead < 0.0) {
        // The opposite case: 0 against 44 raises a main base delay of 3646 to 3690. The base keeps
        // the full sum, while the delay in use is bounded by the ring.
        r.base_master_delay += platform::saturate_round<std::uint64_t>(-lead);
        r.master_delay = std::min<std::uint64_t>(r.base_master_delay, r.ring_frames - 1);
    }
}

}  // namespace tavrilen::engine
