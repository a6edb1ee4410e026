// Lyric groups spread by harmony: when the word votes found a group for only part of the song,
// each audio part takes the group most of its voted bars chose (an anchor), and the places where
// an anchor's harmony comes back (up to two semitones up or down) take the same group.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "library/charts/lyric_records.h"

namespace tavrilen::library {

/** How well the harmony of the l bars from i repeats that of the l bars from s: the best over
    shifts 0, +1, +2, -2, -1 semitones of the mean per-bar dot product (32-bit floats; a shift
    giving NaN is passed over). `harmony` must hold bars s + l and i + l.  [any] */
[[nodiscard]] float harmony_window_score(const std::vector<HarmonyVector>& harmony,
                                         std::uint64_t s, std::uint64_t i, std::uint64_t l);

/** Spans over the n bars with the groups of the anchors and their harmonic repetitions.
    `harmony` must hold at least n vectors.  [any] */
[[nodiscard]] std::vector<KeyedSpan> assign_parts_by_harmony(
    const BarGuesses& guesses, std::uint32_t n, const VoicedBars& voiced,
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& parts,
    const std::vector<HarmonyVector>& harmony);

}  // namespace tavrilen::library
