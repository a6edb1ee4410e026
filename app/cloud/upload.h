// The uploads of a song: a library song folder sent file by file, and the audio files of a
// chosen multitrack zip sent the same way. WAV tracks travel as FLAC.
//
// Design note
//   Each upload asks the song list first whether the song is already in the cloud; a failed
//   upload deletes the song again only when it was not (remove_failed_upload), so a failed first
//   upload leaves nothing behind and a song that existed is never deleted. Work happens in a
//   private work folder per call (WorkFolder), removed before the clean-up request. Only plain
//   names ever become local paths: a song name or zip entry name that is empty, "." or "..",
//   or holds "/", "\", ":" or NUL is refused before anything is read or written, so nothing
//   lands outside the song folder or the work folder. Files go one at a time: one converted
//   track and (for a zip) one unpacked entry at most lie in the work folder.  [job]
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/cloud_app.h"
#include "app/cloud/request.h"
#include "app/cloud/transfer.h"
#include "platform/result.h"

namespace tavrilen::app::cloud {

inline constexpr std::string_view kNoSongFolder = "não achei a pasta da música: ";
inline constexpr std::string_view kConverting = "convertendo";

/** The regular files directly in `folder` (no folders, no symbolic links, no names that are not
    valid UTF-8 or that begin with "."), in the listing's own order; unreadable entries are
    skipped. The system's text when the folder cannot be listed.  [job] */
[[nodiscard]] Result<std::vector<std::filesystem::path>> list_song_files(const std::filesystem::path& folder);

/** What goes up for one song file: a WAV the encoder takes as `work_folder`/faixa.flac named
    "{stem}.flac"; any other file as itself under `name`. The encoder's text on failure.  [job] */
[[nodiscard]] Result<PreparedFile> prepare_track_for_upload(const std::filesystem::path& path, std::string_view name,
                                                            const std::filesystem::path& work_folder);

/** Sends the files of `root`/`song` to the cloud song `song`, with the progress events and the
    cancel check points. Cleans up nothing in the cloud.  [job] */
[[nodiscard]] Result<void> upload_folder_multipart(const CloudApp& app, const CloudAuth& auth, const std::string& song,
                                                   const std::filesystem::path& root);

/** `text` without white space (ASCII and Unicode) at either end.  [any] */
[[nodiscard]] std::string trim_white_space(std::string_view text);

}  // namespace tavrilen::app::cloud
