// Handlers of the loop commands (cmds_loops.cpp): a loop played between songs (loop_play,
// loop_stop), a loop file imported into the library (loop_import) and a loop put into a setlist
// as a row (loop_to_setlist). The dispatcher adds no guard of its own.
//
// A loop played between songs replaces the engine's song without telling the player: the
// player keeps its entries, row and loaded-song record until a song is loaded again; the tick
// forgets the loop once the engine holds something else.  [host]
#pragma once

#include <cstdint>

#include "library/host/cmd.h"
#include "library/host/dispatch.h"
#include "library/host/state.h"

namespace tavrilen::library {

[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::LoopPlay& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::LoopStop& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::LoopImport& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::LoopToSetlist& c);

}  // namespace tavrilen::library
