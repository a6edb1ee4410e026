// The lyric listener that the host's preparation and chart jobs use: the chart heard against
// the song's vocal track with the speech recogniser, its sections made into song parts.
//
// The speech model is the one file both speech jobs use: found on this machine, or fetched once
// ("ggml-small.bin", shown as "o modelo de voz do guia"), then loaded with the recogniser. A
// driver's replaying recogniser (HostState::speech_loader) takes the place of both.  [job]
#pragma once

#include <functional>
#include <string>

#include "library/songmaker/song_preparation.h"
#include "library/speech/recognizer.h"
#include "library/stems/model_files.h"
#include "platform/result.h"

namespace tavrilen::library {

/** Loads a speech model from its file path.  */
using SpeechLoader = std::function<Result<SpeechModel>(const std::string& path)>;

/** The speech model file as the model-file service fetches it.  [any] */
[[nodiscard]] ModelSpec speech_model_spec();

/** The listener of the chart jobs; with `fake` set no model file is looked for or fetched and
    `fake` gives the recogniser.  [any] */
[[nodiscard]] LyricListener host_lyric_listener(SpeechLoader fake);

/** analysis_services() with host_lyric_listener(fake).  [any] */
[[nodiscard]] PrepareServices host_prepare_services(SpeechLoader fake);

}  // namespace tavrilen::library
