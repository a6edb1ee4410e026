// Handlers of the library command group; see handlers.h.
//
// The songs folder and role words (cmds_library.cpp), the setlist and its rows
// (cmds_setlist.cpp), per-song settings (cmds_library_settings.cpp), song map edits
// (cmds_map.cpp) and arrangements (cmds_arrangement.cpp).
//
// Which file the current setlist came from: the setlist is bound to the file it was loaded from
// or last saved to (HostState::setlist_file). Automatic saves (autosave_setlist, the save
// after a loop is put into the setlist) only ever write that file, or a file that does not exist
// yet; an unrelated saved setlist of the same name is never overwritten behind the user's back.
// An explicit setlist_save still writes the setlist under its name.  [host]
#pragma once

#include <optional>
#include <string>

#include "library/host/cmd.h"
#include "library/host/dispatch.h"
#include "library/host/state.h"

namespace tavrilen::library {

// cmds_library.cpp
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetRoot& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetRules& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetLanguage& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::Refresh& c);

/** The problems of a set of role words, joined by "; "; none when they are fine.  [any] */
[[nodiscard]] std::optional<std::string> role_rules_problems(const RoleRules& rules);

// cmds_setlist.cpp
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetlistNew& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetlistAdd& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::OpenSong& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetlistRemove& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetlistMove& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetlistSave& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetlistLoad& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::Select& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetlistPeek& c);

/** "o setlist mudou (outro aparelho mexeu nele): confira e tente de novo" when `expect` is given
    and row `row` no longer shows it (nor stores it).  [host] */
[[nodiscard]] Result<void> check_row_expect(const HostState& s, std::uint64_t row, const std::optional<std::string>& expect);

/** Saves the current setlist when it is a saved one and bound to its file; a failure, or a
    refusal because another saved setlist has the same name, goes to the log.  [host] */
void autosave_setlist(HostState& s);

/** The save of the current setlist made without the user asking (a loop put into the setlist):
    writes when the setlist's file is the one it is bound to or does not exist yet (binding it),
    else "ja existe outro setlist salvo como '{}': salve este com outro nome" and nothing is
    written; "dê um nome ao setlist antes de salvar" for a blank name.  [host] */
[[nodiscard]] Result<void> save_setlist_unattended(HostState& s);

// cmds_library_settings.cpp
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetTranspose& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetTempo& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetClickSub& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetCountIn& c);

// cmds_map.cpp
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetMap& c);

// cmds_arrangement.cpp
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetRowArrangement& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SaveRowArrangement& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::DeleteSongArrangement& c);

}  // namespace tavrilen::library
