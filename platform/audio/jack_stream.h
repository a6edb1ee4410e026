// Streams of the JACK host (jack_host.h); internal to the audio layer.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/audio_stream.h"
#include "platform/result.h"

namespace tavrilen::audio::detail {

/** A stopped output stream on `server` as JackHost::build_output_stream describes.  [any] */
[[nodiscard]] Result<std::unique_ptr<AudioStream>> open_jack_output(
    const std::string& server, const StreamConfig& config, std::unique_ptr<OutputCallback> callback);

/** A stopped input stream on `server`.  [any] */
[[nodiscard]] Result<std::unique_ptr<AudioStream>> open_jack_input(
    const std::string& server, const StreamConfig& config, std::unique_ptr<InputCallback> callback);

}  // namespace tavrilen::audio::detail
