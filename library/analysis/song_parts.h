// Song parts from audio: the segments chosen by best_boundaries are split into sung and
// instrumental, grouped by repeated harmony, and named ("Intro", "Verso", "Pré-refrão",
// "Refrão", "Ponte", "Instrumental", "Final") with the chorus picked among the sung groups;
// neighbours of one name join up to 32 bars and repeated names are numbered.
//
// Pure and deterministic; runs on the caller's job thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/analysis/bar_features.h"
#include "library/song/song_map.h"

namespace tavrilen::library {

struct SongPart {
    std::string name;       // shown to the user: "Verso 2"
    std::string base_name;  // the bare section name: "Verso"
    std::uint32_t start_bar = 0;
    std::uint32_t bars = 0;  // at least 1
    friend bool operator==(const SongPart&, const SongPart&) = default;
};

/** The song's parts in order, covering bars 0 .. bars (at least one bar); under 8 bars a single
    part "Música".  [any] */
[[nodiscard]] std::vector<SongPart> detect_parts(const PartSignals& signals, const BeatGrid& grid,
                                                 std::uint32_t bars);

/** The same, with the stems given apart: every stem but "voz" and "bateria" in `others`.  [any] */
[[nodiscard]] std::vector<SongPart> detect_parts(std::span<const std::span<const float>> others,
                                                 std::optional<std::span<const float>> vocals,
                                                 std::optional<std::span<const float>> drums,
                                                 std::uint32_t sample_rate, const BeatGrid& grid, std::uint32_t bars);

/** One Section per part, ids 1, 2, 3 ... in order.  [any] */
[[nodiscard]] std::vector<Section> number_sections(std::span<const SongPart> parts);

/** Mean dot product of the chroma of bars a + t and b + t for t < n; 0 for n = 0. Both
    stretches must lie inside the list.  [any] */
[[nodiscard]] float segment_similarity(std::span<const Chroma> chroma, std::uint64_t a, std::uint64_t b,
                                       std::uint64_t n);

namespace detail {
/** The naming half of detect_parts: the parts of the segments between consecutive boundaries
    (0 = b0 < b1 < ... = bar count of the features).  [any] */
[[nodiscard]] std::vector<SongPart> parts_from_boundaries(const BarFeatures& features,
                                                          std::span<const std::uint64_t> bounds);
}  // namespace detail

}  // namespace tavrilen::library
