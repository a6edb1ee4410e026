/*
 * Rebuilds the installed song from what the state kept of it and swaps the new copy in. A request
 * is first copied out of the state, then prepared, which touches no state, and last installed.
 * That split lets a caller hold the control lock just for the first and last steps, while
 * prepare_at_frame and reopen_from_start run the steps together. A failed preparation returns
 * before the install, so the old song stays in place.
 */
#include "engine/engine_state.h"

#include "platform/join_texts.h"

namespace tavrilen::engine {

std::optional<PrepareRequest> request_at_frame(const EngineState& s, std::uint64_t frame)
{
    if (!s.song) return std::nullopt;
    const LoadedSong& loaded = *s.song;
    PrepareRequest request;
    for (const TrackEntry& t : loaded.tracks) {
        if (t.path.native() != kDynamicGuideName) request.tracks.push_back(t);
    }
    // Pairs run over the full track list, guide included, so one index means the same track in
    // both lists; the shorter length bounds the loop.
    const std::size_t paired = std::min(loaded.tracks.size(), loaded.controls.size());
    for (std::size_t i = 0; i < paired; ++i) {
        request.previous.push_back(PreviousControls{loaded.tracks[i].path, loaded.controls[i]});
    }
    request.plan = loaded.plan;
    request.cue_clips = loaded.cue_clips;
    request.rate = s.rate;
    request.read_ahead_seconds = kReadAheadSeconds;
    request.block_frames = kRenderBlockFrames;
    request.start_frame = frame;
    return request;
}

Result<ReadySong> prepare_request(PrepareRequest request)
{
    // The result keeps copies of the plan and the cue clips the song was prepared with.
    ReadySong ready{{}, request.plan, request.cue_clips};
    // The copies above must come before this move, which gives the request away.
    auto prepared = build_prepared_song(std::move(request));
    if (!prepared) return std::move(prepared).error();
    ready.prepared = std::move(*prepared);
    return ready;
}

Result<std::optional<ReadySong>> prepare_at_frame(EngineState& s, std::uint64_t frame)
{
    auto request = request_at_frame(s, frame);
    if (!request) return std::optional<ReadySong>{};
    auto ready = prepare_request(std::move(*request));
    if (!ready) return std::move(ready).error();
    return std::optional<ReadySong>{std::move(*ready)};
}

void install_into_state(EngineState& s, ReadySong song, bool play)
{
    PreparedSong& p = song.prepared;
    // Set before the hand-off, so the callback does not start the new song at another gain.
    p.live->gain_cell->store(s.master_gain, std::memory_order_release);
    s.gain_cell = p.live->gain_cell;
    // Read now, because the hand-off below moves the live part away.
    const std::uint64_t total = p.live->total_frames;
    s.installed_generation = hand_off_song(*s.transport, std::move(p.live), play);
    s.reopen_error.reset();
    LoadedSong loaded{std::move(p.controls), std::move(p.tracks),    std::move(p.descriptions),
                      std::move(p.warnings), std::move(song.plan),   std::move(song.cue_clips),
                      total,                 std::move(p.reader)};
    // The previous song goes here: its track-reader thread is stopped and joined.
    s.song.reset();
    s.song.emplace(std::move(loaded));
}

void install_reopened(EngineState& s, ReadySong song, bool play)
{
    std::vector<std::string> skipped;
    for (const std::string& w : song.prepared.warnings) {
        if (w.rfind("faixa ignorada", 0) == 0) skipped.push_back(w);
    }
    // With nothing skipped, an earlier message not yet taken stays.
    if (!skipped.empty()) s.pending_message = platform::join_texts(skipped, " | ");
    install_into_state(s, std::move(song), play);
}

Result<void> reopen_from_start(EngineState& s)
{
    auto ready = prepare_at_frame(s, 0);
    if (!ready) return std::move(ready).error();
    if (!*ready) return ok();
    install_reopened(s, std::move(**ready), false);
    return ok();
}

}  // namespace tavrilen::engine
