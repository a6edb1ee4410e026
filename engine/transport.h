// Transport block and song hand-off.
//
// The control side (engine calls) and the main device's audio callback never share a lock the
// callback could wait on. They meet in the Transport: independent atomic fields plus two small
// locks the callback only try-locks:
//
//   pending_song_lock  guards pending_song and retired_songs. hand_off_song [host] holds it
//                      (blocking) to queue the next song and to free the songs the callback has
//                      retired; adopt_pending_song_rt [rt] only try-locks it, so a busy slot
//                      just delays the adoption by one block. The callback never frees a song.
//   bus_lock           guards current_bus; taken by the control side and the host's queries,
//                      never by the callback.
//
// Lock order: the engine's control lock, then bus_lock, then a SongBus's own lock;
// pending_song_lock comes after the control lock and is never held with the bus locks.
//
// PositionStamp is a sequence lock through which the recording input learns the (position,
// time, playing) triple of the block being played.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/bus.h"
#include "engine/mixer.h"
#include "platform/result.h"

namespace tavrilen::engine {

/** One atomic peak slot per channel of a device (bits of a non-negative float). The render
    raises a slot to the block's peak; the host reads a slot by exchanging it with 0, so each
    read gives the peak since the previous read.  */
class DeviceMeter {
public:
    explicit DeviceMeter(std::size_t channels);
    DeviceMeter(DeviceMeter&&) noexcept = default;

    [[nodiscard]] std::size_t channel_count() const { return channels_; }
    /** Raises channel ch to `peak` (NaN ignored).  [rt] */
    void raise_rt(std::size_t ch, float peak) noexcept;
    /** The peak since the previous take, leaving 0.  [host] */
    [[nodiscard]] float take(std::size_t ch) noexcept;

private:
    std::size_t channels_;
    std::unique_ptr<std::atomic<std::uint32_t>[]> slots_;
};

/** A DeviceMeter of `channels` zero slots.  [host] */
[[nodiscard]] DeviceMeter new_peak_meter(std::size_t channels);

/** The part of a prepared song that the audio callback owns while it plays. Handed over whole,
    never shared with the control side after the hand-off.  */
struct LiveSong {
    std::vector<Strip> strips;
    std::shared_ptr<GainCell> gain_cell;  // VS master, also held by the control side
    MasterRamp master_ramp;               // empty at hand-off
    std::vector<TrackTap> taps;           // same order as strips
    std::uint64_t total_frames = 0;       // length of the song's timeline
    std::shared_ptr<SongBus> bus;
    std::uint64_t start_frame = 0;        // timeline frame the song was prepared at
};

enum class TransportCommand : std::uint8_t { Stop = 0, Play = 1, Pause = 2 };
enum class TransportState : std::uint8_t { Stopped = 0, Playing = 1, Paused = 2 };

/** The shared block between the control side and the render. Every numeric field is its own
    atomic; no pair of them is promised to be seen together.  */
struct Transport {
    /** One meter per output device, main interface first; everything else zero, no bus, no
        pending song, command stop, state stopped.  */
    explicit Transport(const std::vector<std::uint32_t>& device_channel_counts);
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    ~Transport();

    std::vector<DeviceMeter> device_meters;
    std::atomic<std::uint64_t> position{0};           // render: playhead on the timeline
    std::atomic<std::uint64_t> reload_generation{0};  // render: song that stopped or ended
    std::atomic<std::uint64_t> song_generation{0};    // hand_off_song: counter of hand-offs
    std::atomic<std::uint64_t> completed_songs{0};    // render: songs played to their end
    std::atomic<std::uint64_t> play_count{0};         // start_playback: play starts requested
    std::atomic<std::uint64_t> plays_at_stop{0};      // render: play_count as of the last play
                                                      // it took, when its song stopped or ended
    std::atomic<std::int64_t> offset_frames{0};       // second interface offset (+ delays it)
    std::atomic<std::uint64_t> track_underruns{0};    // render: track rings found short
    std::atomic<std::uint32_t> test_tone{0};          // 0 off, else device * 256 + channel + 1
    std::atomic<std::uint8_t> command{0};             // TransportCommand
    std::atomic<std::uint8_t> state{0};               // TransportState
    std::atomic<bool> finished{false};                // the song played to its end
    std::atomic<bool> reload_requested{false};        // the live song must be re-opened
    std::atomic<bool> render_gone{false};             // the main device is lost: its callback
                                                      // runs no more (set by the maintenance)

    std::mutex bus_lock;
    std::shared_ptr<SongBus> current_bus;  // guarded by bus_lock

