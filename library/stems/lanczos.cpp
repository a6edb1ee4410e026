/*
 * Computes each output sample directly as a weighted average of the input samples around its
 * position. The whole and the parallel call both size their result with lanczos_output_length and
 * leave the arithmetic to resample_lanczos_range. That function works from absolute output indices
 * and keeps nothing between samples, which is why splitting the work can't change a bit of it.
 */
#include "library/stems/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "library/stems/parts.h"

namespace tavrilen::library {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kLobes = 8.0;

double sinc(double t)
{
    // sin(x) / x would be 0 / 0 at the centre, where its limit is 1.
    if (std::abs(t) < 1e-9) return 1.0;
    const double x = kPi * t;
    return std::sin(x) / x;
}

}  // namespace

std::size_t lanczos_output_length(std::size_t n, std::uint32_t source_rate, std::uint32_t target_rate)
{
    if (n == 0 || source_rate == 0 || target_rate == 0) return 0;
    if (source_rate == target_rate) return n;
    const double ratio = static_cast<double>(source_rate) / static_cast<double>(target_rate);
    // The cast truncates: 1 sample from 48,000 to 44,100 Hz gives 0.91, so no output.
    return static_cast<std::size_t>(static_cast<double>(n) / ratio);
}

void resample_lanczos_range(std::span<const float> samples, std::uint32_t source_rate, std::uint32_t target_rate,
                            std::size_t first, std::span<float> out)
{
    // A zero rate gives a length of 0, so the callers below leave here before the ratio is formed.
    if (out.empty()) return;
    if (source_rate == target_rate) {
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(first), out.size(), out.begin());
        return;
    }
    const double ratio = static_cast<double>(source_rate) / static_cast<double>(target_rate);
    // Below 1 only when the rate is lowered. From 96,000 to 44,100 Hz it is about 0.459, so the
    // kernel reaches ceil(8 / 0.459) = 18 samples to each side instead of 8.
    const double g = std::min(1.0, 1.0 / ratio);
    const auto h = static_cast<std::int64_t>(std::ceil(kLobes / g));
    const auto n = static_cast<std::int64_t>(samples.size());
    for (std::size_t o = 0; o < out.size(); ++o) {
        // Multiplied out from the absolute index instead of adding up steps, so a range that
        // starts mid-way gets the same position to the last bit.
        const double p = static_cast<double>(first + o) * ratio;
        const auto q = static_cast<std::int64_t>(std::floor(p));
        double a = 0.0;
        double w_sum = 0.0;
        const std::int64_t lo = std::max<std::int64_t>(q - h + 1, 0);
        const std::int64_t hi = std::min<std::int64_t>(q + h, n - 1);
        for (std::int64_t j = lo; j <= hi; ++j) {
            const double d = (p - static_cast<double>(j)) * g;
            if (std::abs(d) >= kLobes) continue;
            const double w = sinc(d) * sinc(d / kLobes) * g;
            a += static_cast<double>(samples[static_cast<std::size_t>(j)]) * w;
            w_sum += w;
        }
        // Dividing by the weights actually used keeps a constant signal constant at the ends; with
        // no usable weight the output is silence.
        out[o] = std::abs(w_sum) > 1e-9 ? static_cast<float>(a / w_sum) : 0.0F;
    }
}

std::vector<float> resample_lanczos(std::span<const float> samples, std::uint32_t source_rate,
                                    std::uint32_t target_rate)
{
    std::vector<float> out(lanczos_output_length(samples.size(), source_rate, target_rate));
    resample_lanczos_range(samples, source_rate, target_rate, 0, out);
    return out;
}

std::vector<float> resample_lanczos_parallel(std::span<const float> samples, std::uint32_t source_rate,
                                             std::uint32_t target_rate, unsigned threads)
{
    std::vector<float> out(lanczos_output_length(samples.size(), source_rate, target_rate));
    run_in_parts(out.size(), threads, 4096, [&](std::size_t first, std::size_t last) {
        // Each part writes only its own slice of `out`, so the threads need no lock.
        resample_lanczos_range(samples, source_rate, target_rate, first, std::span(out).subspan(first, last - first));
    });
    return out;
}

}  // namespace tavrilen::library
