// Key and tempo preparation, as the host runs it: which setlist songs still wait for prepared
// copies (prepared_songs, from which rows show transpose_pending), starting the job
// "preparacao-do-tom" for the first of them, one at a time in setlist order, and applying its
// outcome (messages, pruning of copies no longer needed, reload of the current row).
//
// A preparation that failed is remembered with its song's folder, key and tempo: the song stays
// listed as pending but no job starts for it again until its key or tempo changes or the library
// is reloaded, so a broken track gives one message, not one per tick. A song is never pruned while
// its own preparation job runs (that would delete the job's temporary files); it is pruned when
// the job ends.
#pragma once

#include <cstdint>
#include <filesystem>

#include "library/host/state.h"

namespace tavrilen::library {

/** Recomputes prepared_songs and starts the job for the first setlist song that needs it when
    none runs; clears prep_check.  [host] */
void schedule_preparation(HostState& s);

/** Takes the preparation job's outcome, when there is one, and applies it.  [host] */
void collect_preparation(HostState& s);

/** After a song's key or tempo changed (the library's song already holds the new values):
    prunes its copies when nothing is pending and its job is not running, updates
    prepared_songs, forgets its failed preparations and sets prep_check.  [host] */
void note_key_tempo_change(HostState& s, const Song& song);

/** Prunes the song's copies unless its preparation job is running.  [host] */
void prune_unless_preparing(const HostState& s, const Song& song);

}  // namespace tavrilen::library
