#include "library/stems/clean_stft.h"

#include <algorithm>
#include <cmath>

namespace tavrilen::library {

namespace {

constexpr std::size_t kN = 4096;
constexpr std::size_t kHop = 1024;
constexpr std::size_t kReach = 22;  // frames on each side of the running minimum

/** |v|, the hypotenuse of its parts, through double precision (no overflow, no underflow).  */
float magnitude(std::complex<float> v)
{
    const double re = v.real();
    const double im = v.imag();
    return static_cast<float>(std::sqrt(re * re + im * im));
}

}  // namespace

CleanStft::CleanStft() : window(kN)
{
    platform::hann_window(window.data(), kN);
}

CleanStft clean_stft_new() { return CleanStft{}; }

CleanSpectrogram clean_stft(const CleanStft& st, std::span<const float> x)
{
    CleanSpectrogram spec;
    spec.frames = (x.size() + kHop - 1) / kHop + 8;
    spec.bins = platform::FftBuffer<std::complex<float>>(spec.frames * kCleanBins);
    platform::FftBuffer<float> frame(kN);
    platform::FftBuffer<std::complex<float>> bins(kCleanBins);
    const auto n = static_cast<std::ptrdiff_t>(x.size());
    for (std::size_t f = 0; f < spec.frames; ++f) {
        const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(kHop * f) - static_cast<std::ptrdiff_t>(kN);
        for (std::size_t j = 0; j < kN; ++j) {
            const std::ptrdiff_t t = base + static_cast<std::ptrdiff_t>(j);
            frame[j] = (t >= 0 && t < n) ? x[static_cast<std::size_t>(t)] * st.window[j] : 0.0F;
        }
        st.fft.forward(frame.data(), bins.data());
        std::copy_n(bins.data(), kCleanBins, spec.bins.data() + f * kCleanBins);
    }
    return spec;
}

std::vector<float> clean_istft(const CleanStft& st, const CleanSpectrogram& spec, std::size_t n)
{
    std::vector<float> acc(spec.frames * kHop + kN, 0.0F);
    platform::FftBuffer<std::complex<float>> bins(kCleanBins);
    platform::FftBuffer<float> frame(kN);
    for (std::size_t f = 0; f < spec.frames; ++f) {
        std::copy_n(spec.bins.data() + f * kCleanBins, kCleanBins, bins.data());
        st.fft.inverse(bins.data(), frame.data());
        float* out = acc.data() + kHop * f;
        for (std::size_t j = 0; j < kN; ++j) out[j] += frame[j] * st.window[j];
    }
    std::vector<float> y(n, 0.0F);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kN < acc.size()) y[i] = acc[i + kN] * 0.00016276042F;
    }
    return y;
}

std::vector<float> limit_residual(const CleanStft& st, std::span<const float> x, std::span<const float> reference)
{
    CleanSpectrogram xs = clean_stft(st, x);
    {
        const CleanSpectrogram rs = clean_stft(st, reference);
        const std::size_t frames = std::min(xs.frames, rs.frames);
        for (std::size_t i = 0; i < frames * kCleanBins; ++i) {
            std::complex<float>& v = xs.bins[i];
            const float a = magnitude(v);
            const float b = 2.0F * magnitude(rs.bins[i]);
            if (a > b) v *= b / a;
        }
    }
    return clean_istft(st, xs, x.size());
}

std::vector<float> steady_part(const CleanStft& st, std::span<const float> x)
{
    CleanSpectrogram s = clean_stft(st, x);
    const std::size_t frames = s.frames;
    platform::FftBuffer<float> mags(s.bins.size());
    for (std::size_t i = 0; i < s.bins.size(); ++i) mags[i] = magnitude(s.bins[i]);
    std::vector<float> column(frames);
    std::vector<float> minimum(frames);
    // The running-minimum queue: frame indices with rising magnitudes, in queue[head, tail).
    std::vector<std::size_t> queue(frames);
    for (std::size_t k = 0; k < kCleanBins; ++k) {
        for (std::size_t i = 0; i < frames; ++i) column[i] = mags[i * kCleanBins + k];
        std::size_t head = 0;
        std::size_t tail = 0;
        std::size_t next = 0;  // next frame to enter the window
        for (std::size_t i = 0; i < frames; ++i) {
            const std::size_t right = std::min(frames - 1, i + kReach);
            for (; next <= right; ++next) {
                while (tail > head && column[queue[tail - 1]] >= column[next]) --tail;
                queue[tail++] = next;
            }
            const std::size_t left = i >= kReach ? i - kReach : 0;
            while (queue[head] < left) ++head;
            minimum[i] = column[queue[head]];
        }
        for (std::size_t i = 0; i < frames; ++i) {
            const float m = column[i];
            const float gain = m > 1e-9F ? 2.0F * (minimum[i] / m - 0.3F) : -0.6F;
            s.bins[i * kCleanBins + k] *= std::clamp(gain, 0.0F, 1.0F);
        }
    }
    return clean_istft(st, s, x.size());
}

}  // namespace tavrilen::library
