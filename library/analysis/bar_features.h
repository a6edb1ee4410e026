// Per-bar description of a separated song for the structure analysis: the harmony of the
// accompaniment and voice as a 12-bin chroma vector, the share of the bar in which the voice
// sings, and the loudness of the accompaniment and drums.
//
// Pure: reads the signals it is given, keeps nothing; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "library/song/song_map.h"

namespace tavrilen::library {

/** The stems of one song, mono, at one rate.  */
struct PartSignals {
    std::vector<std::span<const float>> accompaniment;  // every stem but the vocal and the drums
    std::optional<std::span<const float>> vocal;
    std::optional<std::span<const float>> drums;
    std::uint32_t sample_rate = 44100;                  // places FFT bins on the frequency axis
};

using Chroma = std::array<float, 12>;  // C, C#, D ... B

struct BarFeatures {
    std::vector<Chroma> chroma;  // unit length or zero, centred on the song's mean
    std::vector<float> vocal;    // 0, 0.25, 0.5, 0.75 or 1
    std::vector<float> loudness; // dB, -120 for silence
};

/** Start frame of bar `bar` of the grid: the tempo formula with fewer than two marks, else the
    marks, extrapolated with the last bar's length. Never negative.  [any] */
[[nodiscard]] std::uint64_t bar_start(const BeatGrid& grid, std::uint64_t bar);

/** Features of `bars` bars; bars past the end of the audio are silence. The grid's bars must
    run forward (bpm above 0, or rising marks).  [any] */
[[nodiscard]] BarFeatures bar_features(const PartSignals& signals, const BeatGrid& grid, std::uint32_t bars);

}  // namespace tavrilen::library
