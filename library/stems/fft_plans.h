// Real-input FFT plans of one size (FFTW, single precision, unscaled), made and destroyed under
// the process-wide planner lock. Executing is thread-safe; each call brings its own buffers.
#pragma once

#include <complex>
#include <cstddef>

namespace tavrilen::library {

class RealFft {
public:
    explicit RealFft(std::size_t size);
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;
    ~RealFft();

    [[nodiscard]] std::size_t size() const { return size_; }
    /** `in` (size values, 16-byte aligned as from fft_alloc) to bins 0 .. size / 2 in `out`.  [any] */
    void forward(float* in, std::complex<float>* out) const;
    /** Bins 0 .. size / 2 of a Hermitian spectrum (imaginary parts of the first and last bins
        ignored) to `size` real values; `in` is overwritten.  [any] */
    void inverse(std::complex<float>* in, float* out) const;

private:
    std::size_t size_;
    void* forward_ = nullptr;
    void* inverse_ = nullptr;
};

/** FFTW-aligned scratch memory, freed by fft_free.  [any] */
[[nodiscard]] void* fft_alloc(std::size_t bytes);
void fft_free(void* p);

/** A periodic Hann window of `n` values computed in single precision.  [any] */
void hann_window(float* out, std::size_t n);

}  // namespace tavrilen::library

namespace tavrilen::library {

/** An FFTW-aligned array of `n` values of T (float or std::complex<float>).  */
template <class T>
class FftBuffer {
public:
    explicit FftBuffer(std::size_t n) : n_(n), p_(static_cast<T*>(fft_alloc(sizeof(T) * (n == 0 ? 1 : n)))) {}
    FftBuffer(const FftBuffer&) = delete;
    FftBuffer& operator=(const FftBuffer&) = delete;
    ~FftBuffer() { fft_free(p_); }
    T* data() { return p_; }
    T& operator[](std::size_t i) { return p_[i]; }
    [[nodiscard]] std::size_t size() const { return n_; }

private:
    std::size_t n_;
    T* p_;
};

}  // namespace tavrilen::library
