// The periodic tick: the host's work that no command asks for, run by the host loop whenever
// 50 ms have passed, always between two commands.
//
// In order: the engine's note about a vanished track; the job outcomes; the deferred mix save
// (one second after the last mixer change) and the failures of earlier saves; the check of a loop playing between songs; the
// player's upkeep (a live change held for the engine, the next pass of a held loop or a due
// queued jump, the reset after a stop, the end of a song with auto-advance, the preload of the
// next song); and the mixer-group synchronisation. It never fails and answers nobody: problems
// go to the message log or the player's warnings.  [host]
#pragma once

#include "library/host/state.h"

namespace tavrilen::library {

inline constexpr auto kDeferredMixSave = std::chrono::seconds(1);

/** One pass of the tick.  [host] */
void host_tick(HostState& s);

/** Takes the outcomes of the four job slots (a slot whose thread ended without an outcome
    reports its kind's text) and applies them; between the preparation and the chart job,
    schedules the key and tempo preparation when prep_check is set.  [host] */
void collect_jobs(HostState& s);

}  // namespace tavrilen::library
