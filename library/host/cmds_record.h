// Handlers of the recording commands (cmds_record.cpp): the input listing, opening and closing
// the recording input, starting and stopping a take, discarding it, the fine offset, and saving
// the take as a new track of the current song (record_take.h places and writes it). The checks
// that guard each command run here, in the order the user is told about them.  [host]
#pragma once

#include "library/host/cmd.h"
#include "library/host/dispatch.h"
#include "library/host/state.h"

namespace tavrilen::library {

[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::RecordInputs& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::RecordOpen& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::RecordClose& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::RecordStart& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::RecordStop& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::RecordDiscard& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::RecordSave& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::RecordOffset& c);

}  // namespace tavrilen::library
