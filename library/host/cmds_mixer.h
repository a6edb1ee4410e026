// Handlers of the mixer command group; see handlers.h.
//
// Mixer and track (cmds_mixer.cpp): strip values and the backing-track master gain only mark
// the pending mix (written by flush_mix a second after the last change, or at once by
// save_adjustments); groups are written at once by set_groups; a role change rewrites the song's
// document and reloads the song. Engine and outputs (cmds_engine.cpp): device listing, engine
// (re)start and stop, automatic output choice, second-interface offset, test tone. Chart text
// and section lyrics (cmds_chart.cpp), sections from a chart (cmds_sections_chart.cpp), sections
// from the spoken guide (cmds_auto_map.cpp), the lyrics feed (cmds_lyrics.cpp) and the system
// check (env_check.h). Every gain and pan from a command goes through numbers.h before it
// reaches a strip, the engine or a file.  [host]
#pragma once

#include "library/host/cmd.h"
#include "library/host/dispatch.h"
#include "library/host/state.h"

namespace tavrilen::library {

// cmds_mixer.cpp
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetTrack& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetVsMaster& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetGroups& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetGroup& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SaveAdjustments& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetTrackRole& c);

// cmds_engine.cpp
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::ListDevices& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::ApplyEngineSettings& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::StopEngine& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::AutoConfigure& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::UsePcPlaybackOutput& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetOffset& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::Tone& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::EnvCheck& c);

// cmds_lyrics.cpp
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::Lyrics& c);

// cmds_chart.cpp
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetSectionLyrics& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SetChartText& c);

// cmds_sections_chart.cpp
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SectionsFromChart& c);

// cmds_auto_map.cpp
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::AutoMap& c);
[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::ApplyAutoMap& c);
/** Stores a guide-listening outcome (or logs its error) in the song's song.json and refreshes the
    library and the player; everything it reports goes to the message log.  [host] */
void apply_auto_outcome(HostState& s, const std::string& name, const std::filesystem::path& folder,
                        Result<AutoOutcome> result);

}  // namespace tavrilen::library
