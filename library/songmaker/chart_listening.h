// Hearing a pasted chord chart in a song's tracks, for the song-making jobs: the chart's lyric
// listening (library/charts/lyric_listen.h) run with the speech model, its sections made into
// song parts.
//
// The speech model is the one file both speech jobs use (this and the host's guide listening):
// found on this machine, or fetched once ("ggml-small.bin", shown as "o modelo de voz do guia"),
// then loaded with the recogniser. A driver's replaying recogniser (HostState::speech_loader)
// takes the place of both.  [job]
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "library/analysis/song_parts.h"
#include "library/song/job_progress.h"
#include "library/song/song_map.h"
#include "library/speech/recognizer.h"
#include "library/stems/model_files.h"
#include "platform/result.h"

namespace tavrilen::library {

/** The speech model file as the model-file service fetches it.  [any] */
[[nodiscard]] ModelSpec speech_model_spec();

/** True when fetching the speech model failed earlier in this process and no model file has
    turned up since (a few file lookups): work nobody asked for waits for the file or the user.
    [any] */
[[nodiscard]] bool speech_model_fetch_failed();

/** The parts of the song heard from its `tracks` (`bars` bars on `grid`) with `chart` as the
    guide to its lyrics; the listening's errors. With `fake` set no model file is looked for or
    fetched and `fake` gives the recogniser.  [job] */
[[nodiscard]] Result<std::vector<SongPart>> hear_chart_parts(std::span<const std::filesystem::path> tracks,
                                                             const BeatGrid& grid, std::uint32_t bars,
                                                             const std::string& chart, const JobProgressFn& job,
                                                             const SpeechLoader& fake);

}  // namespace tavrilen::library
