// Rules on the song map: grid arithmetic, the base arrangement "Original", tempo scaling,
// validation of an edited map, and turning an arrangement into the stretches of the song file
// that arranged playback plays.
//
// Grid arithmetic (frames are u64, bar indices u32; sums wrap):
//   L     = beats_per_bar x (sample_rate x (60 / bpm)), a 64-bit float, not rounded
//   R(x)  = x rounded half away from zero, saturated into u64 (negative and NaN give 0)
//   S(i)  = first_beat + R(i x L) on a regular grid (fewer than two marks); with n >= 2 marks,
//           mark i below n, else last + R(D x (i - (n - 1))) with D = last - mark n-2
//   B(a)  = the bar holding frame a (0 before first_beat or before the first mark)
//
//   grid 120 bpm, 4/4, 44100 Hz, first_beat 1000:  L = 88200.0, S(3) = 265600,
//   next_bar_start(999) = 1000, next_bar_start(1000) = 89200, nearest_bar(45100) = 0 (a tie
//   belongs to the earlier boundary), nearest_bar(45101) = 1.
//
// Everything here is pure: it reads its arguments and returns new values, holds no state and
// never fails on odd grids (their results are only sure not to crash).  [any]
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/song/song_map.h"
#include "platform/result.h"

namespace tavrilen::library {

/** One stretch of the song file in arranged play order.  */
struct ArrangedSegment {
    std::uint64_t start = 0;    // first frame
    std::uint64_t end = 0;      // frame after the stretch
    std::uint64_t item = 0;     // index of the arrangement item that produced it
    std::uint32_t section = 0;  // id of the section played
    std::uint32_t pass = 0;     // repeat number within the item, from 0
    bool hold = false;          // the held last pass of an item
    friend bool operator==(const ArrangedSegment&, const ArrangedSegment&) = default;
};

struct ArrangedTimeline {
    std::vector<ArrangedSegment> segments;
    std::vector<std::string> warnings;  // in the order they arose
    std::uint64_t total = 0;            // sum of end - start
};

/** The most segments an arrangement may expand to; more is refused (a runaway `repeat` would
    otherwise exhaust memory).  */
inline constexpr std::uint64_t kMaxArrangedSegments = 100'000;

/** The bar length L of a regular grid.  */
[[nodiscard]] double regular_bar_length(const BeatGrid& grid);
/** S(i): the first frame of bar i.  */
[[nodiscard]] std::uint64_t bar_start(const BeatGrid& grid, std::uint32_t bar);
/** B(a): the bar that holds frame a.  */
[[nodiscard]] std::uint32_t bar_index(const BeatGrid& grid, std::uint64_t frame);
/** R(x): the nearest frame, halves away from zero, saturated.  */
[[nodiscard]] std::uint64_t round_frames(double x);

/** The length in frames of the bar that holds `frame`.  */
[[nodiscard]] double bar_len_at(const BeatGrid& grid, std::uint64_t frame);
/** The bar boundary nearest to `frame` (a tie goes to the earlier one).  */
[[nodiscard]] std::uint32_t nearest_bar(const BeatGrid& grid, std::uint64_t frame);
/** The first bar start strictly after `frame`.  */
[[nodiscard]] std::uint64_t next_bar_start(const BeatGrid& grid, std::uint64_t frame);

/** "Original": every section once, in start-bar order (stable), no cuts, no holds.  */
[[nodiscard]] Arrangement original_arrangement(const SongMap& map);

/** Rebuilds "Original" in place (the first arrangement of that exact name) or inserts it first;
    `active` becomes 0 only when out of range.  */
void ensure_original_arrangement(SongMap& map);

/** A copy of the map for playback at tempo factor `factor`: bpm x factor; first_beat, marks and
    cue clip ends divided by the factor (R). Factor 1.0 gives a plain copy.  */
[[nodiscard]] SongMap scale_map(const SongMap& map, double factor);

/** A copy of the map counted at `rate` frames a second, as the engine plays tracks whose files
    are at another rate: first_beat, marks and cue clip frames x rate / the grid's sample_rate
    (R), the grid's sample_rate `rate`. A plain copy without a grid, with a rate of 0 or with the
    grid already at `rate`.  */
[[nodiscard]] SongMap map_at_rate(const SongMap& map, std::uint32_t rate);

/** The problems of an edited map, in a fixed order; empty when acceptable.  */
[[nodiscard]] std::vector<std::string> validate_map(const SongMap& map, std::uint64_t song_length);

/** The stretches an arrangement plays, or one error text (no partial result). Besides the
    errors of the rules, an arrangement expanding past kMaxArrangedSegments is refused with "o
    arranjo '{}' ficou grande demais ({} segmentos; o limite e {})".  */
[[nodiscard]] Result<ArrangedTimeline> arrangement_segments(const SongMap& map, const Arrangement& arrangement,
                                                            std::uint64_t song_length);

/** arrangement_segments with the count-in (0 .. first_beat) first, unless the map says
    no_count_in or first_beat is 0.  */
[[nodiscard]] Result<ArrangedTimeline> segments_with_count_in(const SongMap& map, const Arrangement& arrangement,
                                                              std::uint64_t song_length);

}  // namespace tavrilen::library
