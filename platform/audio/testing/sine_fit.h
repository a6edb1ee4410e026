// Measuring a recorded sine: the least-squares fit of a sine of known frequency, what is left
// over (THD+N), and the frequency the recording really has, from how the fitted phase moves
// along it. Shared by the audio tests and the benchmarks.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>

namespace tavrilen::audio::testing {

struct SineFit {
    double amplitude = 0.0;
    double phase = 0.0;        // radians, of sin(2 pi f n + phase) at the first sample
    double offset = 0.0;       // the constant part
    double thd_n_db = 0.0;     // residual RMS against the sine's RMS
    double worst_error = 0.0;  // largest residual of one sample, linear
};

/** Fits offset + a sin(2 pi f n) + b cos(2 pi f n) to `x`, f in cycles per sample.  */
inline SineFit fit_sine(std::span<const float> x, double f)
{
    const double w = 2.0 * M_PI * f;
    // Normal equations of the three unknowns, in double precision.
    double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, n1 = 0, ys = 0, yc = 0, y1 = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double s = std::sin(w * static_cast<double>(n));
        const double c = std::cos(w * static_cast<double>(n));
        const double y = x[n];
        ss += s * s, sc += s * c, cc += c * c, s1 += s, c1 += c, n1 += 1.0;
        ys += y * s, yc += y * c, y1 += y;
    }
    // Solve [ss sc s1; sc cc c1; s1 c1 n1] [a b d] = [ys yc y1] by Cramer's rule.
    const auto det3 = [](double a, double b, double c, double d, double e, double f2, double g, double h, double i) {
        return a * (e * i - f2 * h) - b * (d * i - f2 * g) + c * (d * h - e * g);
    };
    const double det = det3(ss, sc, s1, sc, cc, c1, s1, c1, n1);
    const double a = det3(ys, sc, s1, yc, cc, c1, y1, c1, n1) / det;
    const double b = det3(ss, ys, s1, sc, yc, c1, s1, y1, n1) / det;
    const double d = det3(ss, sc, ys, sc, cc, yc, s1, c1, y1) / det;
    SineFit fit;
    fit.amplitude = std::hypot(a, b);
    fit.phase = std::atan2(b, a);
    fit.offset = d;
    double residual = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double model =
            d + a * std::sin(w * static_cast<double>(n)) + b * std::cos(w * static_cast<double>(n));
        const double e = x[n] - model;
        residual += e * e;
        fit.worst_error = std::max(fit.worst_error, std::fabs(e));
    }
    const double rms = std::sqrt(residual / static_cast<double>(x.size()));
    fit.thd_n_db = 20.0 * std::log10(std::max(rms, 1e-30) / (fit.amplitude / std::sqrt(2.0)));
    return fit;
}

/** The frequency of the sine in `x` near `f` (cycles per sample): the phase of a fit on the
    first and on the last half, against the samples between them.  */
inline double measured_frequency(std::span<const float> x, double f)
{
    const std::size_t half = x.size() / 2;
    const SineFit first = fit_sine(x.first(half), f);
    const SineFit last = fit_sine(x.subspan(half, half), f);
    // The second fit starts `half` samples later: at the nominal frequency its phase is the
    // first one advanced by 2 pi f half; what is left over is the frequency error.
    double drift = last.phase - (first.phase + 2.0 * M_PI * f * static_cast<double>(half));
    drift = std::remainder(drift, 2.0 * M_PI);
    return f + drift / (2.0 * M_PI * static_cast<double>(half));
}

}  // namespace tavrilen::audio::testing
