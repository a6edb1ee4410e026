/*
 * Turns the setlist's text rows into songs for the player and keeps the two lists lined up.
 * resolve_setlist_rows numbers the playable rows from 0, and rebuild_player_list stores the songs
 * from build_row_entry in the same row order, so a row's number is also its index in the player's
 * entries. That holds only while the setlist, library and loop folder are as they were at the last
 * rebuild. reload_library does not call rebuild_player_list, so the entries stay old until that is
 * done. All state is kept in HostState.
 */
#include "library/host/library.h"

#include <algorithm>
#include <system_error>

#include "library/host/loop_rows.h"
#include "library/song/text_trim.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace {

constexpr auto kSavedNamesMaxAge = std::chrono::seconds(2);

}  // namespace

std::optional<std::string> loop_row_file(std::string_view row) { return loop_row_name(row); }

std::filesystem::path loops_folder_of(const std::filesystem::path& root) { return loops_folder(root); }

void reload_library(HostState& s)
{
    mark_library_changed(s);
    s.prep_check = true;
    s.failed_preparations.clear();
    s.library_error.reset();
    if (s.player) clear_preload_backoff(*s.player);
    s.loops.clear();
    s.loops_dir = s.config.root ? platform::path_text(loops_folder_of(*s.config.root)) : std::string{};
    s.loops_dir_root = s.config.root;
    if (!s.config.root) {
        s.library.reset();
        return;
    }
    s.loops = list_loops(loops_folder(*s.config.root));
    auto loaded = load_library(*s.config.root, s.config.rules);
    if (!loaded) {
        // A failed load drops the old library, so song rows stop being playable. Loop rows do not
        // depend on it, and s.loops, listed above, stays filled.
        s.library.reset();
        s.library_error = loaded.error().message();
        return;
    }
    s.library = std::move(*loaded);
}

std::vector<std::optional<std::size_t>> resolve_setlist_rows(const HostState& s)
{
    std::vector<std::optional<std::size_t>> out;
    out.reserve(s.setlist.songs.size());
    // Counts playable rows only: for the rows A, a missing song, B the result is 0, none, 1. The
    // test has to accept the same rows as build_row_entry, or later indexes would point at the
    // wrong entries.
    std::size_t next = 0;
    for (const std::string& row : s.setlist.songs) {
        bool playable = false;
        if (auto file = loop_row_file(row)) {
            playable = loop_row_available(s, *file);
        } else {
            playable = s.library && find_song(*s.library, row) != nullptr;
        }
        out.push_back(playable ? std::optional<std::size_t>{next++} : std::nullopt);
    }
    return out;
}

Result<std::size_t> row_entry_index(const HostState& s, std::size_t row)
{
    const auto rows = resolve_setlist_rows(s);
    if (row >= rows.size()) return Error{"nao ha musica na posicao " + std::to_string(row + 1) + " do setlist"};
    if (!rows[row]) return Error{"essa musica nao esta mais na biblioteca"};
    return *rows[row];
}

Result<void> open_setlist_row(HostState& s, std::size_t row)
{
    // The row is checked before the player and engine, so a missing song is reported as such even
    // when no engine runs.
    auto index = row_entry_index(s, row);
    if (!index) return std::move(index).error();
    if (!s.player || !s.engine) {
        return Error{"o motor de audio nao esta rodando (configure as interfaces no Setup)"};
    }
    auto warnings = load_entry(*s.player, *s.engine, *index);
    if (!warnings) return std::move(warnings).error();
    log_song_warnings(s, *index, *warnings);
    return ok();
}

void log_song_warnings(HostState& s, std::size_t index, const std::vector<std::string>& warnings)
{
    if (!s.player || index >= s.player->entries.size()) return;
    const std::string& name = s.player->entries[index].name;
    for (const std::string& w : warnings) {
        std::string text = name + ": " + w;
        if (std::find(s.messages.begin(), s.messages.end(), text) != s.messages.end()) continue;
        log_host_message(s, std::move(text));
    }
}

std::optional<std::size_t> current_song_row(const HostState& s)
{
    if (!s.player || !s.player->loaded) return std::nullopt;
    const auto rows = resolve_setlist_rows(s);
    // Each playable row has its own index, so a song listed twice still gives the row that is
    // current, not just the first with that name.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r] && *rows[r] == s.player->current) return r;
    }
    return std::nullopt;
}

