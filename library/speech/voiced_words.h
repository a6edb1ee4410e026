// Keeping only the recognised pieces of a sung vocal track that lie in or near audible sound.
//
// The track is cut into voice windows of rate / 20 samples (50 ms; at least one sample, the last
// window shorter), each with its RMS level; the voice threshold is 0.02 x the level at position
// floor(9m / 10) of the m levels in ascending order, and never below 0.002. A piece is kept when
// one of the ten windows around it (five before its own, its own and four after) lies above the
// threshold. The filter knows nothing of words: only positions and levels count.
//
// A level that is not a finite number (a track holding NaN or infinite samples) counts as
// silence, so it never reaches the ordering.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tavrilen::library {

/** The 50 ms levels of a track and its voice threshold.  */
struct VoiceWindows {
    std::uint64_t width = 1;    // samples per window
    std::vector<float> levels;  // RMS per window, in order
    float threshold = 0.002F;
};

/** The windows of `samples` at `rate` (any rate, 0 included).  [any] */
[[nodiscard]] VoiceWindows voice_windows(std::span<const float> samples, std::uint32_t rate);

/** True when a window within five of the window holding `frame` (frames past the end are judged
    by the last five windows) lies above the threshold.  [any] */
[[nodiscard]] bool is_near_voice(const VoiceWindows& windows, std::uint64_t frame);

/** The pieces (anything with a `frame` in samples of the track) that lie near voice, in their
    order; the others are dropped, none is changed.  [any] */
template <class Piece>
[[nodiscard]] std::vector<Piece> keep_voiced_words(std::vector<Piece> pieces, const VoiceWindows& windows)
{
    std::vector<Piece> kept;
    kept.reserve(pieces.size());
    for (Piece& p : pieces) {
        if (is_near_voice(windows, p.frame)) kept.push_back(std::move(p));
    }
    return kept;
}

/** The same, with the windows made from the track.  [any] */
template <class Piece>
[[nodiscard]] std::vector<Piece> keep_voiced_words(std::vector<Piece> pieces, std::span<const float> samples,
                                                   std::uint32_t rate)
{
    return keep_voiced_words(std::move(pieces), voice_windows(samples, rate));
}

}  // namespace tavrilen::library
