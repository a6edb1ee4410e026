// The command handlers, one overload per kind, each defined in the file of its group and listed
// in the dispatch table (dispatch.cpp). A handler runs after its kind's guards and returns
// the kind's reply or an error text.  [host]
#pragma once

#include "library/host/cmd.h"
#include "library/host/dispatch.h"
#include "library/host/state.h"

// Group headers, one per file of handlers.
#include "library/host/cmds_library.h"
#include "library/host/cmds_loops.h"
#include "library/host/cmds_record.h"
#include "library/host/cmds_mixer.h"
#include "library/host/cmds_separation.h"

namespace tavrilen::library {

// transport.cpp: transport, setlist navigation and live changes.
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::Play& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::Pause& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::Stop& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::Next& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::Prev& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::Seek& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::JumpToSection& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::QueueJump& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetLoop& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::ExitLoop& c);

// cmds_map.cpp: the beat grid of the loaded song's click track.
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::DetectBeats& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::DetectCues& c);

// switches.cpp: state switches and the read-only views.
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetAutoAdvance& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetLocked& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::ClearMessages& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::Snapshot& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::WaveSource& c);

}  // namespace tavrilen::library
