/*
 * Edits, saves and opens the current setlist kept in the host state, and opens its rows in the
 * player. Handlers that change the rows alter s.setlist and then call rebuild_player_list, so that
 * the player's list follows. s.setlist_file remembers which file the setlist belongs to, and
 * automatic saves use it to avoid writing over another setlist. Remove, move and select take a row
 * number plus an optional expected text, which is checked before anything changes.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/logging.h"
#include "library/host/handlers.h"
#include "library/host/library.h"
#include "library/song/text_trim.h"

namespace tavrilen::library {

namespace {

constexpr std::string_view kConflict = "o setlist mudou (outro aparelho mexeu nele): confira e tente de novo";
constexpr std::string_view kNeedsName = "dê um nome ao setlist antes de salvar";

HostOutcome answer_ok() { return HostReply{ReplyOk{}}; }

Error not_in_library(std::string_view song) { return Error{"'" + std::string(song) + "' nao esta na biblioteca"}; }

// Null both when no library is listed and when no song has the name.
const Song* library_song(const HostState& s, std::string_view name)
{
    return s.library ? find_song(*s.library, name) : nullptr;
}

std::optional<SetlistFile> saved_setlist_named(const HostState& s, std::string_view name)
{
    // Names must match exactly; if two files carry the same name, the first one listed wins.
    for (SetlistFile& f : list_setlists(s.setlists_dir)) {
        if (f.name == name) return std::move(f);
    }
    return std::nullopt;
}

/** Writes the current setlist, binds it to the file written and drops the names cache.  */
Result<void> write_current_setlist(HostState& s)
{
    auto written = save_setlist(s.setlist, s.setlists_dir);
    if (!written) return std::move(written).error();
    // Reached only after a successful write, so a failed save leaves both the binding and the
    // names cache as they were.
    s.setlist_file = *written;
    s.saved_setlists_cache.reset();
    return ok();
}

/** Whether an automatic save may write the setlist's file: it is the file the setlist is bound
    to, or no file of that name exists.  */
Result<void> unattended_write_allowed(const HostState& s)
{
    // A setlist bound to file A and renamed to B may be written if B is free, but is refused if a
    // file for B already exists.
    const std::filesystem::path target = s.setlists_dir / setlist_file_name(s.setlist);
    const auto& bound = s.setlist_file;
    if (bound && paths_equal(*bound, target)) return ok();
    std::error_code ec;
    // When the check itself fails, the name counts as taken and the save is refused.
    if (!std::filesystem::exists(target, ec) && !ec) return ok();
    return Error{"ja existe outro setlist salvo como '" + s.setlist.name + "': salve este com outro nome"};
}

}  // namespace

// Guards against a client acting on an outdated list: the row must still hold the song the client
// saw. Without an expected text nothing is checked, not even the range.
Result<void> check_row_expect(const HostState& s, std::uint64_t row, const std::optional<std::string>& expect)
{
    if (!expect) return ok();
    if (row >= s.setlist.songs.size()) return Error{std::string(kConflict)};
    const std::string& stored = s.setlist.songs[row];
    // Clients may send the title as displayed or the stored row text, so either one is accepted.
    const auto shown = row_display_titles(s, {stored});
    if (!shown.empty() && shown.front() == *expect) return ok();
    if (stored == *expect) return ok();
    return Error{std::string(kConflict)};
}

void autosave_setlist(HostState& s)
{
    if (is_blank(s.setlist.name)) return;
    bool saved = false;
    // Only a setlist whose name is already among the saved ones is updated; this function never
    // creates the first file.
    for (const std::string& n : saved_setlist_names(s)) saved = saved || n == s.setlist.name;
    if (!saved) return;
    if (auto allowed = unattended_write_allowed(s); !allowed) {
        log_host_message(s, "nao consegui gravar o setlist: " + allowed.error().message());
        return;
    }
    // A refused name goes to the message log above, while a failed write only reaches the
    // program's log.
    if (auto written = write_current_setlist(s); !written) {
        engine::logger("library::host")->warn("nao consegui gravar o setlist: {}", written.error().message());
    }
}

// Unlike autosave_setlist, this also writes a name that was never saved, and hands each failure to
// the caller.
Result<void> save_setlist_unattended(HostState& s)
{
    if (is_blank(s.setlist.name)) return Error{std::string(kNeedsName)};
    if (auto allowed = unattended_write_allowed(s); !allowed) return allowed;
    return write_current_setlist(s);
}

