// Filling the status snapshot from the host's state, and the waveform source view.
//
// build_snapshot reads the whole state the page draws; it changes nothing but the peak meters
// (taken and reset, so each poll shows the peaks since the previous one) and three caches: the
// loaded song's length (measured once per song folder), the saved-setlist names (listed at most
// every 2 s) and the lyrics cache. snapshot_reply (snapshot_reply.h) then answers the full or the
// hot form.  [host]
#pragma once

#include <cstdint>

#include "library/host/reply.h"
#include "library/host/snapshot.h"
#include "library/host/state.h"

namespace tavrilen::library {

/** A peak as the meters show it: -120 at or below 0.000001, else 20 log10.  [any] */
[[nodiscard]] float peak_to_db(float peak);

/** The whole status.  [host] */
[[nodiscard]] Snapshot build_snapshot(HostState& s);

/** The loaded song's backing-track paths, timeline segments and section marks; the player must
    have a song loaded.  [host] */
[[nodiscard]] WaveSource wave_source_view(const Player& p);

}  // namespace tavrilen::library
