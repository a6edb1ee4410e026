// Song structure from bar features: boundary novelty (local contrast of harmony, voice and
// loudness plus the structural novelty of a recurrence plot), the choice of part boundaries by
// a dynamic programme with a prior on usual part lengths, and the spans that result.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "library/analysis/bar_features.h"
#include "library/song/song_map.h"

namespace tavrilen::library {

/** N + 1 values in 0..1 for N bars: entry k rates the boundary before bar k; entries 0 and N
    are 0; the largest is 1 unless all are 0.  [any] */
[[nodiscard]] std::vector<float> boundary_novelty(const BarFeatures& features);

/** Boundaries 0 = b0 < b1 < ... = n chosen from the novelty (at least n + 1 entries); no part
    is longer than 32 bars. [0] for n = 0.  [any] */
[[nodiscard]] std::vector<std::uint64_t> best_boundaries(std::span<const float> novelty, std::uint64_t n);

struct PartSpans {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // (start bar, bar count)
    std::vector<Chroma> chroma;                                   // one per bar
};

/** Features, novelty and boundaries in one: the song's spans and its bar chroma.  [any] */
[[nodiscard]] PartSpans part_spans(const PartSignals& signals, const BeatGrid& grid, std::uint32_t bars);

/** The same, for callers that hold the harmonic stems and the vocal apart.  [any] */
[[nodiscard]] PartSpans part_spans(std::span<const std::span<const float>> harmonic,
                                   std::optional<std::span<const float>> vocal, std::uint32_t sample_rate,
                                   const BeatGrid& grid, std::uint32_t bars);

}  // namespace tavrilen::library
