// Keeping the library, the setlist and the player's entries in step: reloading the song library,
// resolving setlist rows to the player's entries, opening a row into the engine, rebuilding the
// entries after a change, and the saved-setlist names (read at most every 2 s).
//
// A row is a song's name, or "Loop: " followed by a loop file. A row is playable when its song is
// in the library (folded names compared) or its loop file is in the loop folder; the entry index
// of a playable row counts the playable rows before it.  [host]
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/host/state.h"
#include "library/loops/loop_library.h"
#include "platform/result.h"

namespace tavrilen::library {

/** The loop file of a loop row (the trimmed rest after "Loop: ", not empty); none for a song
    row ("Loop: " alone is a song row).  [any] */
[[nodiscard]] std::optional<std::string> loop_row_file(std::string_view row);

/** The loop folder of a songs folder: its first sub-folder named "loops" in any ASCII letter
    case, in listing order, else "LOOPS" (which need not exist).  [any] */
[[nodiscard]] std::filesystem::path loops_folder_of(const std::filesystem::path& root);

/** Scans the songs folder again and lists its loops again; sets prep_check.  [host] */
void reload_library(HostState& s);

/** Per row, in order, its entry index when the row is playable.  [host] */
[[nodiscard]] std::vector<std::optional<std::size_t>> resolve_setlist_rows(const HostState& s);

/** The entry index of a row: "nao ha musica na posicao {} do setlist", "essa musica nao esta mais
    na biblioteca".  [host] */
[[nodiscard]] Result<std::size_t> row_entry_index(const HostState& s, std::size_t row);

/** Loads a row's song into the engine, logging each load warning (log_song_warnings).  [host] */
[[nodiscard]] Result<void> open_setlist_row(HostState& s, std::size_t row);

/** Logs each load warning of the player's entry `index` as "{name}: {warning}", but not one the
    message log still holds, so that loading the song again while its notes are shown adds
    nothing.  [host] */
void log_song_warnings(HostState& s, std::size_t index, const std::vector<std::string>& warnings);

/** The row of the player's current entry, when a song is loaded.  [host] */
[[nodiscard]] std::optional<std::size_t> current_song_row(const HostState& s);

/** The entry a row gives: the library's song with the row's own arrangement applied, or the
    loop entry of a loop row; none for a row that is not playable.  [host] */
[[nodiscard]] std::optional<Song> build_row_entry(const HostState& s, std::size_t row);

/** Rebuilds the player's entries from the setlist (creating the player when an engine runs),
    keeping the current song by index or name, and preloads the next one.  [host] */
void rebuild_player_list(HostState& s);

/** Rebuilds the entries of the rows that play the song in `folder`.  [host] */
void refresh_song_rows(HostState& s, const std::filesystem::path& folder);

/** Whether a loop row's file is in the loop folder (resolved there as a regular file).  [host] */
[[nodiscard]] bool loop_row_available(const HostState& s, std::string_view file);

/** The saved setlists' names, listed again at most every 2 s.  [host] */
[[nodiscard]] std::vector<std::string> saved_setlist_names(HostState& s);

/** What each row shows: a loop row's title, else its text.  [host] */
[[nodiscard]] std::vector<std::string> row_display_titles(const HostState& s, const std::vector<std::string>& rows);

}  // namespace tavrilen::library
