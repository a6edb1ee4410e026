// The remote's three front-end commands as a table of functions, for whichever command layer
// routes them (the shell's command table has the members status, set and set_lyrics).
//
//   auto state = remote_init(host, lookup, program_remote_options());
//   auto table = remote_command_table<RemoteCommands>(state);
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/remote/remote_state.h"
#include "app/remote/status.h"

namespace tavrilen::app {

/** The options of the program's own run: remoto.json in the data folder, ports from 7878.  [any] */
[[nodiscard]] RemoteOptions program_remote_options();

/** Keeps freed blocks of up to a few MiB in the process's heap instead of handing their pages back
    to the system at once. Every remote answer builds and frees a few hundred KiB; handing those
    pages back and faulting them in again cost ten times the work of the answer itself. It is
    the program's heap policy (platform/heap.h), which also keeps one heap arena for all
    threads. Called once, early, by the programs that run the remote.  [main] */
void keep_request_memory_mapped();

template <class Table>
[[nodiscard]] Table remote_command_table(std::shared_ptr<RemoteState> state)
{
    Table t;
    t.status = [state] { return remote_status_json(build_remote_status(*state)); };
    t.set = [state](bool on, bool new_code) {
        return remote_status_json(remote_apply(state, on, std::nullopt, new_code));
    };
    t.set_lyrics = [state](bool on) { return remote_status_json(remote_apply(state, std::nullopt, on, false)); };
    return t;
}

}  // namespace tavrilen::app
