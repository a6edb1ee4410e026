// Forward FFT of real frames, on the shared FFTW plans (single precision, FFTW_ESTIMATE, so the
// same size always gets the same plan and the same results bit for bit). Executing needs no
// lock: each FrameFft owns its buffers and is used by one thread at a time.
#pragma once

#include <complex>
#include <cstddef>
#include <span>

#include "platform/fft.h"

namespace tavrilen::library {

/** One plan of a fixed size with its own buffers: fill input(), run execute(), read the
    size / 2 + 1 bins of output(). The bins equal those of an unnormalised complex transform of the
    same frame with zero imaginary parts.  [any] */
class FrameFft {
public:
    explicit FrameFft(std::size_t size) : fft_(size), in_(size), out_(size / 2 + 1) {}

    [[nodiscard]] std::span<float> input() noexcept { return {in_.data(), in_.size()}; }
    [[nodiscard]] std::span<const std::complex<float>> output() const noexcept { return {out_.data(), out_.size()}; }
    void execute() noexcept { fft_.forward(in_.data(), out_.data()); }

private:
    platform::RealFft fft_;
    platform::FftBuffer<float> in_;
    platform::FftBuffer<std::complex<float>> out_;
};

}  // namespace tavrilen::library