HostOutcome handle_cmd(HostState& s, cmd::SetlistNew& c)
{
    s.setlist = new_setlist(std::string(trim_white_space(c.name)));
    // Without this, a new setlist with the old one's name would still count as bound to its file,
    // and an automatic save would overwrite it.
    s.setlist_file.reset();
    rebuild_player_list(s);
    return answer_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::SetlistAdd& c)
{
    // Loop rows are told apart first, since they are looked up in the loops folder and not in the
    // library.
    if (auto file = loop_row_file(c.song)) {
        if (!loop_row_available(s, *file)) return Error{"esse loop nao esta na pasta LOOPS"};
        setlist_push_row(s.setlist, c.song);
        rebuild_player_list(s);
        return answer_ok();
    }
    const Song* song = library_song(s, c.song);
    if (!song) return not_in_library(c.song);
    // The library's own name is stored instead of the command's text, which is what the exact
    // comparison in OpenSong relies on.
    setlist_push_row(s.setlist, song->name);
    rebuild_player_list(s);
    return answer_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::OpenSong& c)
{
    const Song* song = library_song(s, c.song);
    if (!song) return not_in_library(c.song);
    const std::string name = song->name;
    std::size_t row = 0;
    const auto& rows = s.setlist.songs;
    // A song that appears more than once opens at its first row. One not in the list is added at
    // the end, so with five rows before, it opens as row 5.
    const auto found = std::find(rows.begin(), rows.end(), name);
    if (found != rows.end()) {
        row = static_cast<std::size_t>(found - rows.begin());
    } else {
        setlist_push_row(s.setlist, name);
        rebuild_player_list(s);
        row = s.setlist.songs.size() - 1;
    }
    // Dropped before the row is opened, so the loop playback is gone even if opening fails.
    s.loop_playback.reset();
    if (auto opened = open_setlist_row(s, row); !opened) return std::move(opened).error();
    return answer_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::SetlistRemove& c)
{
    if (auto checked = check_row_expect(s, c.index, c.expect); !checked) return std::move(checked).error();
    if (auto removed = setlist_remove_row(s.setlist, c.index); !removed) return std::move(removed).error();
    rebuild_player_list(s);
    return answer_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::SetlistMove& c)
{
    if (auto checked = check_row_expect(s, c.from, c.expect); !checked) return std::move(checked).error();
    if (auto moved = setlist_move_row(s.setlist, c.from, c.to); !moved) return std::move(moved).error();
    rebuild_player_list(s);
    return answer_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::SetlistSave&)
{
    // A save the user asks for skips the target check that automatic saves go through.
    if (is_blank(s.setlist.name)) return Error{std::string(kNeedsName)};
    if (auto written = write_current_setlist(s); !written) return std::move(written).error();
    return answer_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::SetlistLoad& c)
{
    auto file = saved_setlist_named(s, c.name);
    if (!file) return Error{"nao achei o setlist '" + c.name + "'"};
    // Read completely before the state is touched, so an unreadable file leaves the current
    // setlist in place.
    auto loaded = load_setlist(file->path);
    if (!loaded) return std::move(loaded).error();
    s.setlist = std::move(*loaded);
    setlist_fit_rows(s.setlist);
    // Binding to the loaded file lets later automatic saves write back to it.
    s.setlist_file = file->path;
    rebuild_player_list(s);
    return answer_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::Select& c)
{
    if (auto checked = check_row_expect(s, c.index, c.expect); !checked) return std::move(checked).error();
    s.loop_playback.reset();
    // Without select_replies_wait the row is opened here and its error returned. Otherwise the
    // select is only started, and its number is kept in select_to_hold, so the ok below does not
    // mean that the song is loaded.
    if (!s.select_replies_wait) {
        if (auto opened = open_setlist_row(s, c.index); !opened) return std::move(opened).error();
        return answer_ok();
    }
    auto index = row_entry_index(s, c.index);
    if (!index) return std::move(index).error();
    if (!s.player || !s.engine) return Error{"o motor de audio nao esta rodando (configure as interfaces no Setup)"};
    auto number = start_select(*s.player, *s.engine, *index);
    if (!number) return std::move(number).error();
    s.select_to_hold = *number;
    return answer_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::SetlistPeek& c)
{
    std::vector<std::string> rows;
    // The current setlist is answered from memory, unsaved changes included. Another one is read
    // into a local copy, so peeking leaves the current setlist alone.
    if (c.name == s.setlist.name) {
        rows = s.setlist.songs;
    } else {
        auto file = saved_setlist_named(s, c.name);
        if (!file) return Error{"nao achei o setlist '" + c.name + "'"};
        auto loaded = load_setlist(file->path);
        if (!loaded) return std::move(loaded).error();
        rows = std::move(loaded->songs);
    }
    return HostReply{SongsReply{row_display_titles(s, rows)}};
}

}  // namespace tavrilen::library
