// Subdivided click copies: a click track with 2, 3 or 4 clicks per beat, kept in the "clique"
// folder of the data folder as "{key}_s{n}.wav" (key: file_identity.h) and played in place of
// the click while the song's click_sub is above 1.
//
// A copy is made once per click file and n, when a song is prepared for playing: the clicks
// present in the file stay as they are, and between every two regular clicks the missing
// subdivisions are added as short synthetic ticks (2,400 Hz, exp(-260 t), 20 ms, at 0.45 x the
// median click level, on every channel). An interval outside 0.75..1.3 x the median of its nine
// neighbours (a pause, a missing or an extra click) gets none. Runs on the host thread; the
// cache folder has no other writer and is never cleaned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/song/click_cache.h"
#include "library/song/song.h"

namespace tavrilen::library {

/** Makes the missing subdivided copies of the song's click tracks when its click_sub is 2..4
    (of the file each click plays now: its tempo or key copy when there is one); returns one
    warning per track that failed, "nao consegui subdividir o clique '{}': {}". Any other
    click_sub does nothing.  [host] */
[[nodiscard]] std::vector<std::string> apply_click_subdivision(const Song& song);

/** The tick positions for subdivision n of clicks at `onsets` (frames in time order), in the
    order found; empty when no interval is regular.  [any] */
[[nodiscard]] std::vector<std::uint64_t> subdivision_ticks(const std::vector<std::uint64_t>& onsets, unsigned n);

}  // namespace tavrilen::library
