// Playing a song folder on the devices from start to a given device time, without the host:
// what `tavrilen-engine play` does. The engine starts with the settings, the folder's tracks are
// loaded as the offline renderer takes them (song_folder.h), the song plays for the given time
// of the main device's clock or to its end, then stops, and the engine's status is reported
// before the devices close.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/offline_render.h"
#include "engine/settings.h"
#include "engine/status.h"
#include "platform/result.h"

namespace tavrilen::engine {

struct PlaySongRequest {
    std::filesystem::path folder;
    EngineSettings settings;
    StripKindOf kind_of;            // the bus of a track from its file name
    std::optional<double> seconds;  // of device time from the play on; none: to the song's end
};

struct PlaySongReport {
    EngineStatus status;                // after the stop, before the devices close
    std::vector<std::string> warnings;  // the engine's start warnings, then the song's
    bool finished = false;              // the song played to its end
};

/** Plays the folder's song on the devices (see the file comment). Errors: the engine's start,
    the folder listing and the song preparation's.  [host] */
[[nodiscard]] Result<PlaySongReport> play_song_folder(const PlaySongRequest& request);

}  // namespace tavrilen::engine
