// Shared-mode streams and exclusive clients of the ALSA host; internal to the audio layer.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/audio_stream.h"
#include "platform/audio/exclusive_client.h"

namespace tavrilen::audio::detail {

/** A stopped output stream on PCM `pcm`; `name` is the device name for messages.  [any] */
[[nodiscard]] Result<std::unique_ptr<AudioStream>> open_alsa_output(
    const std::string& pcm, const StreamConfig& config, std::unique_ptr<OutputCallback> callback);

/** A stopped input stream on PCM `pcm`.  [any] */
[[nodiscard]] Result<std::unique_ptr<AudioStream>> open_alsa_input(
    const std::string& pcm, const StreamConfig& config, std::unique_ptr<InputCallback> callback);

/** A fresh exclusive client of PCM `pcm` (nothing is opened until it is asked).  [any] */
[[nodiscard]] std::unique_ptr<ExclusiveClient> make_alsa_exclusive(const std::string& pcm);

}  // namespace tavrilen::audio::detail
