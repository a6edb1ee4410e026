/*
 * Checks the two short-time transforms and the clean-up steps built on the second one. The simpler
 * tests use signals whose result is known: round trips, silence, scaled copies and a pure tone.
 * The last test compares the library at several thread counts with the plain single-thread version
 * in `whole`, bit for bit. For that reason the arithmetic in `whole` must keep its order of
 * operations and its float and double steps; a change that is equal on paper can still alter the
 * last bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "library/stems/clean_stft.h"
#include "library/stems/roformer_stft.h"

namespace tavrilen::library {
namespace {

// A fixed seed and wrapping 32-bit arithmetic give the same signal on each run, and a longer one
// starts with the shorter one. The top 24 bits are scaled to -0.5 up to 0.5, and the sine adds at
// most 0.3.
std::vector<float> noise_like(std::size_t n)
{
    std::vector<float> x(n);
    std::uint32_t s = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 1664525U + 1013904223U;
        x[i] = static_cast<float>(static_cast<double>(s >> 8) / 16777216.0 - 0.5) + 0.3F * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    }
    return x;
}

/** The clean-up as one pass over whole spectrograms on one thread: every frame transformed and
    kept, the corrections applied bin by bin, one accumulator for the overlap-add.  */
namespace whole {

CleanSpectrogram stft(const CleanStft& st, std::span<const float> x)
{
    CleanSpectrogram spec;
    // The length in hops of 1024, rounded up, plus 8. Frame f starts at sample 1024 x f - 4096, so
    // frame 0 lies wholly before the signal and the last four wholly behind it; steady depends on
    // these silent frames.
    spec.frames = (x.size() + 1023) / 1024 + 8;
    spec.bins = platform::FftBuffer<std::complex<float>>(spec.frames * kCleanBins);
    platform::FftBuffer<float> frame(4096);
    platform::FftBuffer<std::complex<float>> bins(kCleanBins);
    for (std::size_t f = 0; f < spec.frames; ++f) {
        for (std::size_t j = 0; j < 4096; ++j) {
            const auto t = static_cast<std::ptrdiff_t>(1024 * f + j) - 4096;
            // The signed index is needed because the first frames start at negative positions;
            // samples outside the signal count as zero.
            frame[j] = t >= 0 && t < static_cast<std::ptrdiff_t>(x.size()) ? x[static_cast<std::size_t>(t)] * st.window[j] : 0.0F;
        }
        st.fft.forward(frame.data(), bins.data());
        std::copy_n(bins.data(), kCleanBins, spec.bins.data() + f * kCleanBins);
    }
    return spec;
}

std::vector<float> istft(const CleanStft& st, const CleanSpectrogram& spec, std::size_t n)
{
    std::vector<float> acc(spec.frames * 1024 + 4096, 0.0F);
    platform::FftBuffer<std::complex<float>> bins(kCleanBins);
    platform::FftBuffer<float> frame(4096);
    for (std::size_t f = 0; f < spec.frames; ++f) {
        std::copy_n(spec.bins.data() + f * kCleanBins, kCleanBins, bins.data());
        st.fft.inverse(bins.data(), frame.data());
        for (std::size_t j = 0; j < 4096; ++j) acc[1024 * f + j] += frame[j] * st.window[j];
    }
    std::vector<float> y(n, 0.0F);
    // Skips the 4096 samples of lead-in. Each output sample is covered by exactly four frames,
    // sample 0 by frames 1 to 4, so one constant scale serves the whole signal.
    for (std::size_t i = 0; i < n && i + 4096 < acc.size(); ++i) y[i] = acc[i + 4096] * 0.00016276042F;
    return y;
}

// Squares and root are taken in double and rounded to float once, which the bitwise comparison
// depends on.
float magnitude(std::complex<float> v)
{
    return static_cast<float>(std::sqrt(double{v.real()} * v.real() + double{v.imag()} * v.imag()));
}

std::vector<float> limit(const CleanStft& st, std::span<const float> x, std::span<const float> reference)
{
    CleanSpectrogram xs = stft(st, x);
    const CleanSpectrogram rs = stft(st, reference);
    // Frames past the end of the shorter spectrogram are left as they are.
    for (std::size_t i = 0; i < std::min(xs.frames, rs.frames) * kCleanBins; ++i) {
        const float a = magnitude(xs.bins[i]);
        const float b = 2.0F * magnitude(rs.bins[i]);
        // Scales the bin down to twice the reference and keeps its phase: 3 against a reference of
        // 1 is multiplied by 2/3. With a NaN in the reference the comparison is false and the bin
        // stays unchanged.
        if (a > b) xs.bins[i] *= b / a;
    }
    return istft(st, xs, x.size());
}

std::vector<float> steady(const CleanStft& st, std::span<const float> x)
{
    CleanSpectrogram s = stft(st, x);
    const std::size_t frames = s.frames;
    std::vector<float> column(frames);
    std::vector<float> minimum(frames);
    std::vector<std::size_t> queue(frames);
    for (std::size_t k = 0; k < kCleanBins; ++k) {
        for (std::size_t i = 0; i < frames; ++i) column[i] = magnitude(s.bins[i * kCleanBins + k]);
        // A sliding minimum over up to 22 frames on each side. The queue holds frame numbers with
        // rising magnitudes, so its head is the minimum. Each frame enters once per bin, so
        // `frames` slots are enough.
        std::size_t head = 0, tail = 0, next = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            for (; next <= std::min(frames - 1, i + 22); ++next) {
                while (tail > head && column[queue[tail - 1]] >= column[next]) --tail;
                queue[tail++] = next;
            }
            while (queue[head] < (i >= 22 ? i - 22 : 0)) ++head;
            minimum[i] = column[queue[head]];
        }
        for (std::size_t i = 0; i < frames; ++i) {
            const float m = column[i];
            // A bin at 0.8 of its level or steadier passes whole, at 0.5 the gain is 0.4, and at
            // 0.3 or less it is removed. The fixed -0.6 avoids dividing by almost nothing and is
            // clamped to 0.
            const float gain = m > 1e-9F ? 2.0F * (minimum[i] / m - 0.3F) : -0.6F;
            s.bins[i * kCleanBins + k] *= std::clamp(gain, 0.0F, 1.0F);
        }
    }
    return istft(st, s, x.size());
}

}  // namespace whole

