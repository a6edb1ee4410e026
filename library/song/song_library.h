// The song library: the songs folder scanned into songs with their tracks, roles, stored mix and
// map, plus the look-ups and conversions the host needs on them.
//
// The songs folder holds one sub-folder per song (one level deep; links, names beginning with
// "." or "~$" and the loop folder "loops" in any case are skipped). A song's tracks are the
// regular files directly in its folder ending in ".wav" or ".mp3" (any case), not beginning with
// "." or "~$", in natural order of their names. Per-song problems (an unreadable song.json,
// renamed or vanished tracks, missing guides) and a sub-folder that cannot be read become
// warnings; only an unreadable songs folder fails the load. The host owns the Library and calls everything here on its thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/mixer.h"
#include "engine/prepare.h"
#include "library/song/app_config.h"
#include "library/song/roles.h"
#include "library/song/song.h"
#include "library/song/song_config.h"
#include "platform/result.h"
#include "platform/size_setting.h"

namespace tavrilen::library {

struct TrackFile {
    std::string name;
    std::filesystem::path path;
    friend bool operator==(const TrackFile&, const TrackFile&) = default;
};

struct SongFolder {
    std::string name;
    std::filesystem::path path;
    std::vector<TrackFile> files;  // natural order of the names
    friend bool operator==(const SongFolder&, const SongFolder&) = default;
};

struct Library {
    std::filesystem::path root;
    std::vector<Song> songs;          // one per folder, in the same order
    std::vector<SongFolder> folders;
    std::vector<std::string> warnings;      // "{song}: {warning}"
    std::vector<std::string> empty_folders;  // sub-folders without audio files, natural order
    /** fold_text of each song's name to the first song of that name, and how many songs there
        were when it was made (by load_library); find_song folds the names itself when that
        count does not match `songs`.  */
    std::unordered_map<std::string, std::size_t> by_folded_name;
    std::size_t indexed_songs = 0;
};

struct LibraryScan {
    std::vector<SongFolder> folders;
    std::vector<std::string> empty_folders;
    /** "nao consegui ler {path}: {cause}" for each sub-folder (or entry) of the songs folder
        that could not be read; it is left out. Natural order.  */
    std::vector<std::string> unreadable;
};

/** Component-wise path equality ("/" and "\" separate, repeated separators and "." do not
    count, letter case does).  [any] */
using engine::paths_equal;

/** The song folders of `root`, and the names of its sub-folders without audio files, both in
    natural order; a sub-folder that cannot be read (or whose listing breaks off) is left out and
    named in `unreadable`. Errors, for the songs folder itself only: "a pasta das musicas '{}'
    nao existe ou nao e uma pasta", "nao consegui ler {}" (with the system's cause).  [host] */
[[nodiscard]] Result<LibraryScan> scan_library(const std::filesystem::path& root);

/** The audio files of one folder in natural order; "nao consegui ler {}" with the cause.  [any] */
[[nodiscard]] Result<std::vector<TrackFile>> list_audio_files(const std::filesystem::path& folder);

/** Scans and builds every song; the scan's unreadable folders are the first warnings, and a
    song.json that fails to read gives the defaults and the warning "{}: {:#}. Usando os ajustes
    padrao.".  [host] */
[[nodiscard]] Result<Library> load_library(const std::filesystem::path& root, const RoleRules& rules);

/** How many warnings one song keeps; more are told as one last line "… e mais {} avisos".  */
inline constexpr std::size_t kSongWarningLimit = 50;

/** One song from its folder, the role rules and its document. Never fails.  [any] */
[[nodiscard]] Song build_song(const SongFolder& folder, const RoleRules& rules, const SongConfig& cfg);

/** The same with the role rules of a configuration, as the host holds them.  [any] */
[[nodiscard]] inline Song build_song(const SongFolder& folder, const AppConfig& app, const SongConfig& cfg)
{
    return build_song(folder, app.rules, cfg);
}

/** The first song whose folded name equals the folded `name`; nullptr when none.  [any] */
[[nodiscard]] const Song* find_song(const Library& library, std::string_view name);
[[nodiscard]] Song* find_song(Library& library, std::string_view name);

/** A file to play and the bus it feeds.  */
struct PlayTrack {
    std::filesystem::path path;
    engine::StripKind kind = engine::StripKind::Vs;
    friend bool operator==(const PlayTrack&, const PlayTrack&) = default;
};

/** The strip kind of a role: Click, Guide (either language) or Vs.  [any] */
[[nodiscard]] engine::StripKind strip_kind_of(const TrackRole& role);

/** The speed a song plays at: its speed in force, else prepared_speed.  [any] */
[[nodiscard]] double play_speed(const Song& song);

/** Every track's file to play (prepared copy, subdivided click) and its strip kind.  [any] */
[[nodiscard]] std::vector<PlayTrack> play_tracks(const Song& song);

/** The subdivided copy of a click for n = 2..4 when it exists as a regular file, else `path`.  [any] */
[[nodiscard]] std::filesystem::path click_substitute(const std::filesystem::path& path, std::uint8_t click_sub);

/** The track a played file belongs to: its own file, a prepared copy of it, or (for a click) the
    subdivided copy of its playback file; nullptr when none.  [any] */
[[nodiscard]] const SongTrack* find_track_by_path(const Song& song, const std::filesystem::path& path);

/** The document to save for the live mix: the song's stored settings with each playing track's
    volume, pan, solo and mute from the mixer (a guide of the other language keeps its stored
    mute), the groups read again from song.json, the map without a setlist row's temporary
    arrangement. `track_paths[i]` is the file the engine plays for `mix[i]`.  [host] */
[[nodiscard]] SongConfig song_config_from_mix(const Song& song, std::span<const std::filesystem::path> track_paths,
                                              std::span<const std::shared_ptr<engine::StripControls>> mix,
                                              Lang language, float master_gain);

inline constexpr std::string_view kRowArrangementName = "Neste setlist";

/** Installs a setlist row's items as the temporary arrangement "Neste setlist", made active, and
    remembers the active index it replaced (a second call replaces the first). False, changing
    nothing, when the items are empty, the map has no grid, or an item names an unknown section.
    [host] */
[[nodiscard]] bool apply_row_arrangement(Song& song, const std::vector<Item>& items);

/** The largest "tavril-id.txt" read: 4 KB unless the setting TAVRILEN_SONG_ID_MAX_KB (whole
    KB) says otherwise. A larger file, or one that is not a regular file, holds no valid id.  */
inline constexpr std::uint64_t kDefaultSongIdFileLimit = std::uint64_t{4} << 10;
inline constexpr std::string_view kSongIdFileLimitVariable = "TAVRILEN_SONG_ID_MAX_KB";
[[nodiscard]] platform::SizeSetting& song_id_file_limit();

/** The song's stable id from "tavril-id.txt" (8..64 of A-Z a-z 0-9 "-", trimmed), made and
    written when missing or invalid; "nome-{16 hex}" from the folder's name when it cannot be
    written. Never fails.  [any] */
[[nodiscard]] std::string song_id(const std::filesystem::path& folder);

/** The fallback id of a folder: "nome-" and FNV-1a-64 of its folded last component and 0xFF.  [any] */
[[nodiscard]] std::string name_based_song_id(const std::filesystem::path& folder);

}  // namespace tavrilen::library
