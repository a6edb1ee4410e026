// Signals generated for the analysis tests: rectangular click pulses at exact frames, steady
// click tracks with accents, and a small drum kit.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace tavrilen::library::testing {

struct Click {
    std::uint64_t frame = 0;
    float level = 0.5F;
};

/** Silence of `length` frames with a 10-sample rectangular pulse of each click's level.  */
[[nodiscard]] std::vector<float> pulses(std::uint64_t length, const std::vector<Click>& clicks);

/** `count` clicks at `bpm` from frame `first`; every `accent_every`-th click from the first
    (0: none) at `accent` level, the others at `level`.  */
[[nodiscard]] std::vector<Click> steady_clicks(std::uint32_t rate, double bpm, std::size_t count, std::uint64_t first,
                                               std::size_t accent_every, float accent = 0.8F, float level = 0.4F);

/** The frame of the last click plus one second.  */
[[nodiscard]] std::uint64_t length_after(const std::vector<Click>& clicks, std::uint32_t rate);

/** Drum hits added into `out` at `frame`: a decaying 60 Hz kick, a noise snare and a short
    high noise hat.  */
void add_kick(std::vector<float>& out, std::uint32_t rate, std::uint64_t frame, float level);
void add_snare(std::vector<float>& out, std::uint32_t rate, std::uint64_t frame, float level);
void add_hat(std::vector<float>& out, std::uint32_t rate, std::uint64_t frame, float level);

/** A 4/4 groove at `bpm` from `first` over `seconds`: kick 1.0 on beat 1 and 0.6 on beat 3,
    snare on 2 and 4, hats on the eighths.  */
[[nodiscard]] std::vector<float> four_four_drums(std::uint32_t rate, double bpm, std::uint64_t first, double seconds);

/** A 6/8 groove of eighth-note pulses at `pulse_bpm`: kick on pulse 1, snare on pulse 4, hats
    on every pulse.  */
[[nodiscard]] std::vector<float> six_eight_drums(std::uint32_t rate, double pulse_bpm, std::uint64_t first,
                                                 double seconds);

}  // namespace tavrilen::library::testing
