/*
 * Carries songs, commands and measurements between the control side and the audio callback. A
 * hand-off stores the command, installs the song's bus and queues the song; the callback adopts it
 * and puts the previous one on the retired list, which the control side later empties. Stop and
 * pause normally just store a command, but once the render is gone they also settle the state
 * themselves. Plan switches are checked against the playhead before they reach the bus, and
 * PositionStamp pairs a playhead with a time on the monotonic clock defined here.
 */
#include "engine/transport.h"

#include <chrono>

#include <fmt/format.h>

#include "engine/callback_timing.h"
#include "platform/saturate.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tavrilen::engine {

namespace {

// Reserved up front so that adoption on the audio thread can retire this many songs between two
// clean-ups without allocating.
constexpr std::size_t kRetiredRoom = 4;

// Hints to an x86 processor that the caller is spinning; on other processors it does nothing and
// the caller simply retries.
void cpu_pause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

}  // namespace

DeviceMeter::DeviceMeter(std::size_t channels)
    : channels_(channels), slots_(std::make_unique<std::atomic<std::uint32_t>[]>(channels))
{
    for (std::size_t i = 0; i < channels_; ++i) slots_[i].store(0);
}

void DeviceMeter::raise_rt(std::size_t ch, float peak) noexcept
{
    if (ch < channels_) raise_peak_rt(slots_[ch], peak);
}

float DeviceMeter::take(std::size_t ch) noexcept
{
    if (ch >= channels_) return 0.0F;
    // Reading and clearing in one atomic step means a peak raised at the same moment is either
    // returned now or kept for the next take.
    return peak_value(slots_[ch].exchange(0, std::memory_order_relaxed));
}

DeviceMeter new_peak_meter(std::size_t channels) { return DeviceMeter(channels); }

Transport::Transport(const std::vector<std::uint32_t>& device_channel_counts)
{
    device_meters.reserve(device_channel_counts.size());
    for (const std::uint32_t c : device_channel_counts) device_meters.push_back(new_peak_meter(c));
    retired_songs.reserve(kRetiredRoom);
}

Transport::~Transport() = default;

namespace {

/** Moves the retired songs into `out` (room for one more); pending_song_lock is held.  */
void take_retired(Transport& t, std::vector<std::unique_ptr<LiveSong>>& out)
{
    // The extra place is for the pending song that hand_off_song adds, so no push_back under the
    // lock has to reallocate.
    out.reserve(out.size() + t.retired_songs.size() + 1);
    for (auto& s : t.retired_songs) out.push_back(std::move(s));
    t.retired_songs.clear();  // keeps its storage
}

}  // namespace

std::uint64_t hand_off_song(Transport& t, std::unique_ptr<LiveSong> song, bool play)
{
    const TransportCommand cmd = play                   ? TransportCommand::Play
                                 : song->start_frame > 0 ? TransportCommand::Pause
                                                         : TransportCommand::Stop;
    // Stored before the song is queued, so a callback that adopts the song already finds the
    // command meant for it, or a later one.
    t.command.store(static_cast<std::uint8_t>(cmd), std::memory_order_release);
    std::shared_ptr<SongBus> old_bus;
    {
        const std::lock_guard lock(t.bus_lock);
        // The previous bus moves into old_bus and is let go when the function returns, so if this
        // was its last owner it is not destroyed under bus_lock.
        old_bus = std::exchange(t.current_bus, song->bus);
    }
    const std::uint64_t g = t.song_generation.fetch_add(1) + 1;
    // What the callback retired (and a pending song it never took) is freed after the lock is
    // released, so the callback's try-lock is never held up by the freeing.
    std::vector<std::unique_ptr<LiveSong>> to_free;
    {
        const std::lock_guard lock(t.pending_song_lock);
        take_retired(t, to_free);
        if (t.pending_song) to_free.push_back(std::move(t.pending_song));
        t.pending_song = std::move(song);
        t.pending_generation = g;
    }
    note_activity(Activity::SongChange);
    return g;
}

