// Click and guide tracks at a new tempo: their sound events (clicks, spoken phrases) are found on
// a mono mix and each is copied unchanged to its new start, with silence between them, instead of
// being stretched. A track that does not look like separate events (one longer than 8 s, or events
// covering more than 70 % of it) is declined, and the caller stretches it instead.
#pragma once

#include <optional>
#include <vector>

#include "library/song/audio_file.h"

namespace tavrilen::library {

/** The events moved to the tempo x: stretched_length(F, x) × channels interleaved samples, or
    none when the track is not made of separate events. Silence (peak below 0.0001) gives
    silence.  [any] */
[[nodiscard]] std::optional<std::vector<float>> move_clicks(const AudioBuffer& audio, double x);

}  // namespace tavrilen::library
