// Conversion between 32-bit float samples and the sample formats of the device layer.
//
// Integers scale by a power of two: an n-bit signed sample s stands for s / 2^(n-1), unsigned
// ones are offset by half their range first. Encoding rounds half away from zero and saturates
// at the format's limits (NaN gives 0, the middle value for unsigned formats). I24 and U24 are
// 32-bit words holding the 24-bit value. Neither function allocates.
#pragma once

#include <cstddef>
#include <span>

#include "platform/audio/audio_format.h"

namespace tavrilen::audio {

/** Decodes min(out.size(), in.size() / sample_bytes(format)) samples of `in` into `out`;
    returns how many.  [any, rt-safe] */
std::size_t decode_samples(SampleFormat format, std::span<const std::byte> in,
                           std::span<float> out) noexcept;

/** Encodes min(in.size(), out.size() / sample_bytes(format)) samples of `in` into `out`;
    returns how many.  [any, rt-safe] */
std::size_t encode_samples(SampleFormat format, std::span<const float> in,
                           std::span<std::byte> out) noexcept;

/** Decodes packed 24-bit samples (three bytes each, lowest first, as in WAV files and packed
    exclusive formats): min(out.size(), in.size() / 3) of them; returns how many.
    [any, rt-safe] */
std::size_t decode_packed_i24(std::span<const std::byte> in, std::span<float> out) noexcept;

}  // namespace tavrilen::audio