bool release_retired_songs(Transport& t)
{
    std::vector<std::unique_ptr<LiveSong>> to_free;  // freed once the lock is released
    // Must stay declared after to_free: locals are destroyed in reverse order, so the lock is
    // released before the songs are freed.
    const std::lock_guard lock(t.pending_song_lock);
    if (t.retired_songs.empty()) return false;
    take_retired(t, to_free);
    return true;
}

bool adopt_pending_song_rt(Transport& t, std::unique_ptr<LiveSong>& live,
                           std::uint64_t& generation) noexcept
{
    std::unique_lock lock(t.pending_song_lock, std::try_to_lock);
    // On a busy or empty slot `live` and `generation` are left untouched, and the callback can go
    // on with the song it has.
    if (!lock.owns_lock() || !t.pending_song) return false;
    std::unique_ptr<LiveSong> next = std::move(t.pending_song);
    generation = t.pending_generation;
    // There is no live song at the first adoption; pushing the null would make
    // release_retired_songs report a song that never was.
    if (live) t.retired_songs.push_back(std::move(live));
    live = std::move(next);
    return true;
}

namespace {

/** With no callback to do it, the state follows a stop or a pause at once, so that what is
    shown is what is heard.  */
void settle_without_render(Transport& t)
{
    // seq_cst with the stores of the command and of the flag: a stop written as the render is
    // found gone is seen by one side or the other.
    if (!t.render_gone.load()) return;
    // A play command matches neither branch and leaves the state as it is.
    const std::uint8_t command = t.command.load();
    if (command == static_cast<std::uint8_t>(TransportCommand::Stop)) {
        // Written before the state, so a reader that acquires Stopped does not see the old
        // playhead.
        t.position.store(0, std::memory_order_release);
        t.state.store(static_cast<std::uint8_t>(TransportState::Stopped), std::memory_order_release);
    } else if (command == static_cast<std::uint8_t>(TransportCommand::Pause)) {
        std::uint8_t playing = static_cast<std::uint8_t>(TransportState::Playing);
        // Only Playing may turn into Paused; a pause that comes while stopped leaves the state
        // stopped.
        t.state.compare_exchange_strong(playing, static_cast<std::uint8_t>(TransportState::Paused),
                                        std::memory_order_acq_rel);
    }
}

}  // namespace

void stop_playback(Transport& t)
{
    t.command.store(static_cast<std::uint8_t>(TransportCommand::Stop));
    settle_without_render(t);
}

void pause_playback(Transport& t)
{
    t.command.store(static_cast<std::uint8_t>(TransportCommand::Pause));
    settle_without_render(t);
}

void mark_render_gone(Transport& t)
{
    // The flag has to be set first, since settle_without_render returns at once while it is false.
    t.render_gone.store(true);
    settle_without_render(t);
}

void set_test_tone(Transport& t, std::optional<ToneTarget> target)
{
    std::uint32_t v = 0;
    // Adding 1 keeps 0 free to mean off: device 0, channel 0 gives 1, and device 1, channel 3
    // gives 256 + 3 + 1 = 260. The largest accepted pair, 65534 and 255, gives 16776960, which
    // fits in 32 bits.
    if (target && target->device < 65535 && target->channel < 256) {
        v = static_cast<std::uint32_t>(target->device * 256 + target->channel + 1);
    }
    t.test_tone.store(v, std::memory_order_release);
}

std::optional<std::uint64_t> timeline_frames(Transport& t)
{
    const std::lock_guard lock(t.bus_lock);
    if (!t.current_bus) return std::nullopt;
    return bus_timeline_length(*t.current_bus);
}

std::optional<std::uint64_t> pending_switch_point(Transport& t)
{
    // Held across both the check and the load, so they concern the same bus even if a hand-off is
    // under way.
    const std::lock_guard lock(t.bus_lock);
    if (!t.current_bus || !t.current_bus->switch_pending()) return std::nullopt;
    return t.current_bus->switch_frame.load(std::memory_order_acquire);
}