// Compares bytes because a NaN never equals itself under ==, and one of the signals below contains
// one. It also tells 0.0 from -0.0.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(RoformerStft, RoundTripAndIgnoredEdgeImaginaries)
{
    const RoformerStft st = roformer_stft_new();
    const std::vector<float> x = noise_like(kRoformerChunk);
    std::vector<std::complex<float>> spec = roformer_stft(st, x);
    ASSERT_EQ(spec.size(), 821025U);
    const std::vector<float> y = roformer_istft(st, spec);
    ASSERT_EQ(y.size(), kRoformerChunk);
    float worst = 0.0F;
    for (std::size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::abs(y[i] - x[i]));
    EXPECT_LT(worst, 1e-5F);
    EXPECT_NEAR(y.front(), x.front(), 1e-5F);
    EXPECT_NEAR(y.back(), x.back(), 1e-5F);

    // In a 2048-point transform of a real signal these two bins have no imaginary part. A model
    // may still put something there, so the inverse has to give exactly the same samples
    // regardless.
    for (std::size_t i = 0; i < kRoformerFrames; ++i) {
        spec[i] += std::complex<float>(0.0F, 3.0F);                               // bin 0
        spec[1024 * kRoformerFrames + i] += std::complex<float>(0.0F, -2.0F);     // bin 1024
    }
    EXPECT_EQ(roformer_istft(st, spec), y);

    const std::vector<float> zeros(kRoformerChunk, 0.0F);
    for (const auto& v : roformer_stft(st, zeros)) ASSERT_EQ(v, std::complex<float>(0.0F, 0.0F));
}

