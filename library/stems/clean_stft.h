// The clean-up spectrum: 4096-point frames every 1024 samples, starting 4096 samples before the
// signal (zeros outside it), ceil(n / 1024) + 8 frames of 2049 bins. The inverse overlap-adds with
// the window and a constant scale of 1 / 6144 (four frames cover every sample and their squared
// windows sum to 1.5). On it: limit_residual, which keeps every bin of a signal within twice the
// reference's, and steady_part, which keeps what stays near its running minimum over 45 frames.
//
// Every transform is cut into runs of frames (and steady_part's bins into bands) worked on at
// once by the pipeline's threads. Each value is computed by the same operations in the same order
// whatever the number of threads, so the results are the same to the bit.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "platform/fft.h"

namespace tavrilen::library {

inline constexpr std::size_t kCleanBins = 2049;

/** The window and the prepared transforms of one pipeline run, and the threads its work is
    shared among.  */
struct CleanStft {
    explicit CleanStft(unsigned thread_count = 1);
    std::vector<float> window;
    platform::RealFft fft{4096};
    unsigned threads = 1;  // at least one
};

/** Frames of 2049 bins, frame-major (bin k of frame f at f x 2049 + k).  */
struct CleanSpectrogram {
    std::size_t frames = 0;
    platform::FftBuffer<std::complex<float>> bins{0};
};

/** A new transform pair whose work runs on `threads` threads (at least one).  [job] */
[[nodiscard]] CleanStft clean_stft_new(unsigned threads = 1);

/** The clean spectrogram of `x`: ceil(n / 1024) + 8 frames.  [job] */
[[nodiscard]] CleanSpectrogram clean_stft(const CleanStft& st, std::span<const float> x);

/** `n` samples back from a clean spectrogram.  [job] */
[[nodiscard]] std::vector<float> clean_istft(const CleanStft& st, const CleanSpectrogram& spec, std::size_t n);

/** `x` with every bin limited to twice the magnitude of the reference's bin (phase kept), over the
    frames both have.  [job] */
[[nodiscard]] std::vector<float> limit_residual(const CleanStft& st, std::span<const float> x,
                                                std::span<const float> reference);

/** The steady part of `x`: each bin weighted by how close it stays to its running minimum over
    the 45 frames around it.  [job] */
[[nodiscard]] std::vector<float> steady_part(const CleanStft& st, std::span<const float> x);

}  // namespace tavrilen::library
