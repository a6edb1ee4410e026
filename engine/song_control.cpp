/*
 * Gives callers the operations on a loaded song: loading, starting, seeking, gain and queries.
 * Engine state is read and changed under its lock, while play commands travel through the
 * transport's atomics. Loading prepares the song without holding the lock and takes it only to
 * install the result; seeking prepares under the lock, releases it while a playing song pauses,
 * then takes it again to install.
 */
#include "engine/song_control.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace tavrilen::engine {

namespace {

// A fixed wait, not a handshake: seek_to_frame does not check that the pause has finished.
constexpr auto kSeekPauseWait = std::chrono::milliseconds(60);

}  // namespace

std::uint32_t engine_sample_rate(Engine& engine)
{
    const std::lock_guard lock{engine.state->lock};
    return engine.state->rate;
}

Result<ReadySong> prepare_song(std::uint32_t rate, std::vector<TrackEntry> tracks,
                               std::optional<std::vector<PlanSegment>> plan,
                               std::optional<std::vector<CueClip>> cue_clips)
{
    PrepareRequest request;
    request.tracks = std::move(tracks);
    // Plan and cue clips are copied into the request because the originals move into the ReadySong
    // afterwards.
    request.plan = plan;
    request.cue_clips = cue_clips;
    request.rate = rate;
    request.read_ahead_seconds = kReadAheadSeconds;
    request.block_frames = kRenderBlockFrames;
    auto prepared = build_prepared_song(std::move(request));
    if (!prepared) return std::move(prepared).error();
    return ReadySong{std::move(*prepared), std::move(plan), std::move(cue_clips)};
}

Result<ReadySong> prepare_song(Engine& engine, std::vector<TrackEntry> tracks,
                               std::optional<std::vector<PlanSegment>> plan,
                               std::optional<std::vector<CueClip>> cue_clips)
{
    // The lock is held only while the rate is read, so a long preparation does not block other
    // callers.
    return prepare_song(engine_sample_rate(engine), std::move(tracks), std::move(plan), std::move(cue_clips));
}

std::vector<std::shared_ptr<StripControls>> install_song(Engine& engine, ReadySong song)
{
    // Copied before the song is moved away; the caller shares these controls with the installed
    // song.
    std::vector<std::shared_ptr<StripControls>> controls = song.prepared.controls;
    const std::lock_guard lock{engine.state->lock};
    install_into_state(*engine.state, std::move(song), false);
    return controls;
}

Result<std::vector<std::string>> load_song(Engine& engine, std::vector<TrackEntry> tracks,
                                           std::optional<std::vector<CueClip>> cue_clips)
{
    auto ready = prepare_song(engine, std::move(tracks), std::nullopt, std::move(cue_clips));
    if (!ready) return std::move(ready).error();
    // Taken before install_song consumes the prepared song.
    std::vector<std::string> warnings = ready->prepared.warnings;
    (void)install_song(engine, std::move(*ready));
    return warnings;
}

Result<void> start_playback(Engine& engine)
{
    {
        EngineState& s = *engine.state;
        const std::lock_guard lock{s.lock};
        // A song that failed to reopen is retried here. On another failure the newest reason is
        // stored, so a later start tries again, and neither the count nor the Play command
        // changes.
        if (s.reopen_error) {
            if (auto r = reopen_from_start(s); !r) {
                s.reopen_error = r.error().message();
                return Error{"nao consegui abrir a musica de novo: " + *s.reopen_error};
            }
        }
    }
    Transport& t = *engine.transport;
    t.play_count.fetch_add(1, std::memory_order_acq_rel);
    // Stored after the count with release order, so a thread that acquires this command also sees
    // the new count.
    t.command.store(static_cast<std::uint8_t>(TransportCommand::Play), std::memory_order_release);
    return ok();
}

Result<void> seek_to_frame(Engine& engine, std::uint64_t frame, bool resume)
{
    EngineState& s = *engine.state;
    std::optional<ReadySong> ready;
    {
        // Preparation comes before any pause, so a failed seek or a missing song leaves playback
        // running.
        const std::lock_guard lock{s.lock};
        auto prepared = prepare_at_frame(s, frame);
        if (!prepared) return std::move(prepared).error();
        if (!*prepared) return Error{"nenhuma musica carregada"};
        ready = std::move(**prepared);
    }
    Transport& t = *engine.transport;
    if (t.state.load(std::memory_order_acquire) == static_cast<std::uint8_t>(TransportState::Playing)) {
        pause_playback(t);
        // Slept without the lock, so other engine calls can proceed meanwhile.
        std::this_thread::sleep_for(kSeekPauseWait);  // the old song's pause fade runs meanwhile
    }
    const std::lock_guard lock{s.lock};
    install_into_state(s, std::move(*ready), resume);
    return ok();
}

void set_master_gain(Engine& engine, float gain)
{
    EngineState& s = *engine.state;
    const std::lock_guard lock{s.lock};
    // Negative gains become 0 as well; there is no upper limit.
    s.master_gain = gain > 0.0F ? gain : 0.0F;  // NaN too
    // Without a cell the value is still kept in the state.
    if (s.gain_cell) s.gain_cell->store(s.master_gain, std::memory_order_release);
}

std::optional<std::string> take_message(Engine& engine)
{
    EngineState& s = *engine.state;
    const std::lock_guard lock{s.lock};
    // Reading also clears the message, so each one is delivered once.
    return std::exchange(s.pending_message, std::nullopt);
}

std::vector<TrackInfo> track_list(Engine& engine)
{
    EngineState& s = *engine.state;
    const std::lock_guard lock{s.lock};
    std::vector<TrackInfo> out;
    if (!s.song) return out;
    // The shorter list sets the count, so neither index can run past its end.
    const std::size_t n = std::min(s.song->tracks.size(), s.song->descriptions.size());
    for (std::size_t i = 0; i < n; ++i) out.push_back({s.song->tracks[i], s.song->descriptions[i]});
    return out;
}

std::optional<std::vector<PlanSegment>> plan_segments(Engine& engine)
{
    EngineState& s = *engine.state;
    const std::lock_guard lock{s.lock};
    if (!s.song) return std::nullopt;
    if (s.song->plan) return s.song->plan;
    // A song without a plan is reported as one segment from 0 to its total frames; an empty
    // optional means no song is loaded.
    return std::vector<PlanSegment>{{0, s.song->total_frames}};
}

double song_duration_s(Engine& engine)
{
    EngineState& s = *engine.state;
    const std::lock_guard lock{s.lock};
    if (!s.song) return 0.0;
    // 441000 frames at 44100 Hz give 10.0 s.
    return static_cast<double>(s.song->total_frames) / static_cast<double>(s.rate);
}

}  // namespace tavrilen::engine
