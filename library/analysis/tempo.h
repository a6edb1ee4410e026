// Tempo, first downbeat and first sound of a song estimated from its audio (a separated song
// has no click track yet): spectral-flux onsets in seven bands, an autocorrelation search with a
// prior around 115 bpm, two comb refinements, a halving test, a drift measure over 16-beat
// windows and a kick-versus-snare downbeat choice. `estimate_grid` re-reads the 4/4 result as
// the eighth-note pulse of a 6/8 song.
//
// All functions are pure (own buffers, nothing kept between calls) and may run on any thread in
// parallel. Arithmetic widths and tie rules are fixed so that results repeat bit for bit.
// Non-finite samples count as silence.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace tavrilen::library {

/** Positive magnitude changes per analysis frame (100 per second).  */
struct BandOnsets {
    std::vector<float> all_bands;  // sum of the seven bands' flux
    std::vector<float> low_band;   // 20..150 Hz
    std::vector<float> mid_band;   // 1,000..6,000 Hz
    double frame_rate = 100.0;
};

struct TempoEstimate {
    double bpm = 0.0;              // quarter notes per minute (4/4) or eighth-note pulses (6/8)
    std::uint64_t first_beat = 0;  // sample of the first downbeat
    std::uint64_t first_sound = 0; // sample where the music starts
    double drift_ms = 0.0;         // 75th percentile of local offsets from the single-tempo grid
    float confidence = 0.0F;       // 0..1
    bool tempo_drifts = false;     // drift_ms > 35
    friend bool operator==(const TempoEstimate&, const TempoEstimate&) = default;
};

/** Onsets of one signal; empty lists for fewer samples than one hop or a rate below 50 Hz.
    [any] */
[[nodiscard]] BandOnsets band_onsets(std::span<const float> samples, std::uint32_t sample_rate);

/** all_bands minus its local mean over about half a second, floored at 0.  [any] */
[[nodiscard]] std::vector<float> onset_novelty(std::span<const float> all_bands);

/** The largest of x[i] and 0.7 x its neighbours (outside the list: 0).  [any] */
[[nodiscard]] float neighbourhood_peak(std::span<const float> x, std::int64_t i);

/** Sum of neighbourhood peaks at start, start + step, ... below the list's end.  [any] */
[[nodiscard]] float comb_sum(std::span<const float> x, double start, double step);

/** The half-frame start in 0 .. 2 x period with the best comb score: (start, score).  [any] */
[[nodiscard]] std::pair<double, float> best_phase(std::span<const float> x, double period);

/** Sum of the neighbourhood peaks of x at round(positions[i]) for every i = a (mod modulus);
    a position that rounds outside the list adds 0.  [any] */
[[nodiscard]] float residue_sum(std::span<const double> positions, std::span<const float> x, std::size_t modulus,
                                std::size_t a);

/** Downbeat score of the beat pair a, a + 2 (mod 4): low onsets minus mid onsets.  [any] */
[[nodiscard]] float four_phase_score(std::span<const double> beats, std::span<const float> low,
                                     std::span<const float> mid, std::uint32_t a);

/** Downbeat score of pulse residue a (mod 6).  [any] */
[[nodiscard]] float six_phase_score(std::span<const double> pulses, std::span<const float> low,
                                    std::span<const float> mid, std::optional<std::span<const float>> bass_onsets,
                                    std::uint32_t a);

/** 4/4 estimate. Errors: "a musica e curta demais para achar o andamento" (under 1,000
    analysis frames) and "a taxa de amostragem de {} Hz e baixa demais para achar o andamento"
    (below 50 Hz).  [any] */
[[nodiscard]] Result<TempoEstimate> estimate_tempo(std::optional<std::span<const float>> drums,
                                                   std::optional<std::span<const float>> bass,
                                                   std::span<const float> mix, std::uint32_t sample_rate);

/** 6/8 estimate: bpm counts eighth-note pulses (90..270) and first_beat starts a six-pulse bar.
    Same errors as estimate_tempo.  [any] */
[[nodiscard]] Result<TempoEstimate> estimate_grid(std::optional<std::span<const float>> drums,
                                                  std::optional<std::span<const float>> bass,
                                                  std::span<const float> mix, std::uint32_t sample_rate);

}  // namespace tavrilen::library
