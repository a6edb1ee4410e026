// Lossless FLAC copies of WAV tracks for the cloud store, and WAV tracks back from FLAC.
//
// Design note
//   Both directions run on the caller's (blocking) thread, take no lock, report no progress
//   and ignore the transfer cancel flag: once started, a conversion runs to its end. The
//   encoder writes frame by frame into a file beside the destination and renames it over the
//   destination once STREAMINFO is final; the decoder streams packet by packet: neither one's
//   memory grows with the track.  [worker]
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace tavrilen::app::cloud {

/** True when the last four bytes of `file_name`, ASCII lower-cased, are ".wav".  [any] */
[[nodiscard]] bool is_wav_name(std::string_view file_name);

/** Writes a FLAC copy of the PCM WAV at `source_path` to `destination_path` (replacing it) and
    answers true; answers false, writing nothing, when the source is no 8-, 16- or 24-bit integer
    PCM WAV of 1 to 8 channels; an error carries the system's or the encoder's text, and leaves
    the destination as it was.  [worker] */
[[nodiscard]] Result<bool> wav_to_flac(const std::filesystem::path& source_path,
                                       const std::filesystem::path& destination_path);

/** Turns every FLAC file directly in `folder_path` into a WAV of the same stem, deleting each
    FLAC once its WAV is complete; stops at the first failure ("{file}: {text}").  [worker] */
[[nodiscard]] Result<void> flac_folder_to_wav(const std::filesystem::path& folder_path);

}  // namespace tavrilen::app::cloud
