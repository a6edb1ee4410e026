/*
 * Copies a cue's range out of a mono recording into a new shared buffer and fades both ends, so
 * that the cut starts and ends at zero.
 */
#include "library/song/cues.h"

#include <algorithm>

namespace tavrilen::library {

SharedClip cut_cue_clip(std::span<const float> mono, std::uint32_t rate, const CueClip& clip)
{
    const std::uint64_t n = mono.size();
    const std::uint64_t end = std::min<std::uint64_t>(clip.end, n);
    const std::uint64_t start = std::min<std::uint64_t>(clip.start, n);
    auto out = std::make_shared<std::vector<float>>();
    if (start >= end) return out;
    out->assign(mono.begin() + static_cast<std::ptrdiff_t>(start), mono.begin() + static_cast<std::ptrdiff_t>(end));
    const std::size_t len = out->size();
    // At 48000 Hz this is 240 samples, or 5 ms. Half the length is the limit so that the two fades
    // never overlap.
    const std::size_t fade = std::min<std::size_t>(rate / 200, len / 2);
    for (std::size_t j = 0; j < fade; ++j) {
        const float g = static_cast<float>(j) / static_cast<float>(fade);
        (*out)[j] *= g;
        (*out)[len - 1 - j] *= g;
    }
    return out;
}

}  // namespace tavrilen::library
