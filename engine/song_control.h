// Song operations of a running engine: preparing and installing a song, loading in one step,
// starting playback (re-opening a song that stopped or ended when its automatic re-opening
// failed), moving to another frame, the backing-track master gain, the pending message, and the
// queries on the loaded song. Each takes the engine's control lock for its own duration, except
// where said. Stop and pause are stop_playback / pause_playback on the Transport (transport.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace tavrilen::engine {

/** One entry of track_list: a track and what preparation learned of it.  */
struct TrackInfo {
    TrackEntry track;
    TrackDescription description;
};

/** The engine's rate in Hz.  [host] */
[[nodiscard]] std::uint32_t engine_sample_rate(Engine& engine);

/** Prepares a song from frame 0 at `rate` with its track readers running; takes no lock.
    Errors: the preparation's.  [any] */
[[nodiscard]] Result<ReadySong> prepare_song(std::uint32_t rate, std::vector<TrackEntry> tracks,
                                             std::optional<std::vector<PlanSegment>> plan,
                                             std::optional<std::vector<CueClip>> cue_clips);

/** Prepares a song from frame 0 (outside the lock, which it takes only to read the rate).
    Errors: the preparation's.  [host] */
[[nodiscard]] Result<ReadySong> prepare_song(Engine& engine, std::vector<TrackEntry> tracks,
                                             std::optional<std::vector<PlanSegment>> plan,
                                             std::optional<std::vector<CueClip>> cue_clips);

/** Installs a prepared song stopped; returns its tracks' shared mix controls.  [host] */
std::vector<std::shared_ptr<StripControls>> install_song(Engine& engine, ReadySong song);

/** prepare_song without a plan, then install_song; returns the preparation's warnings.  [host] */
[[nodiscard]] Result<std::vector<std::string>> load_song(Engine& engine,
                                                         std::vector<TrackEntry> tracks,
                                                         std::optional<std::vector<CueClip>> cue_clips);

/** Plays: first re-opens the song when its automatic re-opening failed ("nao consegui abrir a
    musica de novo: {}", the transport untouched), then counts the play and sets the play
    command.  [host] */
[[nodiscard]] Result<void> start_playback(Engine& engine);

/** Installs the song prepared again at `frame`, pausing first (60 ms) when it plays; plays on
    when `resume`. Errors: "nenhuma musica carregada", the preparation's.  [host] */
[[nodiscard]] Result<void> seek_to_frame(Engine& engine, std::uint64_t frame, bool resume);

/** The backing-track master gain (below 0 or NaN gives 0).  [host] */
void set_master_gain(Engine& engine, float gain);

/** The pending message for the user, once.  [host] */
[[nodiscard]] std::optional<std::string> take_message(Engine& engine);

/** The loaded tracks; empty without a song.  [host] */
[[nodiscard]] std::vector<TrackInfo> track_list(Engine& engine);

/** The loaded song's plan (one segment over the whole song without one); none without a
    song.  [host] */
[[nodiscard]] std::optional<std::vector<PlanSegment>> plan_segments(Engine& engine);

/** The loaded song's length in seconds; 0 without a song.  [host] */
[[nodiscard]] double song_duration_s(Engine& engine);

}  // namespace tavrilen::engine
