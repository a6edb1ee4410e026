#include "library/stems/clean_stft.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "library/stems/parts.h"
#include "platform/large_buffer.h"

namespace tavrilen::library {

namespace {

constexpr std::size_t kN = 4096;
constexpr std::size_t kHop = 1024;
constexpr std::size_t kReach = 22;       // frames on each side of the running minimum
constexpr std::size_t kChunk = 64;       // frames made and added at a time
constexpr std::size_t kMinFrames = 64;   // frames of one part of a transform
constexpr std::size_t kBinBlock = 16;    // bins the running minimum walks together
constexpr float kScale = 0.00016276042F;  // 1 / 6144

using Bins = std::complex<float>;

/** |v|, the hypotenuse of its parts, through double precision (no overflow, no underflow).  */
float magnitude(Bins v)
{
    const double re = v.real();
    const double im = v.imag();
    return static_cast<float>(std::sqrt(re * re + im * im));
}

/** The scratch of one thread: a windowed frame and its bins, FFTW-aligned.  */
struct FrameScratch {
    platform::FftBuffer<float> frame{kN};
    platform::FftBuffer<Bins> bins{kCleanBins};
};

/** Frame f of `x` into `out` (2049 bins).  */
void forward_frame(const CleanStft& st, std::span<const float> x, std::size_t f, FrameScratch& s, Bins* out)
{
    const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(kHop * f) - static_cast<std::ptrdiff_t>(kN);
    const auto n = static_cast<std::ptrdiff_t>(x.size());
    for (std::size_t j = 0; j < kN; ++j) {
        const std::ptrdiff_t t = base + static_cast<std::ptrdiff_t>(j);
        s.frame[j] = (t >= 0 && t < n) ? x[static_cast<std::size_t>(t)] * st.window[j] : 0.0F;
    }
    st.fft.forward(s.frame.data(), s.bins.data());
    std::copy_n(s.bins.data(), kCleanBins, out);
}

/** The frames of a signal's spectrogram: ceil(n / 1024) + 8.  */
std::size_t frame_count(std::size_t n) { return (n + kHop - 1) / kHop + 8; }

/** Samples [first, last) of the overlap-add of `frames` frames into `y`. The frames that reach
    these samples are made `kChunk` at a time by `make_chunk(a, b)`, which answers the bins of
    frames [a, b) one after the other (valid until its next call). Each sample's frames are added
    in frame order starting from zero, as one pass over all frames adds them, so the parts of a
    signal made apart give the same values, and only a chunk is held at a time.  */
template <class MakeChunk>
void overlap_add(const CleanStft& st, std::size_t frames, std::size_t first, std::size_t last, float* y,
                 MakeChunk&& make_chunk)
{
    // Sample i is accumulator cell i + 4096; frame f adds to cells [1024 f, 1024 f + 4096).
    const std::size_t first_frame = (first + 1) / kHop;
    const std::size_t end_frame = std::min(frames, (last - 1 + kN) / kHop + 1);
    std::fill(y + first, y + last, 0.0F);
    if (first_frame >= end_frame) return;
    // Cells [1024 a, 1024 a + size) of the current chunk [a, b); the last 3072 carry over.
    std::vector<float> acc(kChunk * kHop + kN, 0.0F);
    FrameScratch s;
    for (std::size_t a = first_frame; a < end_frame;) {
        const std::size_t b = std::min(end_frame, a + kChunk);
        const Bins* rows = make_chunk(a, b);
        for (std::size_t f = a; f < b; ++f) {
            std::copy_n(rows + (f - a) * kCleanBins, kCleanBins, s.bins.data());
            st.fft.inverse(s.bins.data(), s.frame.data());
            float* out = acc.data() + kHop * (f - a);
            for (std::size_t j = 0; j < kN; ++j) out[j] += s.frame[j] * st.window[j];
        }
        // Cells before 1024 b get nothing more; after the part's last frame, none does.
        const std::size_t done = kHop * (b - a) + (b == end_frame ? kN : 0);
        for (std::size_t c = 0; c < done; ++c) {
            const std::size_t cell = kHop * a + c;
            if (cell >= kN + first && cell < kN + last) y[cell - kN] = acc[c] * kScale;
        }
        std::copy(acc.begin() + static_cast<std::ptrdiff_t>(kHop * (b - a)),
                  acc.begin() + static_cast<std::ptrdiff_t>(kHop * (b - a) + kN - kHop), acc.begin());
        std::fill(acc.begin() + static_cast<std::ptrdiff_t>(kN - kHop), acc.end(), 0.0F);
        a = b;
    }
}

/** `n` samples overlap-added from `frames` frames, the samples shared among the threads; each
    part makes its chunks through its own maker, `new_maker()`.  */
template <class NewMaker>
std::vector<float> overlap_add_in_parts(const CleanStft& st, std::size_t frames, std::size_t n, NewMaker&& new_maker)
{
    std::vector<float> y = platform::zeroed_floats(n);
    run_in_parts(n, st.threads, kMinFrames * kHop, [&](std::size_t first, std::size_t last) {
        auto make_chunk = new_maker();
        overlap_add(st, frames, first, last, y.data(), make_chunk);
    });
    return y;
}

/** The bins of frames [a, b) with their steady-part gains applied, into `out`. `window` holds the
    bins of frames [w, w + count), which reach 22 frames beyond [a, b) on each side where the
    signal has them; `mags` and `gains` are scratch.  */
void steady_gains(const Bins* window, std::size_t w, std::size_t count, std::size_t a, std::size_t b,
                  std::size_t frames, Bins* out, std::vector<float>& mags, std::vector<float>& gains)
{
    mags.resize(kBinBlock * count);
    gains.resize(kBinBlock * (b - a));
    std::vector<float> minimum(b - a);
    // The running-minimum queue: frame indices with rising magnitudes, in queue[head, tail).
    std::vector<std::size_t> queue(count);
    for (std::size_t k0 = 0; k0 < kCleanBins; k0 += kBinBlock) {
        const std::size_t width = std::min(kBinBlock, kCleanBins - k0);
        for (std::size_t i = 0; i < count; ++i) {
            const Bins* row = window + i * kCleanBins + k0;
            for (std::size_t bin = 0; bin < width; ++bin) mags[bin * count + i] = magnitude(row[bin]);
        }
        for (std::size_t bin = 0; bin < width; ++bin) {
            // column[f - w] is frame f. The queue starts empty at the window's left edge: what it
            // holds for a frame depends only on the 45 frames around it, so a walk begun here
            // finds the minima a walk from frame 0 finds.
            const float* column = mags.data() + bin * count;
            std::size_t head = 0;
            std::size_t tail = 0;
            std::size_t next = a >= kReach ? a - kReach : 0;  // next frame to enter the window
            for (std::size_t i = a; i < b; ++i) {
                const std::size_t right = std::min(frames - 1, i + kReach);
                for (; next <= right; ++next) {
                    while (tail > head && column[queue[tail - 1] - w] >= column[next - w]) --tail;
                    queue[tail++] = next;
                }
                const std::size_t left = i >= kReach ? i - kReach : 0;
                while (queue[head] < left) ++head;
                minimum[i - a] = column[queue[head] - w];
            }
            float* gain = gains.data() + bin * (b - a);
            for (std::size_t i = a; i < b; ++i) {
                const float m = column[i - w];
                const float g = m > 1e-9F ? 2.0F * (minimum[i - a] / m - 0.3F) : -0.6F;
                gain[i - a] = std::clamp(g, 0.0F, 1.0F);
            }
        }
        for (std::size_t i = a; i < b; ++i) {
            const Bins* row = window + (i - w) * kCleanBins + k0;
            Bins* gained = out + (i - a) * kCleanBins + k0;
            for (std::size_t bin = 0; bin < width; ++bin) gained[bin] = row[bin] * gains[bin * (b - a) + (i - a)];
        }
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
    spec.frames = frame_count(x.size());
    spec.bins = platform::FftBuffer<Bins>(spec.frames * kCleanBins);
    run_in_parts(spec.frames, st.threads, kMinFrames, [&](std::size_t first, std::size_t last) {
        FrameScratch s;
        for (std::size_t f = first; f < last; ++f) forward_frame(st, x, f, s, spec.bins.data() + f * kCleanBins);
    });
    return spec;
}

std::vector<float> clean_istft(const CleanStft& st, const CleanSpectrogram& spec, std::size_t n)
{
    return overlap_add_in_parts(st, spec.frames, n, [&] {
        return [&](std::size_t a, std::size_t) { return spec.bins.data() + a * kCleanBins; };
    });
}

std::vector<float> limit_residual(const CleanStft& st, std::span<const float> x, std::span<const float> reference)
{
    // Frame by frame: no spectrogram of either signal is kept whole.
    const std::size_t limited = std::min(frame_count(x.size()), frame_count(reference.size()));
    return overlap_add_in_parts(st, frame_count(x.size()), x.size(), [&] {
        return [&, s = FrameScratch{}, r = FrameScratch{}, rows = std::vector<Bins>(kChunk * kCleanBins)](
                   std::size_t a, std::size_t b) mutable {
            for (std::size_t f = a; f < b; ++f) {
                Bins* v = rows.data() + (f - a) * kCleanBins;
                forward_frame(st, x, f, s, v);
                if (f >= limited) continue;
                forward_frame(st, reference, f, r, r.bins.data());
                for (std::size_t k = 0; k < kCleanBins; ++k) {
                    const float m = magnitude(v[k]);
                    const float bound = 2.0F * magnitude(r.bins[k]);
                    if (m > bound) v[k] *= bound / m;
                }
            }
            return static_cast<const Bins*>(rows.data());
        };
    });
}

std::vector<float> steady_part(const CleanStft& st, std::span<const float> x)
{
    // Chunk by chunk: each chunk's frames with the 22 on either side that their running minima
    // look at; the frames two chunks share are carried over, not made again.
    const std::size_t frames = frame_count(x.size());
    return overlap_add_in_parts(st, frames, x.size(), [&] {
        return [&, s = FrameScratch{}, window = std::vector<Bins>((kChunk + 2 * kReach) * kCleanBins),
                rows = std::vector<Bins>(kChunk * kCleanBins), w = std::size_t{0}, count = std::size_t{0},
                mags = std::vector<float>(), gains = std::vector<float>()](std::size_t a, std::size_t b) mutable {
            const std::size_t from = a >= kReach ? a - kReach : 0;
            const std::size_t to = std::min(frames, b + kReach);
            // Frames [from, to) wanted; those still held from the last chunk move to the front.
            std::size_t have = 0;
            if (count != 0 && from >= w && from < w + count) {
                have = w + count - from;
                std::memmove(window.data(), window.data() + (from - w) * kCleanBins, have * kCleanBins * sizeof(Bins));
            }
            for (std::size_t f = from + have; f < to; ++f) forward_frame(st, x, f, s, window.data() + (f - from) * kCleanBins);
            w = from;
            count = to - from;
            steady_gains(window.data(), w, count, a, b, frames, rows.data(), mags, gains);
            return static_cast<const Bins*>(rows.data());
        };
    });
}

}  // namespace tavrilen::library
