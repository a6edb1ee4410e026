// Sections from the spoken guide: the click gives the bar grid, the guide tracks are listened to
// with speech recognition, and the first guide whose announcements can be placed on the grid
// gives the song's sections and cue clips. A guide heard in the other language that says the same
// sequence gives the cue clips of that language too. When no map can be built, the outcome says
// why (and carries the grid when one was found).
//
// Runs on the guide-listening job's thread; one call is one run and keeps nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/analysis/beat_grid.h"
#include "library/analysis/guide_items.h"
#include "library/song/auto_outcome.h"
#include "library/song/beats.h"
#include "library/song/song.h"
#include "library/speech/recognizer.h"
#include "library/speech/transcribe.h"
#include "platform/result.h"

namespace tavrilen::library {

/** What a run uses of the outside world; the defaults read files and run the recogniser, tests
    replace them.  */
struct GuideListening {
    std::function<Result<BeatDetection>(const std::filesystem::path&)> detect_beats;
    std::function<Result<MonoAudio>(const std::filesystem::path&)> read_mono;
    SpeechLoader load_model;  // required
    std::function<Result<std::vector<SpeechSegment>>(const SpeechModel&, std::span<const float>, std::uint32_t,
                                                     const std::vector<FrameSpan>&, const std::optional<std::string>&)>
        transcribe_spans;
    std::function<Result<SpeechSegment>(const SpeechModel&, std::span<const float>, std::uint32_t, FrameSpan,
                                        const std::optional<std::string>&)>
        transcribe_range;
};

/** The listening services of this process with `load_model` as the model loader.  [any] */
[[nodiscard]] GuideListening default_guide_listening(SpeechLoader load_model);

/** The song map built from the guide, or why none can be built; an error for a click that cannot
    be read, a model that cannot be loaded or a failed recognition.  [job] */
[[nodiscard]] Result<AutoOutcome> sections_from_guide(std::span<const SongTrack> tracks, std::uint64_t song_length,
                                                      const std::string& model_path, const GuideListening& listening);

}  // namespace tavrilen::library
