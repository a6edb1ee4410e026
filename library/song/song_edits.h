// Changes of song documents from several threads, and matching stored track settings to the
// files of a song folder.
//
// song_config_lock is one lock for the whole process: every read-modify-write of any song.json
// holds it from before the read until after the write, so no thread loses another's change. It
// is taken by the edits below, by save_song_config, and by the host's mix saver and arrangement
// deletion around their own read and write. Plain reads take no lock; inside it nothing else is
// locked. Two edits of different songs also wait for each other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/song/song_config.h"
#include "platform/result.h"

namespace tavrilen::library {

/** The process-wide song-document lock.  [any] */
[[nodiscard]] std::mutex& song_config_lock();

/** The same lock under the host's name for it.  [any] */
[[nodiscard]] inline std::mutex& song_document_lock() { return song_config_lock(); }

// Field edits: under the lock, read the document (defaults when missing, so an edit creates it),
// change the field, write it back. A read error is returned and nothing is written; otherwise
// the write's result. No range checks.  [any]
[[nodiscard]] Result<void> save_song_transpose_speed(const std::filesystem::path& folder, std::int8_t transpose,
                                                     double speed);
[[nodiscard]] Result<void> save_song_groups(const std::filesystem::path& folder, std::vector<GroupCfg> groups);
/** Stores the inverse of `on` in the map's no_count_in.  */
[[nodiscard]] Result<void> save_song_count_in(const std::filesystem::path& folder, bool on);
[[nodiscard]] Result<void> save_song_click_sub(const std::filesystem::path& folder, std::uint8_t click_sub);
/** Replaces, in place, the first arrangement named `name` (byte for byte) and sets `replaced`,
    or appends the arrangement (leaving `replaced` as it was); `active` is kept.  */
[[nodiscard]] Result<void> save_song_arrangement(const std::filesystem::path& folder, std::string_view name,
                                                 const Arrangement& arrangement, bool& replaced);

/** Replaces the whole document under the lock. A document on disk written by a newer version,
    one larger than song_document_limit or one that is not a regular file is never overwritten:
    its error is returned and nothing is written. A document
    that exists but cannot be read or understood is first copied to "song.json.bad" (replacing
    an older copy); when that copy fails, its error is returned and nothing is written.  [any] */
[[nodiscard]] Result<void> save_song_config(const std::filesystem::path& folder, const SongConfig& cfg);

/** Writes `bytes` to `path` + ".tmp" and renames it over `path`; a failed rename removes the
    temporary file.  [any] */
[[nodiscard]] Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);

/** Stored settings matched to a folder's files.  */
struct TrackMatch {
    std::vector<TrackCfg> configs;  // one per given file, in the given order
    std::vector<bool> is_new;       // true: no stored entry matched the file
    std::vector<std::pair<std::string, std::string>> name_changes;  // (stored name, file name)
    std::vector<std::string> vanished;  // stored names that matched no file, in key order
};

/** Matches the document's track entries to the file names: for each file in order, the first
    free entry (in key order) with the same name, else the same folded name, else the same folded
    stem (a last "." followed by at most four bytes is cut). Touches no file, takes no lock.  [any] */
[[nodiscard]] TrackMatch match_track_settings(const SongConfig& cfg, const std::vector<std::string>& files);

}  // namespace tavrilen::library
