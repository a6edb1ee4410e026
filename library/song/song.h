// The library's song records: one playable song folder with its tracks, built from the folder's
// audio files, the role rules and its song.json (song_library.h builds them).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/song/song_map.h"
#include "library/song/track_role.h"

namespace tavrilen::library {

/** One track file of a song.  */
struct SongTrack {
    std::string file;             // file name; also the track's key in song.json
    std::filesystem::path path;   // full path
    float volume = 1.0F;          // stored mix: linear gain
    float pan = 0.0F;
    bool mute = false;
    bool solo = false;
    std::optional<TrackRole> stored_role;  // set by the user in song.json
    TrackRole detected_role;               // from the file name and the role rules
    TrackRole role;                        // in force: the stored role, else the detected one
    bool ambiguous = false;                // both guide languages matched equally
    friend bool operator==(const SongTrack&, const SongTrack&) = default;
};

struct Song {
    std::string name;               // the folder's name: the song's name everywhere
    std::filesystem::path folder;
    std::vector<SongTrack> tracks;  // in file order
    SongMap map;
    std::vector<std::string> warnings;
    double speed = 1.0;             // tempo factor, 0.8..1.2, four decimals
    float vs_master = 1.0F;         // backing-track master gain
    std::int8_t transpose = 0;      // semitones, -12..12
    std::uint8_t click_sub = 1;     // 1..4
    std::optional<double> speed_in_force;       // set by the host: the speed the song plays at
    std::optional<std::uint64_t> saved_active;  // present while the setlist row's arrangement is on
    bool is_loop = false;                       // owned by the host
    friend bool operator==(const Song&, const Song&) = default;
};

}  // namespace tavrilen::library