TEST(CleanStft, RoundTripFrameCountAndLimits)
{
    const CleanStft st = clean_stft_new();
    const std::vector<float> x = noise_like(50000);
    const CleanSpectrogram spec = clean_stft(st, x);
    // 50,000 samples fill 49 hops, rounded up, which makes 57 frames.
    EXPECT_EQ(spec.frames, (50000 + 1023) / 1024 + 8);
    const std::vector<float> y = clean_istft(st, spec, x.size());
    ASSERT_EQ(y.size(), x.size());
    float worst = 0.0F;
    for (std::size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::abs(y[i] - x[i]));
    EXPECT_LT(worst, 1e-5F);

    // Against itself nothing changes; against silence everything goes; three times the reference
    // comes back as twice it.
    const std::vector<float> same = limit_residual(st, x, x);
    for (std::size_t i = 0; i < x.size(); i += 101) ASSERT_NEAR(same[i], x[i], 1e-5F);
    const std::vector<float> silent(x.size(), 0.0F);
    for (float v : limit_residual(st, x, silent)) ASSERT_EQ(v, 0.0F);
    std::vector<float> triple(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) triple[i] = 3.0F * x[i];
    const std::vector<float> twice = limit_residual(st, triple, x);
    for (std::size_t i = 0; i < x.size(); i += 101) ASSERT_NEAR(twice[i], 2.0F * x[i], 1e-4F);

    // A shorter reference leaves the frames past its end as they were.
    const std::vector<float> part = limit_residual(st, x, std::span(silent).first(10240));
    // The 10,240 samples of reference make 18 frames. Sample 100 lies in frames 1 to 4 and is
    // silenced, while sample 40,000 lies in frames 40 to 43 and is not touched.
    EXPECT_EQ(part[100], 0.0F);
    EXPECT_NEAR(part[40000], x[40000], 1e-5F);
}

TEST(SteadyPart, SilenceShortSignalsAndSteadyTones)
{
    const CleanStft st = clean_stft_new();
    for (float v : steady_part(st, std::vector<float>(30000, 0.0F))) ASSERT_EQ(v, 0.0F);
    for (float v : steady_part(st, noise_like(15 * 1024))) ASSERT_EQ(v, 0.0F);  // every window holds frame 0

    const std::size_t n = 44100 * 4;  // a multiple of 1024 is not needed here
    std::vector<float> tone(n);
    for (std::size_t i = 0; i < n; ++i) tone[i] = 0.5F * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * static_cast<double>(i) / 44100.0));
    const std::vector<float> steady = steady_part(st, tone);
    // Frame 0 is silent, so the minimum is 0 for frames 0 to 22 and they are removed. Frame 23 is
    // the first that can sound, and it starts at 1024 x 23 - 4096 = 19,456.
    for (std::size_t i = 0; i < 19456; i += 97) ASSERT_EQ(steady[i], 0.0F) << i;  // silent start
    for (std::size_t i = 44100; i < n - 44100; i += 97) ASSERT_NEAR(steady[i], tone[i], 2e-3F) << i;
    EXPECT_EQ(steady[n - 1], 0.0F);  // silent end
}

TEST(CleanStft, EveryThreadCountGivesTheOnePassResultToTheBit)
{
    // Long enough for runs of frames and bands of bins on every thread, lengths that are no
    // multiple of the hop, references shorter and longer than the signal, and a NaN, whose
    // frames the running minimum carries along.
    const std::vector<float> x = noise_like(600'001);
    std::vector<float> piano = noise_like(700'000);
    for (std::size_t i = 0; i < piano.size(); ++i) piano[i] = 0.3F * piano[i] + 0.2F * std::sin(0.02F * static_cast<float>(i % 5000));
    // Lies past the 250,000 samples of `shorter`, so only the runs with the full piano meet it.
    piano[333'333] = std::numeric_limits<float>::quiet_NaN();
    const std::span<const float> shorter = std::span(piano).first(250'000);

    // `whole` takes just the window and the transform from this object and does its own loops on
    // the calling thread.
    const CleanStft one = clean_stft_new();
    const std::vector<float> limited = whole::limit(one, x, piano);
    const std::vector<float> limited_short = whole::limit(one, x, shorter);
    const std::vector<float> steady = whole::steady(one, piano);
    const std::vector<float> round_trip = whole::istft(one, whole::stft(one, x), x.size());
    for (unsigned threads : {1U, 3U, 8U}) {
        SCOPED_TRACE(threads);
        const CleanStft st = clean_stft_new(threads);
        EXPECT_TRUE(same_bits(limit_residual(st, x, piano), limited));
        EXPECT_TRUE(same_bits(limit_residual(st, x, shorter), limited_short));
        EXPECT_TRUE(same_bits(steady_part(st, piano), steady));
        EXPECT_TRUE(same_bits(clean_istft(st, clean_stft(st, x), x.size()), round_trip));
    }
}

}  // namespace
}  // namespace tavrilen::library
