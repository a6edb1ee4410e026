// Numbers that arrive in commands, made safe before they reach the engine or a saved file.
//
// The command decoder checks form only, so a gain, pan, time or speed may be NaN or infinite
// (an overflowing literal). A NaN survives every clamp and poisons a mix bus; an infinity
// written to JSON comes back as null and makes the whole document unreadable. Every host path
// that hands a number on takes it through one of these.
//
//   gain_from_command(NaN) == 0     gain_from_command(-2) == 0    gain_from_command(inf) == 0
//   pan_from_command(NaN)  == 0     pan_from_command(-7)  == -1   pan_from_command(0.25) == 0.25
//   seconds_to_frames(-3, 44100) == 0      seconds_to_frames(NaN, 44100) == 0
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/saturate.h"

namespace tavrilen::library {

/** A linear gain: not below 0; NaN and infinities give 0.  [any] */
[[nodiscard]] inline float gain_from_command(float v)
{
    if (!std::isfinite(v)) return 0.0F;
    return std::max(v, 0.0F);
}

/** A pan position clamped to [-1, 1]; anything that is not a number gives the centre.  [any] */
[[nodiscard]] inline float pan_from_command(float v)
{
    if (std::isnan(v)) return 0.0F;
    return std::clamp(v, -1.0F, 1.0F);
}

/** trunc(max(seconds, 0) x rate), NaN counting as 0, saturating at the largest u64.  [any] */
[[nodiscard]] inline std::uint64_t seconds_to_frames(double seconds, double rate)
{
    if (std::isnan(seconds) || seconds < 0.0) seconds = 0.0;
    return platform::saturate_cast<std::uint64_t>(seconds * rate);
}

}  // namespace tavrilen::library
