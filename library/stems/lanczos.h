// Windowed-sinc resampling with an 8-lobe Lanczos kernel, used to bring a separation input and an
// imported loop to 44,100 Hz.
//
// Every output sample k sits at input position k x (source rate / target rate), with no half-sample
// offset. Lowering the rate stretches the kernel so its cut-off follows the lower rate. Taps that
// would fall outside the signal are left out and the remaining weights renormalised, so no samples
// are invented beyond the ends. All arithmetic is in double precision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavrilen::library {

/** `samples` at `source_rate` converted to `target_rate`: floor(n / (source / target)) outputs,
    a copy for equal rates, empty for no input (or a zero rate). Never fails.  [any] */
[[nodiscard]] std::vector<float> resample_lanczos(std::span<const float> samples, std::uint32_t source_rate,
                                                  std::uint32_t target_rate);

/** The output length resample_lanczos gives for `n` input samples.  [any] */
[[nodiscard]] std::size_t lanczos_output_length(std::size_t n, std::uint32_t source_rate,
                                                std::uint32_t target_rate);

/** Output samples [first, first + out.size()) of resample_lanczos, written into `out`. Each output
    depends only on the input, so disjoint ranges can be computed on different threads and give
    exactly the values of the whole call.  [any] */
void resample_lanczos_range(std::span<const float> samples, std::uint32_t source_rate, std::uint32_t target_rate,
                            std::size_t first, std::span<float> out);

/** resample_lanczos split into `threads` contiguous ranges computed at once; bit-identical to the
    single-threaded call. 0 or 1 thread computes on the calling thread.  [any] */
[[nodiscard]] std::vector<float> resample_lanczos_parallel(std::span<const float> samples, std::uint32_t source_rate,
                                                           std::uint32_t target_rate, unsigned threads);

}  // namespace tavrilen::library
