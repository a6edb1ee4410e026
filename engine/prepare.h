// Song preparation: a list of track files becomes a PreparedSong, everything the audio callback
// needs to play the song, built and started on the calling thread [host] before the song is
// handed to the callback. Tracks that cannot be opened are left out with a warning; a file at
// another rate than the engine's plays converted to it (rate_matched_reader.h), with a note, and
// the song's timeline counts the engine's frames; files that will play badly are warned about;
// the song gets its SongBus, one strip (with shared mix
// controls) and one feeder and ring per track, the dynamic-guide track when cue clips are given,
// and a running track-reader thread. Nothing is logged: every message goes into the warnings or
// the error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/bus.h"
#include "engine/mixer.h"
#include "engine/track_reader.h"
#include "engine/transport.h"
#include "platform/result.h"

namespace tavrilen::engine {

/** The name of the dynamic guide track in track lists.  */
inline constexpr const char* kDynamicGuideName = "<guia-dinamico>";
inline constexpr std::size_t kRenderBlockFrames = 8192;

/** One track of a song: its file and the bus it feeds.  */
struct TrackEntry {
    std::filesystem::path path;
    StripKind kind = StripKind::Vs;
};

/** What preparation learned of one track.  */
struct TrackDescription {
    std::optional<std::uint64_t> declared_frames;
    std::filesystem::path path;  // kDynamicGuideName for the guide
    std::uint32_t channels = 1;
    std::uint32_t rate = 0;
    bool is_mp3 = false;
};

/** A track's controls from the song being replaced, so a re-preparation keeps its mix.  */
struct PreviousControls {
    std::filesystem::path path;
    std::shared_ptr<StripControls> controls;
};

struct PrepareRequest {
    std::vector<TrackEntry> tracks;
    std::optional<std::vector<PlanSegment>> plan;
    std::optional<std::vector<CueClip>> cue_clips;  // given (even empty): a dynamic guide track
    std::uint32_t rate = 44100;
    double read_ahead_seconds = kReadAheadSeconds;
    std::size_t block_frames = kRenderBlockFrames;
    std::uint64_t start_frame = 0;
    std::vector<PreviousControls> previous;
    /** Bytes the tracks' buffers may take; 0: the memory the system reports available.  */
    std::uint64_t memory_limit = 0;
    /** Files the process may hold open; 0: its soft limit in force.  */
    std::uint64_t open_file_limit = 0;
};

/** A song opened for playback but not yet handed to the callback. Dropping it stops and joins
    its track-reader thread.  */
struct PreparedSong {
    /** The callback's part: strips, VS master cell (1.0), taps, timeline length, bus and the
        start frame actually used.  */
    std::unique_ptr<LiveSong> live;
    std::vector<std::string> warnings;
    std::vector<std::shared_ptr<StripControls>> controls;  // the strips' controls, track order
    std::vector<TrackEntry> tracks;                        // opened tracks, then the guide
    std::vector<TrackDescription> descriptions;
    TrackReaderHandle reader;  // declared last: stops first, before the rings go
};

/** Prepares the song (see the file comment). Errors: "nenhuma faixa pode ser aberta{}" (": " and
    every warning joined by " | " when there are warnings), "o plano de reproducao esta vazio",
    "o segmento {} tem tamanho zero ou negativo ({}..{})", "a musica esta vazia", "a musica tem
    {} faixas e precisa de {} arquivos abertos, e so ha {} livres (limite do sistema: {})"
    (checked before any track opens), "a musica precisa de {} MB de memoria para as faixas e so
    ha {} MB disponiveis", a reader's
    error while counting a track without a declared length, a feeder's creation error, or the
    refusal to create the thread.  [host] */
[[nodiscard]] Result<PreparedSong> build_prepared_song(PrepareRequest request);

/** The notes and warnings about the tracks, in order: the tracks at each other rate the reader
    converts (one note per rate, "{files} esta(o) a {} Hz e toca(m) convertida(s) para os {} Hz do
    projeto."), each track at a rate it cannot convert (it plays at the wrong speed), MP3 mixed
    with another format (once), lengths more than 500 ms apart.  [any] */
[[nodiscard]] std::vector<std::string> song_warnings(
    const std::vector<TrackDescription>& descriptions, std::uint32_t engine_rate);

/** The controls of the first previous entry whose path equals `path` (paths_equal).  [any] */
[[nodiscard]] std::shared_ptr<StripControls> find_strip_controls(
    const std::vector<PreviousControls>& previous, const std::filesystem::path& path);

/** Path equality component by component, as Windows paths compare: "/" and "\" both separate,
    repeated separators and "." components do not count, letter case does. "a//b/./c" equals
    "a\b\c"; "/a" differs from "a".  [any] */
[[nodiscard]] bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tavrilen::engine
