// Lossless FLAC copies of WAV tracks for the cloud store, and WAV tracks back from FLAC.
//
// Design note
//   Both directions run on the caller's (blocking) thread, take no lock, report no progress
//   and ignore the transfer cancel flag: once started, a conversion runs to its end. The
//   encoder writes frame by frame into a file beside the destination and renames it over the
//   destination once STREAMINFO is final; the decoder streams packet by packet: neither one's
//   memory grows with the track.  [worker]
#pragma once

#include <cstdint>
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
    FLAC once its WAV is complete; stops at the first failure ("{file}: {text}"), which leaves
    that FLAC and no WAV of it (a WAV of that name already there stays as it was).  [worker] */
[[nodiscard]] Result<void> flac_folder_to_wav(const std::filesystem::path& folder_path);

/** How many bytes the file system holding a folder has free.  */
using FreeSpace = Result<std::uint64_t> (*)(const std::filesystem::path& folder);

/** flac_folder_to_wav asking `free_space` (statvfs when null) how much room each WAV has: a
    track whose WAV would pass it, or the 4 GiB a RIFF size can describe, fails with
    "{file}: faixa grande demais para WAV" before that WAV is written.  [worker] */
[[nodiscard]] Result<void> flac_folder_to_wav(const std::filesystem::path& folder_path, FreeSpace free_space);

}  // namespace tavrilen::app::cloud
