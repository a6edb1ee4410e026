/*
 * Wraps one FFTW real-to-complex plan together with the two buffers it is bound to, from creation
 * to release.
 */
#include "library/analysis/fft.h"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace tavrilen::library {

namespace {

// One lock for the whole process, because FFTW's planner shares global state between plans, and
// creating or destroying them is not thread-safe.
std::mutex& planner_mutex()
{
    static std::mutex m;
    return m;
}

}  // namespace

RealFft::RealFft(std::size_t size) : size_(size)
{
    const std::lock_guard lock(planner_mutex());
    in_ = static_cast<float*>(fftwf_malloc(sizeof(float) * size));
    out_ = static_cast<std::complex<float>*>(fftwf_malloc(sizeof(fftwf_complex) * (size / 2 + 1)));
    if (in_ == nullptr || out_ == nullptr) throw std::bad_alloc();
    plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(size), in_, reinterpret_cast<fftwf_complex*>(out_),
                                  FFTW_ESTIMATE);
    if (plan_ == nullptr) throw std::bad_alloc();
}

RealFft::~RealFft()
{
    const std::lock_guard lock(planner_mutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    fftwf_free(in_);
    fftwf_free(out_);
}

// Takes no lock: FFTW allows concurrent execution of separate plans with separate buffers.
void RealFft::execute() noexcept { fftwf_execute(static_cast<fftwf_plan>(plan_)); }

}  // namespace tavrilen::library