std::optional<Song> build_row_entry(const HostState& s, std::size_t row)
{
    if (row >= s.setlist.songs.size()) return std::nullopt;
    const std::string& text = s.setlist.songs[row];
    if (auto file = loop_row_file(text)) return loop_row_song(s, *file);
    if (!s.library) return std::nullopt;
    const Song* found = find_song(*s.library, text);
    if (found == nullptr) return std::nullopt;
    // A copy, so that the row's arrangement changes neither the library's song nor other rows that
    // play it.
    Song entry = *found;
    if (row < s.setlist.arrangements.size() && s.setlist.arrangements[row]) {
        (void)apply_row_arrangement(entry, s.setlist.arrangements[row]->items);
    }
    return entry;
}

void rebuild_player_list(HostState& s)
{
    s.prep_check = true;
    std::vector<Song> entries;
    for (std::size_t row = 0; row < s.setlist.songs.size(); ++row) {
        if (auto e = build_row_entry(s, row)) entries.push_back(std::move(*e));
    }
    // Without an engine the new list is thrown away: an existing player keeps its old entries and
    // no player is created.
    if (!s.engine) return;
    if (!s.player) {
        s.player = std::make_unique<Player>();
        s.player->entries = std::move(entries);
        s.player->guide_language = s.config.language;
        s.player->auto_advance = s.auto_advance;
        return;
    }
    Player& p = *s.player;
    std::optional<std::string> current_name;
    if (const Song* cur = current_entry(p)) current_name = cur->name;
    p.entries = std::move(entries);
    forget_preload(p);
    if (p.loaded) {
        if (p.entries.empty() || !current_name) {
            p.loaded.reset();
        } else if (p.current >= p.entries.size() || p.entries[p.current].name != *current_name) {
            // With A, B, C and current 1 (B), removing A leaves B, C. Entry 1 is now C, so the
            // search moves current to 0. If the name occurs more than once, the first match is
            // taken; if it is gone, nothing counts as loaded any more.
            std::optional<std::size_t> found;
            for (std::size_t i = 0; i < p.entries.size(); ++i) {
                if (p.entries[i].name == *current_name) {
                    found = i;
                    break;
                }
            }
            if (found) {
                p.current = *found;
            } else {
                p.loaded.reset();
            }
        }
    }
    if (p.loaded) preload_next(p, *s.engine);
}

void refresh_song_rows(HostState& s, const std::filesystem::path& folder)
{
    if (s.setlist.songs.empty()) return;
    const auto rows = resolve_setlist_rows(s);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (!rows[row] || !s.player) continue;
        // A song used in several rows is built once per row, since each row can have its own
        // arrangement.
        auto entry = build_row_entry(s, row);
        if (!entry || !paths_equal(entry->folder, folder)) continue;
        replace_entry(*s.player, *rows[row], std::move(*entry));
    }
}

bool loop_row_available(const HostState& s, std::string_view file)
{
    auto dir = loops_dir(s);
    return dir && resolve_loop_file(*dir, file).ok();
}

std::vector<std::string> saved_setlist_names(HostState& s)
{
    const auto now = HostClock::now();
    if (s.saved_setlists_cache) {
        const auto age = now - s.saved_setlists_cache->read_at;
        if (age < kSavedNamesMaxAge) return s.saved_setlists_cache->names;  // also a clock gone back
    }
    std::vector<std::string> names;
    for (SetlistFile& f : list_setlists(s.setlists_dir)) names.push_back(std::move(f.name));
    // An empty list is cached too, so a folder without setlists is not listed again on each call.
    s.saved_setlists_cache = SavedSetlistsCache{names, now};
    return names;
}

std::vector<std::string> row_display_titles(const HostState& s, const std::vector<std::string>& rows)
{
    (void)s;
    std::vector<std::string> titles;
    titles.reserve(rows.size());
    for (const std::string& row : rows) {
        auto file = loop_row_file(row);
        titles.push_back(file ? loop_title(*file) : row);
    }
    return titles;
}

}  // namespace tavrilen::library
