// Arrangement commands: a setlist row's own arrangement (kept in the setlist), and the named
// arrangements saved in a song's song.json.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "library/host/handlers.h"
#include "library/host/library.h"
#include "library/song/song_edits.h"
#include "library/song/text_trim.h"

namespace tavrilen::library {

namespace {

constexpr std::string_view kNoOpenRow = "nenhuma musica do setlist esta aberta";
constexpr std::string_view kNotInLibrary = "essa musica nao esta mais na biblioteca";

// Requires row to be a valid index into setlist.songs; nothing here checks it. The lookup comes
// first, so a null library or a song that has left it is reported before the items are looked at.
// Otherwise the first problem found is the one returned: with sections 1, 2 and 3, items {1, 7}
// pass on 1 and stop at 7.
Result<void> check_row_arrangement(const HostState& s, std::size_t row, const Arrangement& arrangement)
{
    const Song* song = s.library ? find_song(*s.library, s.setlist.songs[row]) : nullptr;
    if (!song) return Error{std::string(kNotInLibrary)};
    if (arrangement.items.empty()) return Error{"o arranjo ficou vazio: deixe pelo menos uma secao"};
    for (const Item& item : arrangement.items) {
        const bool known = std::any_of(song->map.sections.begin(), song->map.sections.end(),
                                       [&](const Section& sec) { return sec.id == item.section; });
        if (!known) return Error{"a secao " + std::to_string(item.section) + " nao existe nesta musica"};
    }
    return ok();
}

/** Puts the row's previous own arrangement back, with its entry.  */
void undo_row_arrangement(HostState& s, std::size_t row, std::size_t entry, std::optional<Arrangement> previous)
{
    (void)setlist_store_row_arrangement(s.setlist, row, std::move(previous));
    // The setlist is restored first because build_row_entry works from it; the other way round the
    // player would get the rejected arrangement again. With no player the setlist is all there is
    // to restore, and if the entry cannot be built the player's list stays as it is.
    if (!s.player) return;
    if (auto rebuilt = build_row_entry(s, row)) replace_entry(*s.player, entry, std::move(*rebuilt));
}

}  // namespace

// Checks everything it can before touching the setlist, then stores the arrangement, rebuilds the
// row's player entry from it and applies that entry. A refusal by the player takes the stored
// arrangement back. An empty c.arrangement is valid: it clears the row's own arrangement, so the
// song's is used again.
HostOutcome handle_cmd(HostState& s, cmd::SetRowArrangement& c)
{
    if (auto unlocked = require_unlocked(s); !unlocked) return std::move(unlocked).error();
    std::size_t row = 0;
    if (c.row) {
        row = static_cast<std::size_t>(*c.row);
    } else {
        auto current = current_song_row(s);
        if (!current) return Error{std::string(kNoOpenRow)};
        row = *current;
    }
    // Has to succeed before row is used as an index in check_row_arrangement and in
    // arrangements[row], which do no range check themselves.
    auto entry = row_entry_index(s, row);
    if (!entry) return std::move(entry).error();
    if (c.arrangement) {
        if (auto checked = check_row_arrangement(s, row, *c.arrangement); !checked) return std::move(checked).error();
    }
    setlist_fit_rows(s.setlist);
    // A copy, since the store below overwrites the slot and undo_row_arrangement needs the old
    // value, which may be nullopt.
    std::optional<Arrangement> previous = s.setlist.arrangements[row];
    if (auto stored = setlist_store_row_arrangement(s.setlist, row, std::move(c.arrangement)); !stored) {
        return std::move(stored).error();
    }
    auto song = build_row_entry(s, row);
    if (!song) return Error{std::string(kNotInLibrary)};
    // Other rows can be changed too; this tells apply_row_entry whether the entry being replaced
    // is the one loaded now.
    const bool is_current = s.player && s.player->loaded && s.player->current == *entry;
    auto applied = apply_row_entry(s.player.get(), s.engine.get(), std::move(*song), *entry, is_current,
                                   transport_stopped(s));
    if (!applied) {
        undo_row_arrangement(s, row, *entry, std::move(previous));
        return std::move(applied).error();
    }
    // Reached only once the player has accepted the entry, so an arrangement that was undone is
    // not autosaved.
    autosave_setlist(s);
    return HostReply{ReplyOk{}};
}

// Copies the open row's own arrangement into its song under a new name: first in song.json, then
// in the library's copy in memory, then in the rows built from that song. The row keeps its own
// arrangement.
HostOutcome handle_cmd(HostState& s, cmd::SaveRowArrangement& c)
{
    if (auto unlocked = require_unlocked(s); !unlocked) return std::move(unlocked).error();
    const std::string name(trim_white_space(c.name));
    // Compared after trimming and with case: "  Meu " is saved as "Meu", a name of blanks is
    // refused, and "original" is accepted.
    if (name.empty() || name == "Original" || name == "Neste setlist") {
        return Error{"escolha outro nome para o arranjo"};
    }
    const auto row = current_song_row(s);
    const Song* entry = s.player ? current_entry(*s.player) : nullptr;
    if (!row || !entry) return Error{std::string(kNoOpenRow)};
    setlist_fit_rows(s.setlist);
    const std::optional<Arrangement>& own = s.setlist.arrangements[*row];
    if (!own) return Error{"esta musica usa o arranjo da propria musica neste setlist: nao ha o que guardar"};

    // Only the items come from the row; its own label is dropped. A row arrangement "x" playing
    // sections 3, 1 becomes "Meu" playing 3, 1.
    const Arrangement arrangement{name, own->items};
    // Copied so that the steps below do not depend on entry, which points into the player's list
    // while refresh_song_rows updates the rows.
    const std::filesystem::path folder = entry->folder;
    bool replaced = false;
    if (auto saved = save_song_arrangement(folder, name, arrangement, replaced); !saved) {
        return std::move(saved).error();
    }
    // Mirrors in memory what was just written, replacing by name or appending, so the library
    // agrees with song.json without a full reload. It must come before refresh_song_rows.
    if (Song* song = library_song_by_folder(s, folder)) {
        auto& list = song->map.arrangements;
        auto same = std::find_if(list.begin(), list.end(), [&](const Arrangement& a) { return a.name == name; });
        if (same != list.end()) {
            *same = arrangement;
        } else {
            list.push_back(arrangement);
        }
    }
    refresh_song_rows(s, folder);
    log_host_message(s, "arranjo '" + name + "' " + (replaced ? "atualizado" : "guardado") + " na musica");
    return HostReply{ReplyOk{}};
}

// Edits song.json, then reloads the library, rebuilds the player's list and opens the same row
// again. That reopening is why a running transport is refused; without an engine there is no
// transport to stop.
HostOutcome handle_cmd(HostState& s, cmd::DeleteSongArrangement& c)
{
    if (auto unlocked = require_unlocked(s); !unlocked) return std::move(unlocked).error();
    if (c.name == "Original") return Error{"o Original nao pode ser apagado"};
    if (s.engine && !transport_stopped(s)) return Error{"pare a musica para apagar um arranjo guardado"};
    const Song* entry = s.player ? current_entry(*s.player) : nullptr;
    if (!entry) return Error{"nenhuma musica carregada"};
    const std::filesystem::path folder = entry->folder;
    bool removed = false;
    {
        // Held over read, edit and write, so that no other holder of the lock can change the
        // document in between. The scope ends before the library is reloaded.
        std::lock_guard lock(song_document_lock());
        auto cfg = read_song_config(folder);
        if (!cfg) return std::move(cfg).error();
        auto& list = cfg->map.arrangements;
        auto found = std::find_if(list.begin(), list.end(), [&](const Arrangement& a) { return a.name == c.name; });
        if (found != list.end()) {
            // The position is taken before erase, which invalidates found.
            const auto at = static_cast<std::uint64_t>(found - list.begin());
            list.erase(found);
            removed = true;
            // Keeps active on the same arrangement when an earlier one goes, and moves it to the
            // one before when the active one goes. With [Original, Um, Dois] and active 2,
            // deleting "Um" (at 1) gives 1, still "Dois"; deleting "Dois" (at 2) also gives 1, now
            // "Um". The second test stops the unsigned index from wrapping below 0.
            if (cfg->map.active >= at && cfg->map.active > 0) --cfg->map.active;
        }
        if (auto written = write_song_config(folder, *cfg); !written) return std::move(written).error();
    }
    if (!removed) return Error{"a musica nao tem o arranjo '" + c.name + "'"};
    // Read before the reload and the rebuild, which replace the lists that the current song is
    // found in.
    const auto row = current_song_row(s);
    reload_library(s);
    rebuild_player_list(s);
    if (row) {
        if (auto opened = open_setlist_row(s, *row); !opened) return std::move(opened).error();
    }
    return HostReply{ReplyOk{}};
}

}  // namespace tavrilen::library