    std::mutex pending_song_lock;
    std::unique_ptr<LiveSong> pending_song;  // guarded by pending_song_lock
    std::uint64_t pending_generation = 0;    // guarded by pending_song_lock
    std::vector<std::unique_ptr<LiveSong>> retired_songs;  // guarded by pending_song_lock
};

/** Makes `song` the callback's next song and returns its generation (the first hand-off gets 1).
    Sets the command first: play when `play`; otherwise pause when the song starts after frame 0
    (it waits there), else stop. Frees, here on the control side, the songs the callback retired
    and a pending song it never took.  [host] */
std::uint64_t hand_off_song(Transport& t, std::unique_ptr<LiveSong> song, bool play);

/** Frees the songs the callback has retired, here on the calling side, so a replaced song (after
    a stop, a seek or a change of song) gives back its rings at once rather than at the next
    hand-off; true when there was one. The engine's maintenance thread calls it on every
    tick.  [any, not rt] */
bool release_retired_songs(Transport& t);

/** Takes the pending song when the slot is free and holds one: the previous live song goes to
    retired_songs (never freed here) and `live`/`generation` become the new ones. False when the
    slot was busy or empty. Allocates only if retired_songs must grow (it keeps room for 4).
    [rt] */
bool adopt_pending_song_rt(Transport& t, std::unique_ptr<LiveSong>& live,
                           std::uint64_t& generation) noexcept;

/** command := stop; with the render gone, also state := stopped at frame 0.  [any] */
void stop_playback(Transport& t);
/** command := pause; with the render gone, also state := paused when it was playing.  [any] */
void pause_playback(Transport& t);

/** Marks the render gone (its device is lost, so no callback runs again) and gives the state
    the last stop or pause, which no callback will. Idempotent.  [any] */
void mark_render_gone(Transport& t);

/** A test-tone target: device and channel.  */
struct ToneTarget {
    std::uint64_t device = 0;
    std::uint64_t channel = 0;
};

/** test_tone := device * 256 + channel + 1 for a target with device < 65535 and channel < 256,
    else 0 (off).  [any] */
void set_test_tone(Transport& t, std::optional<ToneTarget> target);

/** The installed song's timeline length; none without a song.  [host] */
[[nodiscard]] std::optional<std::uint64_t> timeline_frames(Transport& t);

/** The timeline frame of the installed song's pending plan switch; none when no switch is
    pending or no song is installed.  [host] */
[[nodiscard]] std::optional<std::uint64_t> pending_switch_point(Transport& t);

/** The minimum lead of a plan switch ahead of the playhead: 400 ms in whole frames.  */
[[nodiscard]] std::uint64_t plan_switch_lead_frames(double rate);

/** Asks the installed song's bus to switch to `plan` from timeline frame `at`, which must lie at
    least 400 ms ahead of the playhead. Errors: "nenhuma musica carregada", "tarde demais para
    trocar nesse ponto ({:.0} ms a frente; precisa de pelo menos {:.0} ms): escolha um compasso
    mais adiante", and the bus's own.  [host] */
[[nodiscard]] Result<std::uint64_t> schedule_plan_switch(Transport& t, double rate,
                                                         std::uint64_t at,
                                                         std::vector<PlanSegment> plan,
                                                         std::optional<std::vector<CueClip>> cues);

/** Nanoseconds since the process-wide monotonic origin (set on first use); 0 when the clock
    reads earlier than the origin.  [any] */
[[nodiscard]] std::uint64_t monotonic_ns() noexcept;

/** A time of std::chrono::steady_clock (nanoseconds since its epoch, as audio_stream.h's times)
    on monotonic_ns's clock; 0 when earlier than the origin.  [any] */
[[nodiscard]] std::uint64_t monotonic_from_steady_ns(std::int64_t steady_ns) noexcept;

/** (position, time, playing) of the block being played, published by the main device callback
    under a sequence counter (odd while written).  */
struct PositionStamp {
    std::atomic<std::uint64_t> sequence{0};
    std::atomic<std::uint64_t> position{0};
    std::atomic<std::uint64_t> time_ns{0};
    std::atomic<bool> playing{false};

    struct Value {
        std::uint64_t position = 0;
        std::uint64_t time_ns = 0;
        bool playing = false;
    };

    /** Writes the three fields between two increments of the sequence.  [rt] */
    void publish_rt(std::uint64_t pos, std::uint64_t time, bool is_playing) noexcept;
    /** A consistent copy: retries (with a pause hint) while the sequence is odd or changes.  [any] */
    [[nodiscard]] Value read() const noexcept;
};

}  // namespace tavrilen::engine
