// Clicks of a metronome signal: where each click starts and its peak level.
//
// The signal is reduced to a peak envelope of 64-sample blocks; clicks must lie more than
// 0.12 s apart; the threshold is 0.3 of the median local peak (the ordinary click level, so
// accents hide nothing) and the detector re-arms below half the threshold. A click's frame is
// the first sample of its window (the block before, the block itself and five after) reaching
// half the window's peak. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavrilen::library {

/** One detected click: the frame where it starts and its peak level.  */
struct ClickOnset {
    std::uint64_t frame = 0;
    float level = 0.0F;
    friend bool operator==(const ClickOnset&, const ClickOnset&) = default;
};

/** The clicks of a mono metronome signal, in time order; empty under 512 samples or when the
    signal's peak is under 0.01. NaN samples are passed over.  [any] */
[[nodiscard]] std::vector<ClickOnset> click_onsets(std::span<const float> samples, std::uint32_t rate);

}  // namespace tavrilen::library
