// Forward FFT of real frames through FFTW (single precision).
//
// Plans are made with FFTW_ESTIMATE, so the same size always gets the same plan and the same
// results bit for bit; planning is not thread-safe in FFTW, so every plan is made and destroyed
// under one process-wide mutex. Executing a plan needs no lock: each RealFft owns its buffers
// and is used by one thread at a time.
#pragma once

#include <complex>
#include <cstddef>
#include <span>

namespace tavrilen::library {

/** One plan of a fixed size: fill input(), run execute(), read the size / 2 + 1 bins of
    output(). The bins equal those of an unnormalised complex transform of the same frame with
    zero imaginary parts.  [any] */
class RealFft {
public:
    explicit RealFft(std::size_t size);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    [[nodiscard]] std::span<float> input() noexcept { return {in_, size_}; }
    [[nodiscard]] std::span<const std::complex<float>> output() const noexcept { return {out_, size_ / 2 + 1}; }
    void execute() noexcept;

private:
    std::size_t size_;
    float* in_;
    std::complex<float>* out_;
    void* plan_;
};

}  // namespace tavrilen::library
