/*
 * Wraps FFTW's real transforms so that one pair of plans serves many buffers. The constructor
 * plans on scratch arrays it frees at once; forward and inverse then run those plans on the
 * caller's arrays, which must be aligned like fft_alloc's.
 */
#include "library/stems/fft_plans.h"

#include <fftw3.h>

#include <cmath>
#include <mutex>
#include <new>

#include "platform/fftw_plan_lock.h"

namespace tavrilen::library {

RealFft::RealFft(std::size_t size) : size_(size)
{
    auto* re = static_cast<float*>(fftwf_malloc(sizeof(float) * size));
    auto* co = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (size / 2 + 1)));
    {
        // FFTW's planner is not thread-safe, unlike execution, so making and destroying plans take
        // this lock and the transforms do not.
        const std::lock_guard lock{platform::fftw_plan_lock()};
        forward_ = fftwf_plan_dft_r2c_1d(static_cast<int>(size), re, co, FFTW_ESTIMATE);
        inverse_ = fftwf_plan_dft_c2r_1d(static_cast<int>(size), co, re, FFTW_ESTIMATE);
    }
    fftwf_free(re);
    fftwf_free(co);
    if (forward_ == nullptr || inverse_ == nullptr) throw std::bad_alloc();
}

RealFft::~RealFft()
{
    const std::lock_guard lock{platform::fftw_plan_lock()};
    if (forward_ != nullptr) fftwf_destroy_plan(static_cast<fftwf_plan>(forward_));
    if (inverse_ != nullptr) fftwf_destroy_plan(static_cast<fftwf_plan>(inverse_));
}

void RealFft::forward(float* in, std::complex<float>* out) const
{
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forward_), in, reinterpret_cast<fftwf_complex*>(out));
}

void RealFft::inverse(std::complex<float>* in, float* out) const
{
    // Neither direction is scaled: forward followed by inverse gives the input times size_.
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inverse_), reinterpret_cast<fftwf_complex*>(in), out);
}

void* fft_alloc(std::size_t bytes)
{
    void* p = fftwf_malloc(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void fft_free(void* p) { fftwf_free(p); }

void hann_window(float* out, std::size_t n)
{
    const float two_pi = 6.28318530717958647692F;
    for (std::size_t i = 0; i < n; ++i) {
        // Dividing by n, not n - 1, makes the window periodic: n = 4 gives 0, 0.5, 1, 0.5.
        out[i] = 0.5F - 0.5F * std::cos(two_pi * static_cast<float>(i) / static_cast<float>(n));
    }
}

}  // namespace tavrilen::library