std::uint64_t plan_switch_lead_frames(double rate)
{
    // At 44100 Hz this is 400 * 44100 / 1000 = 17640 frames.
    return platform::saturate_cast<std::uint64_t>(400.0 * rate / 1000.0);
}

Result<std::uint64_t> schedule_plan_switch(Transport& t, double rate, std::uint64_t at,
                                           std::vector<PlanSegment> plan,
                                           std::optional<std::vector<CueClip>> cues)
{
    std::shared_ptr<SongBus> bus;
    {
        const std::lock_guard lock(t.bus_lock);
        // The copy keeps the bus alive after the lock is released, even if a hand-off replaces
        // current_bus meanwhile.
        bus = t.current_bus;
    }
    if (!bus) return Error{"nenhuma musica carregada"};
    const std::uint64_t lead = plan_switch_lead_frames(rate);
    const std::uint64_t position = t.position.load(std::memory_order_acquire);
    // The order of the tests matters: for a point behind the playhead the unsigned subtraction
    // would wrap to a huge lead and be accepted.
    if (at >= position && at - position >= lead) {
        note_activity(Activity::Jump);
        return request_plan_switch(*bus, at, std::move(plan), std::move(cues));
    }
    // A point behind the playhead is reported as 0 ms ahead. The message rounds to whole
    // milliseconds, so 17639 frames at 44100 Hz, 399.98 ms, reads as 400.
    const double ahead = at > position ? static_cast<double>(at - position) : 0.0;
    return Error{fmt::format(
        "tarde demais para trocar nesse ponto ({:.0f} ms a frente; precisa de pelo menos {:.0f} "
        "ms): escolha um compasso mais adiante",
        ahead * 1000.0 / rate, 400.0)};
}

namespace {

std::chrono::steady_clock::time_point monotonic_origin() noexcept
{
    // Initialised once, even when several threads make the first call together; both clock
    // functions below measure from it.
    static const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    return origin;
}

}  // namespace

std::uint64_t monotonic_ns() noexcept
{
    const auto d = std::chrono::steady_clock::now() - monotonic_origin();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    // On the very first call the clock may be read just before the origin is set, which gives a
    // small negative difference; it is clamped to 0.
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::uint64_t monotonic_from_steady_ns(std::int64_t steady_ns) noexcept
{
    const std::int64_t origin =
        std::chrono::duration_cast<std::chrono::nanoseconds>(monotonic_origin().time_since_epoch()).count();
    return steady_ns > origin ? static_cast<std::uint64_t>(steady_ns - origin) : 0;
}

// Allows one writer at a time: the count is loaded and stored rather than incremented atomically,
// so two writers could publish under the same count.
void PositionStamp::publish_rt(std::uint64_t pos, std::uint64_t time, bool is_playing) noexcept
{
    // The fields are stored with release after the odd count, so a reader that sees any new
    // field value also sees the odd count on its second look (no standalone fence needed).
    const std::uint64_t s = sequence.load(std::memory_order_relaxed);
    sequence.store(s + 1, std::memory_order_relaxed);
    position.store(pos, std::memory_order_release);
    time_ns.store(time, std::memory_order_release);
    playing.store(is_playing, std::memory_order_release);
    sequence.store(s + 2, std::memory_order_release);
}

PositionStamp::Value PositionStamp::read() const noexcept
{
    for (;;) {
        const std::uint64_t s1 = sequence.load(std::memory_order_acquire);
        Value v{position.load(std::memory_order_acquire), time_ns.load(std::memory_order_acquire),
                playing.load(std::memory_order_acquire)};
        // The acquire loads above keep this second look from moving ahead of them, so an equal,
        // even count proves the three fields belong to one publication.
        const std::uint64_t s2 = sequence.load(std::memory_order_relaxed);
        if ((s1 & 1U) == 0 && s1 == s2) return v;
        cpu_pause();
    }
}

}  // namespace tavrilen::engine
