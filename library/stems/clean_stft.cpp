#include "library/stems/clean_stft.h"

#include <algorithm>
#include <cmath>

#include "library/stems/parts.h"

namespace tavrilen::library {

namespace {

constexpr std::size_t kN = 4096;
constexpr std::size_t kHop = 1024;
constexpr std::size_t kReach = 22;       // frames on each side of the running minimum
constexpr std::size_t kMinFrames = 64;   // frames of one part of a transform
constexpr std::size_t kBinBlock = 16;    // bins the running minimum walks together
constexpr float kScale = 0.00016276042F;  // 1 / 6144

/** |v|, the hypotenuse of its parts, through double precision (no overflow, no underflow).  */
float magnitude(std::complex<float> v)
{
    const double re = v.real();
    const double im = v.imag();
    return static_cast<float>(std::sqrt(re * re + im * im));
}

/** The scratch of one thread: a windowed frame and its bins, FFTW-aligned.  */
struct FrameScratch {
    platform::FftBuffer<float> frame{kN};
    platform::FftBuffer<std::complex<float>> bins{kCleanBins};
};

/** Frame f of `x` into `out` (2049 bins).  */
void forward_frame(const CleanStft& st, std::span<const float> x, std::size_t f, FrameScratch& s,
                   std::complex<float>* out)
{
    const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(kHop * f) - static_cast<std::ptrdiff_t>(kN);
    const auto n = static_cast<std::ptrdiff_t>(x.size());
    for (std::size_t j = 0; j < kN; ++j) {
        const std::ptrdiff_t t = base + static_cast<std::ptrdiff_t>(j);
        s.frame[j] = (t >= 0 && t < n) ? x[static_cast<std::size_t>(t)] * st.window[j] : 0.0F;
    }
    st.fft.forward(s.frame.data(), s.bins.data());
    if (out != s.bins.data()) std::copy_n(s.bins.data(), kCleanBins, out);
}

/** Samples [first, last) of the overlap-add of `frames` frames, each made by
    `make_frame(f, scratch)` into scratch.bins. The frames that reach these samples are added in
    frame order, each sample starting from zero, exactly as one pass over all frames adds them,
    so the parts of a signal can be made apart and still give the same values.  */
template <class MakeFrame>
void overlap_add(const CleanStft& st, std::size_t frames, std::size_t first, std::size_t last, float* y,
                 MakeFrame&& make_frame)
{
    // Sample i is accumulator cell i + 4096; frame f adds to cells [1024 f, 1024 f + 4096).
    const std::size_t first_frame = (first + 1) / kHop;
    const std::size_t end_frame = std::min(frames, (last - 1 + kN) / kHop + 1);
    if (first_frame >= end_frame) {
        std::fill(y + first, y + last, 0.0F);
        return;
    }
    const std::size_t origin = kHop * first_frame;
    std::vector<float> acc((end_frame - first_frame) * kHop + kN, 0.0F);
    FrameScratch s;
    for (std::size_t f = first_frame; f < end_frame; ++f) {
        make_frame(f, s);
        st.fft.inverse(s.bins.data(), s.frame.data());
        float* out = acc.data() + (kHop * f - origin);
        for (std::size_t j = 0; j < kN; ++j) out[j] += s.frame[j] * st.window[j];
    }
    for (std::size_t i = first; i < last; ++i) {
        const std::size_t cell = i + kN - origin;
        y[i] = cell < acc.size() ? acc[cell] * kScale : 0.0F;
    }
}

}  // namespace

CleanStft::CleanStft(unsigned thread_count) : window(kN), threads(std::max(thread_count, 1U))
{
    platform::hann_window(window.data(), kN);
}

CleanStft clean_stft_new(unsigned threads) { return CleanStft(threads); }

CleanSpectrogram clean_stft(const CleanStft& st, std::span<const float> x)
{
    CleanSpectrogram spec;
    spec.frames = (x.size() + kHop - 1) / kHop + 8;
    spec.bins = platform::FftBuffer<std::complex<float>>(spec.frames * kCleanBins);
    run_in_parts(spec.frames, st.threads, kMinFrames, [&](std::size_t first, std::size_t last) {
        FrameScratch s;
        for (std::size_t f = first; f < last; ++f) forward_frame(st, x, f, s, spec.bins.data() + f * kCleanBins);
    });
    return spec;
}

std::vector<float> clean_istft(const CleanStft& st, const CleanSpectrogram& spec, std::size_t n)
{
    std::vector<float> y(n);
    run_in_parts(n, st.threads, kMinFrames * kHop, [&](std::size_t first, std::size_t last) {
        overlap_add(st, spec.frames, first, last, y.data(), [&](std::size_t f, FrameScratch& s) {
            std::copy_n(spec.bins.data() + f * kCleanBins, kCleanBins, s.bins.data());
        });
    });
    return y;
}

std::vector<float> limit_residual(const CleanStft& st, std::span<const float> x, std::span<const float> reference)
{
    // Frame by frame: no spectrogram of either signal is kept whole.
    const std::size_t frames = (x.size() + kHop - 1) / kHop + 8;
    const std::size_t limited = std::min(frames, (reference.size() + kHop - 1) / kHop + 8);
    std::vector<float> y(x.size());
    run_in_parts(x.size(), st.threads, kMinFrames * kHop, [&](std::size_t first, std::size_t last) {
        FrameScratch rs;
        overlap_add(st, frames, first, last, y.data(), [&](std::size_t f, FrameScratch& xs) {
            forward_frame(st, x, f, xs, xs.bins.data());
            if (f >= limited) return;
            forward_frame(st, reference, f, rs, rs.bins.data());
            for (std::size_t k = 0; k < kCleanBins; ++k) {
                std::complex<float>& v = xs.bins[k];
                const float a = magnitude(v);
                const float b = 2.0F * magnitude(rs.bins[k]);
                if (a > b) v *= b / a;
            }
        });
    });
    return y;
}

std::vector<float> steady_part(const CleanStft& st, std::span<const float> x)
{
    CleanSpectrogram s = clean_stft(st, x);
    const std::size_t frames = s.frames;
    const std::size_t blocks = (kCleanBins + kBinBlock - 1) / kBinBlock;
    // Each bin is walked on its own; a block of neighbouring bins is read and written together,
    // a run of 128 bytes in every frame, and the blocks are shared among the threads.
    run_in_parts(blocks, st.threads, 1, [&](std::size_t first_block, std::size_t last_block) {
        std::vector<float> mags(kBinBlock * frames);  // bin b of the block at b x frames
        std::vector<float> gains(kBinBlock * frames);
        std::vector<float> minimum(frames);
        // The running-minimum queue: frame indices with rising magnitudes, in queue[head, tail).
        std::vector<std::size_t> queue(frames);
        for (std::size_t block = first_block; block < last_block; ++block) {
            const std::size_t k0 = block * kBinBlock;
            const std::size_t width = std::min(kBinBlock, kCleanBins - k0);
            for (std::size_t i = 0; i < frames; ++i) {
                const std::complex<float>* row = s.bins.data() + i * kCleanBins + k0;
                for (std::size_t b = 0; b < width; ++b) mags[b * frames + i] = magnitude(row[b]);
            }
            for (std::size_t b = 0; b < width; ++b) {
                const float* column = mags.data() + b * frames;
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
                float* gain = gains.data() + b * frames;
                for (std::size_t i = 0; i < frames; ++i) {
                    const float m = column[i];
                    const float g = m > 1e-9F ? 2.0F * (minimum[i] / m - 0.3F) : -0.6F;
                    gain[i] = std::clamp(g, 0.0F, 1.0F);
                }
            }
            for (std::size_t i = 0; i < frames; ++i) {
                std::complex<float>* row = s.bins.data() + i * kCleanBins + k0;
                for (std::size_t b = 0; b < width; ++b) row[b] *= gains[b * frames + i];
            }
        }
    });
    return clean_istft(st, s, x.size());
}

}  // namespace tavrilen::library
