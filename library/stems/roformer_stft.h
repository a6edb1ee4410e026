// The vocal model's spectrogram: 2048-point frames every 441 samples over a chunk of 352,800
// samples (8 s), centred by mirroring 1024 samples at each end; 801 frames x 1025 bins, stored
// bin-major (bin k of frame i at k x 801 + i). The inverse overlap-adds and divides by the summed
// squared window.
#pragma once

#include <complex>
#include <span>
#include <vector>

#include "library/stems/fft_plans.h"

namespace tavrilen::library {

inline constexpr std::size_t kRoformerChunk = 352800;
inline constexpr std::size_t kRoformerBins = 1025;
inline constexpr std::size_t kRoformerFrames = 801;

/** The window and the prepared transforms, made once per separation.  */
struct RoformerStft {
    RoformerStft();
    std::vector<float> window;
    RealFft fft{2048};
};

/** A new transform pair.  [job] */
[[nodiscard]] RoformerStft roformer_stft_new();

/** The bin-major spectrogram (821,025 values) of a chunk of 352,800 samples.  [job] */
[[nodiscard]] std::vector<std::complex<float>> roformer_stft(const RoformerStft& st, std::span<const float> chunk);

/** 352,800 samples back from a bin-major spectrogram of at least 821,025 values.  [job] */
[[nodiscard]] std::vector<float> roformer_istft(const RoformerStft& st, std::span<const std::complex<float>> spec);

}  // namespace tavrilen::library
