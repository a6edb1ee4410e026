// The peaks behind the `waveform` command. The audio analysis library's waveform_peaks is not
// part of this version yet: until it is, this answers none and `waveform` answers null after
// asking the host for the wave source. Swapping in the real function is the one line below.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "app/codec/encode.h"
#include "library/host/reply.h"
#include "platform/result.h"

namespace tavrilen::app {

/** Peaks and marks of the played timeline for a bin count of 16..4000, or none.  [pool] */
using PeaksFn = std::function<Result<std::optional<Waveform>>(const library::WaveSource&, std::uint32_t bins)>;

/** The peaks function the program uses.  [any] */
inline PeaksFn default_waveform_peaks()
{
    return [](const library::WaveSource&, std::uint32_t) -> Result<std::optional<Waveform>> { return std::optional<Waveform>{}; };
}

}  // namespace tavrilen::app
