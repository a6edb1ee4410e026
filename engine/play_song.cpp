/*
 * Plays one song folder in a single blocking call: it lists the tracks, starts an engine, loads
 * the song, starts playback and polls until a reason to stop appears. The engine is held by a
 * local result, so it ends with the call on each return path, and the status has to be copied into
 * the report before that.
 */
#include "engine/play_song.h"

#include <chrono>
#include <thread>

#include "engine/engine.h"
#include "engine/song_control.h"
#include "engine/song_folder.h"
#include "platform/saturate.h"

namespace tavrilen::engine {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(5);
// A stop fades out over fade_ms of device time; the wall clock only bounds a stalled device.
constexpr auto kStopWait = std::chrono::seconds(5);

}  // namespace

Result<PlaySongReport> play_song_folder(const PlaySongRequest& request)
{
    auto files = list_song_tracks(request.folder);
    if (!files) return std::move(files).error();
    std::vector<TrackEntry> tracks;
    for (const auto& path : *files) {
        tracks.push_back(TrackEntry{path, request.kind_of(path.filename().string())});
    }

    auto started = start_engine(request.settings);
    if (!started) return std::move(started).error();
    Engine& engine = **started;
    PlaySongReport report;
    report.warnings = engine.warnings;
    auto loaded = load_song(engine, std::move(tracks), std::nullopt);
    if (!loaded) return std::move(loaded).error();
    report.warnings.insert(report.warnings.end(), loaded->begin(), loaded->end());

    const auto main_frames = [&] { return engine.streams.front().counters()->frames.load(); };
    std::optional<std::uint64_t> until;
    if (request.seconds) {
        // Counted from the frames already played, as the device may be running before the song
        // starts: 0.5 s at 44100 Hz is 22050 frames more.
        until = main_frames() +
                platform::saturate_cast<std::uint64_t>(*request.seconds * engine.sample_rate);
    }
    if (auto played = start_playback(engine); !played) return std::move(played).error();
    Transport& t = *engine.transport;
    for (;;) {
        if (t.completed_songs.load() > 0) break;
        if (until && main_frames() >= *until) break;
        // A lost device may stop counting frames, and then neither test above would end the loop.
        if (engine_status(engine).any_lost) break;
        std::this_thread::sleep_for(kPoll);
    }

    stop_playback(t);
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    // The stop only begins the fade, so the state stays Playing for a while.
    while (t.state.load() == static_cast<std::uint8_t>(TransportState::Playing) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPoll);
    }
    report.finished = t.completed_songs.load() > 0;
    report.status = engine_status(engine);
    return report;
}

}  // namespace tavrilen::engine
