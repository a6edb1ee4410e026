// Where a mono signal holds voice: the spoken stretches of a guide track. The signal is measured
// in 10 ms RMS windows; a window is voiced above a floor taken from the quiet windows and a level
// taken from the local peaks, and short pauses inside a phrase are bridged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavrilen::library {

/** A stretch of a signal in frames, end exclusive.  */
struct VoiceSegment {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const VoiceSegment&, const VoiceSegment&) = default;
};

/** The spoken stretches of a mono signal at `rate`: 10 ms windows (none under four windows, and
    none at all when the rate gives an empty window), segments above max(4 x the 20th-percentile
    RMS, 0.12 x the median local peak), joined across gaps under 31 windows, at least 15 windows
    long, padded by 2 windows before and 8 after.  [any] */
[[nodiscard]] std::vector<VoiceSegment> find_voice_segments(std::span<const float> samples, std::uint32_t rate);

}  // namespace tavrilen::library
