/*
 * Converts a fixed-length audio chunk to a spectrogram of overlapping windowed frames and back.
 * Both directions must share the window, hop, padding and layout, since the inverse divides out
 * the window weights it accumulates.
 */
#include "library/stems/roformer_stft.h"

#include <cstdlib>

namespace tavrilen::library {

namespace {

constexpr std::size_t kN = 2048;
constexpr std::size_t kHop = 441;
constexpr std::ptrdiff_t kPad = 1024;

// Reflects an index at the chunk's ends without repeating the edge sample: -3 becomes 3, and n
// becomes n - 2. The loop repeats until the index is in range.
std::size_t mirrored(std::ptrdiff_t t)
{
    const auto n = static_cast<std::ptrdiff_t>(kRoformerChunk);
    while (t < 0 || t >= n) {
        const std::ptrdiff_t m = std::abs(t);
        t = m < n ? m : 2 * (n - 1) - m;
    }
    return static_cast<std::size_t>(t);
}

}  // namespace

RoformerStft::RoformerStft() : window(kN)
{
    platform::hann_window(window.data(), kN);
}

RoformerStft roformer_stft_new() { return RoformerStft{}; }

std::vector<std::complex<float>> roformer_stft(const RoformerStft& st, std::span<const float> chunk)
{
    std::vector<std::complex<float>> spec(kRoformerBins * kRoformerFrames);
    platform::FftBuffer<float> frame(kN);
    platform::FftBuffer<std::complex<float>> bins(kN / 2 + 1);
    for (std::size_t i = 0; i < kRoformerFrames; ++i) {
        const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(kHop * i) - kPad;
        for (std::size_t j = 0; j < kN; ++j) {
            const std::ptrdiff_t t = base + static_cast<std::ptrdiff_t>(j);
            const std::size_t at = (t >= 0 && t < static_cast<std::ptrdiff_t>(kRoformerChunk)) ? static_cast<std::size_t>(t) : mirrored(t);
            // A chunk shorter than kRoformerChunk is read as if followed by silence.
            frame[j] = (at < chunk.size() ? chunk[at] : 0.0F) * st.window[j];
        }
        st.fft.forward(frame.data(), bins.data());
        // Frames of one bin lie side by side, so bin k of frame i is at k * kRoformerFrames + i.
        for (std::size_t k = 0; k < kRoformerBins; ++k) spec[k * kRoformerFrames + i] = bins[k];
    }
    return spec;
}

std::vector<float> roformer_istft(const RoformerStft& st, std::span<const std::complex<float>> spec)
{
    constexpr std::size_t kLen = (kRoformerFrames - 1) * kHop + kN;
    std::vector<float> signal(kLen, 0.0F);
    std::vector<float> weight(kLen, 0.0F);
    std::vector<float> out(kRoformerChunk, 0.0F);
    // Too small a spectrogram yields a full-length silent chunk, not an error.
    if (spec.size() < kRoformerBins * kRoformerFrames) return out;
    platform::FftBuffer<std::complex<float>> bins(kN / 2 + 1);
    platform::FftBuffer<float> frame(kN);
    const float scale = 1.0F / 2048.0F;
    for (std::size_t i = 0; i < kRoformerFrames; ++i) {
        for (std::size_t k = 0; k < kRoformerBins; ++k) bins[k] = spec[k * kRoformerFrames + i];
        // The first and last bins of a real signal's spectrum have no imaginary part, so whatever
        // an altered spectrogram holds there is dropped.
        bins[0] = {bins[0].real(), 0.0F};
        bins[kN / 2] = {bins[kN / 2].real(), 0.0F};
        st.fft.inverse(bins.data(), frame.data());
        for (std::size_t j = 0; j < kN; ++j) {
            const float w = st.window[j];
            signal[kHop * i + j] += frame[j] * scale * w;
            weight[kHop * i + j] += w * w;
        }
    }
    for (std::size_t t = 0; t < kRoformerChunk; ++t) {
        const float w = weight[t + kPad];
        // Skipping kPad removes the lead-in. Dividing by the summed squared window undoes both
        // windowings, and the threshold avoids dividing by almost nothing.
        out[t] = w > 1e-8F ? signal[t + kPad] / w : 0.0F;
    }
    return out;
}

}  // namespace tavrilen::library
