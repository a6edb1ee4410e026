// Prepared copies of a song's tracks at another key or tempo: where they live, how they are
// named, which file plays for a track, and at which speed a song can play now. The copies are
// made by the key and tempo preparation job; here they are only named, looked for and
// recognised.
//
// Cache folder: "tons" in the data folder, flat. A track's identity is FNV-1a-64 of
// "{path}|{size}|{mtime seconds}" in 16 hex digits (none when the metadata cannot be read or the
// time lies before 1970). Copy names: "{identity}_{+semitones}.wav" (key only) or
// "{identity}_{+semitones}_x{factor x 10000}.wav" (with tempo), e.g. 3f9a0c1d5e7b2a48_+2_x9500.wav.
// Pitched tracks (Vs and not percussion) take the song's key; every other track keeps 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/song/song.h"

namespace tavrilen::library {

/** The data folder joined with "tons".  [any] */
[[nodiscard]] std::filesystem::path prepared_cache_folder();

/** True when |factor - 1| < 1e-9.  [any] */
[[nodiscard]] bool is_unchanged_tempo(double factor);

/** The 16-digit identity of a track file; none when its metadata cannot be read.  [any] */
[[nodiscard]] std::optional<std::string> track_identity(const std::filesystem::path& track);

/** The copy's path for (semitones, factor), whether or not it exists; none without identity.  [any] */
[[nodiscard]] std::optional<std::filesystem::path> prepared_file_path(const std::filesystem::path& track,
                                                                      std::int8_t semitones, double factor);

/** The words of a file name: the stem, lower-cased, accents of à-ü taken off, split at every
    character that is not a letter or digit, trailing ASCII digits cut from each word unless the
    word is all digits. "Back Vocals 2.wav" -> back, vocals, 2.  [any] */
[[nodiscard]] std::vector<std::string> file_name_words(std::string_view file_name);

/** True when one of the file name's words is a percussion word ("bateria", "kick", "hh" ...).  [any] */
[[nodiscard]] bool is_percussion_track(std::string_view file_name);

/** The semitones a track's copy carries: the song's transpose for pitched tracks, else 0.  [any] */
[[nodiscard]] std::int8_t track_semitones(const SongTrack& track, std::int8_t song_transpose);

/** The speed the song can play at now: its speed when it is the unchanged tempo or every track's
    copy for it exists as a regular file, else 1.0.  [any] */
[[nodiscard]] double prepared_speed(const Song& song);

/** The file to play for a track: the tempo copy when the speed is not the unchanged tempo (not
    checked for existence); else the key-only copy of a pitched track when the transpose is not
    0 and the copy exists; else the track's own file.  [any] */
[[nodiscard]] std::filesystem::path playback_file_for_track(const SongTrack& track, std::int8_t transpose,
                                                            double speed);

/** True when `candidate` lies directly in the cache folder and its name begins with the track
    file's identity followed by "_".  [any] */
[[nodiscard]] bool is_prepared_version_of(const std::filesystem::path& track, const std::filesystem::path& candidate);

}  // namespace tavrilen::library
