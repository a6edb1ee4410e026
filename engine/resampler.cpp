#include "engine/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tavrilen::engine {

namespace {

/** Four-term Blackman-Harris window at x in [0, 1].  */
double blackman_harris(double x)
{
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    return 0.35875 - 0.48829 * std::cos(kTwoPi * x) + 0.14128 * std::cos(2.0 * kTwoPi * x) -
           0.01168 * std::cos(3.0 * kTwoPi * x);
}

// Four-lane float vectors (SSE on x86-64, NEON on arm64) for the two inner loops. Lanes are
// summed pairwise at the end; no fused multiply-add is formed (-ffp-contract=off).
using Lanes = float __attribute__((vector_size(16)));

Lanes load(const float* p) noexcept
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/** Sum of a[k] * b[k] over n taps (n a multiple of 8), in eight independent lanes.  */
float dot(const float* a, const float* b, std::size_t n) noexcept
{
    Lanes acc0 = {0, 0, 0, 0};
    Lanes acc1 = {0, 0, 0, 0};
    for (std::size_t k = 0; k < n; k += 8) {
        acc0 += load(a + k) * load(b + k);
        acc1 += load(a + k + 4) * load(b + k + 4);
    }
    const Lanes acc = acc0 + acc1;
    return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

/** kernel[k] = p0[k] + a * (p1[k] - p0[k]) over n taps (n a multiple of 4).  */
void interpolate(float* kernel, const float* p0, const float* p1, float a, std::size_t n) noexcept
{
    const Lanes weight = {a, a, a, a};
    for (std::size_t k = 0; k < n; k += 4) {
        const Lanes lo = load(p0 + k);
        const Lanes v = lo + weight * (load(p1 + k) - lo);
        std::memcpy(kernel + k, &v, sizeof v);
    }
}

}  // namespace

Result<SincResampler> SincResampler::create(const SincSettings& s)
{
    if (s.channels == 0) return Error{"o conversor precisa de pelo menos 1 canal"};
    if (!(std::isfinite(s.ratio) && s.ratio >= kMinBaseRatio && s.ratio <= kMaxBaseRatio)) {
        return Error{"razao de conversao invalida"};
    }
    if (!(std::isfinite(s.max_relative_ratio) && s.max_relative_ratio >= 1.0 &&
          s.max_relative_ratio <= 2.0)) {
        return Error{"razao relativa maxima invalida"};
    }
    if (s.chunk_frames == 0 || s.chunk_frames > (1U << 20)) return Error{"bloco de entrada invalido"};
    if (s.sinc_length < 8 || s.sinc_length % 8 != 0 || s.sinc_length > 4096) {
        return Error{"comprimento do sinc deve ser multiplo de 8"};
    }
    if (s.oversampling == 0 || s.oversampling > 1024) return Error{"sobreamostragem invalida"};
    if (!(s.cutoff > 0.0 && s.cutoff <= 1.0)) return Error{"frequencia de corte invalida"};

    SincResampler r;
    r.channels_ = s.channels;
    r.chunk_ = s.chunk_frames;
    r.sinc_length_ = s.sinc_length;
    r.oversampling_ = s.oversampling;
    r.base_ratio_ = s.ratio;
    r.ratio_ = s.ratio;
    r.max_relative_ = s.max_relative_ratio;
    // One chunk gives at most ceil(chunk x ratio) + 1 frames at the fastest allowed ratio.
    r.max_out_ = static_cast<std::size_t>(s.chunk_frames * s.ratio * s.max_relative_ratio) + 10;

    // Going down in rate the kernel is stretched by the ratio, so its pass band ends at the same
    // fraction of the output's Nyquist frequency: taps = sinc length / ratio, in input frames.
    const double scale = std::min(1.0, s.ratio);
    std::size_t n = s.sinc_length;
    if (scale < 1.0) n = (static_cast<std::size_t>(std::ceil(s.sinc_length / scale)) + 7) / 8 * 8;
    r.taps_ = static_cast<std::uint32_t>(n);
    const double cutoff = s.cutoff * scale;

    // The kernel h(tau) for tau = m / O - N / 2, m = 0 .. N * O, windowed over its whole length.
    const std::size_t o = s.oversampling;
    const std::size_t points = n * o;
    std::vector<double> h(points + 1);
    double sum = 0.0;
    for (std::size_t m = 0; m <= points; ++m) {
        const double tau = static_cast<double>(m) / static_cast<double>(o) - static_cast<double>(n) / 2;
        const double window = blackman_harris(static_cast<double>(m) / static_cast<double>(points));
        const double x = std::numbers::pi * cutoff * tau;
        const double sinc = tau == 0.0 ? cutoff : std::sin(x) / (std::numbers::pi * tau);
        h[m] = window * window * sinc;
        if (m < points) sum += h[m];
    }
    const double gain = sum / static_cast<double>(o);  // unity gain at DC
    // Phase q holds the taps for a fractional input time q / O: tap k weighs input frame
    // floor(t) - N / 2 + 1 + k, whose distance from t is q / O + N - 1 - k samples (times O).
    r.phases_.resize((o + 1) * n);
    for (std::size_t q = 0; q <= o; ++q) {
        for (std::size_t k = 0; k < n; ++k) {
            r.phases_[q * n + k] = static_cast<float>(h[q + (n - 1 - k) * o] / gain);
        }
    }
    r.kernel_.assign(n, 0.0F);
    // After a chunk every output whose window lies in the input has been made, so fewer than N
    // frames stay behind: N + chunk frames always fit.
    r.capacity_ = n + s.chunk_frames + 2;
    r.history_.assign(r.capacity_ * s.channels, 0.0F);
    // N frames of silence stand before the first input, so the first output is input time -N/2.
    r.buffered_ = n;
    r.time_ = static_cast<double>(n) / 2.0;
    return r;
}

bool SincResampler::set_ratio(double ratio) noexcept
{
    if (!std::isfinite(ratio) || ratio <= 0.0) return false;
    const double relative = ratio / base_ratio_;
    if (relative < 1.0 / max_relative_ || relative > max_relative_) return false;
    ratio_ = ratio;
    return true;
}

std::size_t SincResampler::process_chunk_rt(const float* in, float* out) noexcept
{
    const std::size_t n = taps_;
    const std::size_t half = n / 2;
    const std::size_t ch = channels_;
    if (buffered_ + chunk_ > capacity_) {  // never: every chunk's outputs fit max_out_
        const std::size_t drop = buffered_ + chunk_ - capacity_;
        for (std::size_t c = 0; c < ch; ++c) {
            float* h = history_.data() + c * capacity_;
            std::memmove(h, h + drop, (buffered_ - drop) * sizeof(float));
        }
        buffered_ -= drop;
        time_ = std::max(static_cast<double>(half), time_ - static_cast<double>(drop));
    }
    for (std::size_t c = 0; c < ch; ++c) {
        float* h = history_.data() + c * capacity_ + buffered_;
        for (std::size_t i = 0; i < chunk_; ++i) h[i] = in[i * ch + c];
    }
    buffered_ += chunk_;

    const double step = 1.0 / ratio_;
    const double o = static_cast<double>(oversampling_);
    std::size_t produced = 0;
    while (produced < max_out_) {
        const double whole = std::floor(time_);
        const auto i = static_cast<std::size_t>(whole);
        if (i + half >= buffered_) break;
        const double p = (time_ - whole) * o;
        std::size_t q = static_cast<std::size_t>(p);
        if (q >= oversampling_) q = oversampling_ - 1;
        const auto a = static_cast<float>(p - static_cast<double>(q));
        const float* p0 = phases_.data() + q * n;
        const float* p1 = p0 + n;
        interpolate(kernel_.data(), p0, p1, a, n);
        const std::size_t start = i + 1 - half;
        for (std::size_t c = 0; c < ch; ++c) {
            out[produced * ch + c] = dot(kernel_.data(), history_.data() + c * capacity_ + start, n);
        }
        ++produced;
        time_ += step;
    }

    // Keep only the input the next output still needs: from floor(time) - N/2 + 1 on.
    const double first_needed = std::floor(time_) - static_cast<double>(half) + 1.0;
    if (first_needed > 0.0) {
        const auto drop = std::min(static_cast<std::size_t>(first_needed), buffered_);
        for (std::size_t c = 0; c < ch; ++c) {
            float* h = history_.data() + c * capacity_;
            std::memmove(h, h + drop, (buffered_ - drop) * sizeof(float));
        }
        buffered_ -= drop;
        time_ -= static_cast<double>(drop);
    }
    return produced;
}

}  // namespace tavrilen::engine
