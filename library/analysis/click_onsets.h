// The metronome click detector: 64-sample peak envelope, minimum spacing 0.12 s, threshold 0.3 x
// the median local peak, re-armed below half the threshold; each click's frame is the first sample
// of its window reaching half the window's peak. The simple form the beat analysis replaces.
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
    signal's peak is under 0.01.  [any] */
[[nodiscard]] std::vector<ClickOnset> click_onsets(std::span<const float> samples, std::uint32_t rate);

}  // namespace tavrilen::library
