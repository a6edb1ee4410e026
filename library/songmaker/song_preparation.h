// Turning a folder of separated stems into a playable song: the tempo and first downbeat, every
// stem shifted so that a two-bar count-in fits before the first downbeat (as far as the start of
// the recording allows), a synthesised click, the song's parts (from a chord chart when one is
// given and can be heard, else from the audio), both spoken guides, and song.json with the new
// grid, sections, cue clips and track roles. Stems are shifted before the click is written, and
// the song document is written last, after all audio.
//
// The analysis steps arrive as services so that callers (and tools) can put a known estimate or
// known parts in their place; a chart is heard with the speech model (chart_listening.h), or with
// a driver's replaying recogniser.  [job]
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/analysis/song_parts.h"
#include "library/analysis/tempo.h"
#include "library/song/job_progress.h"
#include "library/song/song_map.h"
#include "library/speech/recognizer.h"
#include "platform/result.h"

namespace tavrilen::library {

/** The tempo of a song from its drums, bass and mix at `rate`.  */
using TempoEstimator = std::function<Result<TempoEstimate>(std::optional<std::span<const float>> drums,
                                                           std::optional<std::span<const float>> bass,
                                                           std::span<const float> mix, std::uint32_t rate)>;

/** The parts of a song from its stems (every stem but "voz" and "bateria" in `others`).  */
using PartDetector = std::function<std::vector<SongPart>(
    std::span<const std::span<const float>> others, std::optional<std::span<const float>> vocals,
    std::optional<std::span<const float>> drums, std::uint32_t rate, const BeatGrid& grid, std::uint32_t bars)>;

struct PrepareServices {
    TempoEstimator estimate_tempo;  // 4/4
    TempoEstimator estimate_grid;   // 6/8 (an eighth-note pulse)
    PartDetector detect_parts;
    SpeechLoader speech_loader;         // hears the chart; empty: the speech model file
    std::filesystem::path voice_cache;  // where spoken words are kept ("voz" of the data folder)
};

/** The audio analysis, `speech_loader` for the chart, and the data folder's voice cache.  [any] */
[[nodiscard]] PrepareServices analysis_services(SpeechLoader speech_loader = {});

struct PrepareOutcome {
    std::vector<std::string> files;     // "Click.wav", then the guide files written
    std::vector<std::string> messages;  // for the user, in the order they arose
    double bpm = 0;
};

/** The folder's WAV files ("wav" in any case, not a bare ".wav") other than "Click.wav", "Guia
    PT.wav" and "Guide EN.wav", sorted by path; unreadable entries are skipped. A folder that
    cannot be listed gives the system's error.  [any] */
[[nodiscard]] Result<std::vector<std::filesystem::path>> list_instrument_tracks(const std::filesystem::path& folder);

/** The bar count of a song: floor((length - first_beat) / bar), worked out signed, within
    1 .. 4,294,967,295.  [any] */
[[nodiscard]] std::uint32_t song_bar_count(std::uint64_t length, std::uint64_t first_beat, double bar_frames);

/** Frames to add before every stem (negative: to cut from its start) so that the two-bar
    count-in fits before `first_beat`; a cut always leaves 50 ms (2,205 frames) before
    `sound_start`.  [any] */
[[nodiscard]] std::int64_t count_in_shift(std::int64_t first_beat, std::int64_t sound_start, double spb,
                                          bool six_eight);

/** A click track of `length` samples at 44,100 Hz: a decaying sine per beat from
    `count_in_beats` beats before `first_beat` on, accented on every bar's first beat (and, in
    6/8, softer on its fourth).  [any] */
[[nodiscard]] std::vector<float> synthesise_click(std::uint64_t length, std::int64_t first_beat, double spb,
                                                  bool six_eight);
/** The same into `buf` (its memory reused).  [any] */
void synthesise_click_into(std::vector<float>& buf, std::uint64_t length, std::int64_t first_beat, double spb,
                           bool six_eight);

/** Prepares the song in `folder` (see the file comment). Errors end it: "nao ha faixas na
    pasta", a track that cannot be read, "'{}' nao esta em 44,1 kHz", the estimate's error, a
    failed shift, click or guide file, a failed save of song.json. A song.json that cannot be
    read is replaced by a new document, its old bytes kept as "song.json.bad".  [job] */
[[nodiscard]] Result<PrepareOutcome> prepare_from_chart(const std::filesystem::path& folder, const JobProgressFn& job,
                                                        bool six_eight, const std::optional<std::string>& chart,
                                                        const PrepareServices& services);

}  // namespace tavrilen::library
