// Real-input FFT plans of one size (FFTW, single precision, unscaled), made and destroyed under
// the process-wide planner lock. Executing is thread-safe; each call brings its own buffers.
#pragma once

#include <complex>
#include <cstddef>
#include <span>

namespace tavrilen::platform {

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

}  // namespace tavrilen::platform

namespace tavrilen::platform {

/** An FFTW-aligned array of `n` values of T (float or std::complex<float>), left uninitialised:
    large spectrograms are filled right after, so nothing is spent zeroing them.  */
template <class T>
class FftBuffer {
public:
    explicit FftBuffer(std::size_t n) : n_(n), p_(static_cast<T*>(fft_alloc(sizeof(T) * (n == 0 ? 1 : n)))) {}
    FftBuffer(const FftBuffer&) = delete;
    FftBuffer& operator=(const FftBuffer&) = delete;
    FftBuffer(FftBuffer&& o) noexcept : n_(o.n_), p_(o.p_) { o.n_ = 0; o.p_ = nullptr; }
    FftBuffer& operator=(FftBuffer&& o) noexcept
    {
        if (this != &o) {
            fft_free(p_);
            n_ = o.n_;
            p_ = o.p_;
            o.n_ = 0;
            o.p_ = nullptr;
        }
        return *this;
    }
    ~FftBuffer() { if (p_ != nullptr) fft_free(p_); }
    const T* data() const { return p_; }
    const T& operator[](std::size_t i) const { return p_[i]; }
    T* data() { return p_; }
    T& operator[](std::size_t i) { return p_[i]; }
    [[nodiscard]] std::size_t size() const { return n_; }

private:
    std::size_t n_;
    T* p_;
};

/** One plan of a fixed size with its own buffers: fill input(), run execute(), read the
    size / 2 + 1 bins of output(). The bins equal those of an unnormalised complex transform of the
    same frame with zero imaginary parts. Used by one thread at a time.  [any] */
class FrameFft {
public:
    explicit FrameFft(std::size_t size) : fft_(size), in_(size), out_(size / 2 + 1) {}

    [[nodiscard]] std::span<float> input() noexcept { return {in_.data(), in_.size()}; }
    [[nodiscard]] std::span<const std::complex<float>> output() const noexcept { return {out_.data(), out_.size()}; }
    void execute() noexcept { fft_.forward(in_.data(), out_.data()); }

private:
    RealFft fft_;
    FftBuffer<float> in_;
    FftBuffer<std::complex<float>> out_;
};

}  // namespace tavrilen::platform
