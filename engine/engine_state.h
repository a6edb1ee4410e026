// The engine's state behind its control lock: the installed song and what the control side
// keeps of it. The song operations (song_control.h) and the maintenance thread's re-opening take
// the lock (the re-opening only to read what to prepare and to install the result: it prepares
// without it); stop, pause, the test tone, the status queries and plan switches work on the
// lock-free Transport instead. Lock order: this lock, then the Transport's bus lock, then a
// SongBus's own; the Transport's pending-song lock comes after this one.
//
// The functions here expect the caller to hold `lock`, except prepare_request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/bus.h"
#include "engine/prepare.h"
#include "engine/transport.h"
#include "platform/result.h"

namespace tavrilen::engine {

/** What the control side keeps of the installed song; the callback owns the LiveSong part.
    Dropping it stops and joins the song's track-reader thread.  */
struct LoadedSong {
    std::vector<std::shared_ptr<StripControls>> controls;  // track order
    std::vector<TrackEntry> tracks;                        // the dynamic guide last, when present
    std::vector<TrackDescription> descriptions;
    std::vector<std::string> warnings;
    std::optional<std::vector<PlanSegment>> plan;
    std::optional<std::vector<CueClip>> cue_clips;
    std::uint64_t total_frames = 0;
    TrackReaderHandle reader;  // declared last: stops first
};

/** A prepared song with the plan and cue clips it was prepared with.  */
struct ReadySong {
    PreparedSong prepared;
    std::optional<std::vector<PlanSegment>> plan;
    std::optional<std::vector<CueClip>> cue_clips;
};

struct EngineState {
    EngineState(std::shared_ptr<Transport> t, std::uint32_t sample_rate)
        : transport(std::move(t)), rate(sample_rate)
    {
    }

    std::mutex lock;  // the engine's control lock; guards everything below
    std::optional<LoadedSong> song;
    std::optional<std::string> reopen_error;     // re-opening after a stop or the end failed
    std::optional<std::string> pending_message;  // for the user, taken once
    std::shared_ptr<Transport> transport;
    std::uint32_t rate;
    std::shared_ptr<GainCell> gain_cell;  // the installed song's VS master
    std::uint64_t installed_generation = 0;
    float master_gain = 1.0F;
};

/** What preparing the installed song again from timeline frame `frame` takes: its tracks
    without the dynamic guide (which comes back from the cue clips), its controls, plan and cue
    clips; none without a song.  [any, lock held] */
[[nodiscard]] std::optional<PrepareRequest> request_at_frame(const EngineState& s,
                                                             std::uint64_t frame);

/** Prepares `request`, keeping its plan and cue clips with the result. Needs no lock: this is
    the slow part (opening the tracks, filling their buffers).  [host, maintenance] */
[[nodiscard]] Result<ReadySong> prepare_request(PrepareRequest request);

/** request_at_frame, then prepare_request; none without a song.  [host, lock held] */
[[nodiscard]] Result<std::optional<ReadySong>> prepare_at_frame(EngineState& s, std::uint64_t frame);

/** Hands the song to the callback (command play when `play`) and makes it the installed song;
    the previous one is released after the hand-off.  [host, lock held] */
void install_into_state(EngineState& s, ReadySong song, bool play);

/** Installs a song prepared again from frame 0 (command play when `play`); its "faixa
    ignorada" warnings become the pending message.  [host, maintenance, lock held] */
void install_reopened(EngineState& s, ReadySong song, bool play);

/** The installed song prepared again from frame 0 and installed stopped, all under the lock;
    its "faixa ignorada" warnings become the pending message. Nothing without a song.  [host,
    lock held] */
[[nodiscard]] Result<void> reopen_from_start(EngineState& s);

}  // namespace tavrilen::engine
