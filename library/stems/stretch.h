// The program's own tempo change for material whose attacks must survive (percussion backing
// tracks, and click and guide tracks whose clicks cannot be moved one by one).
//
// The track's attacks are found on a mono mix (spectral flux of 1024-point frames, then the
// steepest rise of the short-time level); the track is cut into segments that start 5 ms before
// each attack; every segment start moves to its new time, and each segment is brought to its new
// length by cutting it short, by ping-pong looping its last 12 ms, or by waveform-similarity
// overlap-add behind an untouched attack. Neighbouring segments meet with a 4 ms linear
// crossfade. Everything happens in memory on the calling thread; the result has round(F / x)
// frames (F at exactly 1) with the input's channels and rate. Channels are never mixed: the mono
// signal only steers the analysis.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "library/song/audio_file.h"

namespace tavrilen::library {

/** The result length for F frames at factor x: F at exactly 1, else round(F / x).  [any] */
[[nodiscard]] std::uint64_t stretched_length(std::uint64_t frames, double x);

/** One value per frame: the sum of its channels times 1 / channels (a trailing partial frame also
    yields one).  [any] */
[[nodiscard]] std::vector<float> mono_mix(std::span<const float> samples, std::uint32_t channels);

/** count frames from `start`, zero where the input has none.  [any] */
[[nodiscard]] std::vector<float> frame_segment(const AudioBuffer& audio, std::uint64_t start, std::uint64_t count);

/** Ascending sample positions of the attacks of a mono signal.  [any] */
[[nodiscard]] std::vector<std::uint64_t> onset_positions(std::span<const float> mono, std::uint32_t rate);

/** The track played faster (x > 1) or slower, pitch kept: stretched_length(F, x) × channels
    interleaved samples. Any finite x > 0 is accepted; the system passes 0.8 to 1.2.  [any] */
[[nodiscard]] std::vector<float> time_stretch(const AudioBuffer& audio, double x);

}  // namespace tavrilen::library
