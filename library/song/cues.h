// Spoken cue clips: the short stretch of a guide recording in which a section's name is said,
// cut out with short fades so that the dynamic guide can replay it before any section change.
// Finding the cues in a guide track belongs to the cue detection.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "library/song/song_map.h"

namespace tavrilen::library {

/** A cut clip: immutable, shared by every place it plays.  */
using SharedClip = std::shared_ptr<const std::vector<float>>;

/** The samples from min(start, n) to min(end, n) (empty when start is not below that end), with
    a linear fade-in and fade-out over min(rate / 200, length / 2) samples: sample j of the fade
    times j / fade.  [any] */
[[nodiscard]] SharedClip cut_cue_clip(std::span<const float> mono, std::uint32_t rate, const CueClip& clip);

}  // namespace tavrilen::library
