// The track files of a song folder, as the offline renderer takes them. A stand-in for the
// library's scan (which also orders the names naturally and gives each track its role).
#pragma once

#include <filesystem>
#include <vector>

#include "platform/result.h"

namespace tavrilen::engine {

/** The regular files directly in `folder` whose names end in ".wav" or ".mp3" (any letter case)
    and do not begin with "." or "~$", in byte order of their names. Error: "nao consegui ler {}"
    with the system's text.  [any] */
[[nodiscard]] Result<std::vector<std::filesystem::path>> list_song_tracks(
    const std::filesystem::path& folder);

}  // namespace tavrilen::engine
