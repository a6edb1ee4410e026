// Band onsets and the comb helpers of the tempo estimate.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "platform/fft.h"
#include "library/analysis/tempo.h"
#include "platform/saturate.h"

namespace tavrilen::library {

namespace {

constexpr std::size_t kFftSize = 2048;
constexpr std::size_t kHalf = kFftSize / 2;
constexpr int kBands = 7;

// Each band includes its lower edge, so exactly 150 Hz falls in band 1. Below 20 Hz the result is
// -1, which the energy loop skips. From 20 kHz up it is 7, one past the last flux band: `energy`
// has an eighth slot to take it, and the flux loop stops before that slot.
int band_of(float f)
{
    if (f >= 20000.0F) return 7;
    if (f >= 11000.0F) return 6;
    if (f >= 6000.0F) return 5;
    if (f >= 2500.0F) return 4;
    if (f >= 1000.0F) return 3;
    if (f >= 400.0F) return 2;
    if (f >= 150.0F) return 1;
    if (f >= 20.0F) return 0;
    return -1;
}

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0F; }

}  // namespace

BandOnsets band_onsets(std::span<const float> samples, std::uint32_t sample_rate)
{
    BandOnsets out;
    // One frame per hundredth of a second: 44,100 Hz gives a hop of 441 samples, while 49 Hz
    // rounds to 0 and would divide by zero below. An incomplete last hop yields no frame.
    const auto hop = platform::saturate_round<std::size_t>(static_cast<double>(sample_rate) * 0.01);
    if (hop == 0) return out;
    const std::size_t n = samples.size() / hop;
    if (n == 0) return out;
    out.all_bands.resize(n);
    out.low_band.resize(n);
    out.mid_band.resize(n);

    std::array<float, kFftSize> window{};
    for (std::size_t i = 0; i < kFftSize; ++i) {
        window[i] = 0.5F - 0.5F * std::cos(2.0F * std::numbers::pi_v<float> * static_cast<float>(i) /
                                           static_cast<float>(kFftSize));
    }
    std::array<int, kHalf> band{};
    // At 44,100 Hz a bin is about 21.5 Hz wide, so bin 0 is skipped, bins 1 to 6 form the low band
    // and bin 7 (150.7 Hz) already belongs to the next one.
    const float bin_hz = static_cast<float>(sample_rate) / static_cast<float>(kFftSize);
    for (std::size_t i = 0; i < kHalf; ++i) band[i] = band_of(static_cast<float>(i) * bin_hz);

    platform::FrameFft fft(kFftSize);
    std::span<float> in = fft.input();
    // Starting from zero makes a sound that is already present in the first frame count as an
    // onset there.
    std::array<float, kBands> previous{};
    const auto count = static_cast<std::int64_t>(samples.size());
    for (std::size_t j = 0; j < n; ++j) {
        // The window is centred on sample j * hop, so frame j stands for the time j * hop without
        // any offset. Frame 0 therefore starts 1,024 samples before the signal, and the slower
        // branch reads everything outside it as 0.
        const auto first = static_cast<std::int64_t>(j * hop) - static_cast<std::int64_t>(kHalf);
        if (first >= 0 && first + static_cast<std::int64_t>(kFftSize) <= count) {
            const float* src = samples.data() + first;
            for (std::size_t i = 0; i < kFftSize; ++i) in[i] = finite_or_zero(src[i]) * window[i];
        } else {
            for (std::size_t i = 0; i < kFftSize; ++i) {
                const std::int64_t at = first + static_cast<std::int64_t>(i);
                const float v = at >= 0 && at < count ? finite_or_zero(samples[static_cast<std::size_t>(at)]) : 0.0F;
                in[i] = v * window[i];
            }
        }
        fft.execute();
        const auto bins = fft.output();
        std::array<float, kBands + 1> energy{};
        for (std::size_t i = 0; i < kHalf; ++i) {
            if (band[i] < 0) continue;
            const float re = bins[i].real();
            const float im = bins[i].imag();
            energy[static_cast<std::size_t>(band[i])] += re * re + im * im;
        }
        std::array<float, kBands> flux{};
        float all = 0.0F;
        for (int b = 0; b < kBands; ++b) {
            const auto k = static_cast<std::size_t>(b);
            const float magnitude = std::sqrt(energy[k]);
            // Only rises count; a falling band gives 0. Energy that overflows to infinity also
            // gives 0, both in its own frame and in the next one, where the difference is minus
            // infinity or NaN and `std::max` keeps its first argument.
            flux[k] = finite_or_zero(std::max(0.0F, magnitude - previous[k]));
            previous[k] = magnitude;
            all += flux[k];
        }
        out.all_bands[j] = finite_or_zero(all);
        out.low_band[j] = flux[0];
        out.mid_band[j] = flux[3] + flux[4];
    }
    return out;
}

// A running sum holds the last 50 frames, and its mean is applied 25 frames back, so frame j is
// compared with frames j - 24 to j + 25. While i is below 25 the target stays at 0 and is
// rewritten until frame 25 arrives. The last 25 entries are not reached and remain 0, as does a
// whole list under 26 frames.
std::vector<float> onset_novelty(std::span<const float> all_bands)
{
    const std::size_t n = all_bands.size();
    std::vector<float> novelty(n, 0.0F);
    if (n < 26) return novelty;
    float sum = 0.0F;
    for (std::size_t i = 0; i < n; ++i) {
        sum += all_bands[i];
        if (i >= 50) sum -= all_bands[i - 50];
        const std::size_t j = i - std::min<std::size_t>(i, 25);
        const float mean = sum / static_cast<float>(std::min<std::size_t>(i + 1, 50));
        novelty[j] = std::max(0.0F, all_bands[j] - mean);
    }
    return novelty;
}

// An index one step outside the list still gets 0.7 x the end value, so the sums below go through
// `peak_inside` instead.
float neighbourhood_peak(std::span<const float> x, std::int64_t i)
{
    const auto n = static_cast<std::int64_t>(x.size());
    const auto at = [&](std::int64_t k) { return k >= 0 && k < n ? x[static_cast<std::size_t>(k)] : 0.0F; };
    return std::max({at(i), 0.7F * at(i - 1), 0.7F * at(i + 1)});
}

namespace {

/** neighbourhood_peak at i when i lies in the list; 0 for an index before it or at its end or
    beyond (a position in the last half frame rounds to the end).  */
float peak_inside(std::span<const float> x, std::int64_t i)
{
    return i >= 0 && i < static_cast<std::int64_t>(x.size()) ? neighbourhood_peak(x, i) : 0.0F;
}

}  // namespace

float comb_sum(std::span<const float> x, double start, double step)
{
    float sum = 0.0F;
    // A zero or negative step would never reach the end of the list; the negated test turns away
    // NaN as well.
    if (!(step > 0.0)) return sum;
    const auto n = static_cast<double>(x.size());
    for (double p = start; p < n; p += step) sum += peak_inside(x, platform::saturate_round<std::int64_t>(p));
    return sum;
}

std::pair<double, float> best_phase(std::span<const float> x, double period)
{
    double best_start = 0.0;
    float best = -3.4028235e38F;
    // Half-frame starts cover one period: a period of 3.0 gives six, from 0 to 2.5. A period of
    // zero or less gives none, and the result is start 0 with the lowest float as its score.
    const auto starts = platform::saturate_cast<std::int64_t>(std::ceil(2.0 * period));
    for (std::int64_t h = 0; h < starts; ++h) {
        const double start = 0.5 * static_cast<double>(h);
        const float score = comb_sum(x, start, period);
        // The strict comparison keeps the earliest of equal starts, which makes the result
        // repeatable.
        if (score > best) {
            best = score;
            best_start = start;
        }
    }
    return {best_start, best};
}

// `a` is the first index read and is not reduced by the modulus. The modulus must be above 0 for
// the loop to advance.
float residue_sum(std::span<const double> positions, std::span<const float> x, std::size_t modulus, std::size_t a)
{
    float sum = 0.0F;
    for (std::size_t i = a; i < positions.size(); i += modulus) {
        sum += peak_inside(x, platform::saturate_round<std::int64_t>(positions[i]));
    }
    return sum;
}

// `a + 2` is not wrapped, so 0 and 1 are the values that cover a whole pair; with 2 the sums start
// at beats 2 and 4 and leave out beat 0.
float four_phase_score(std::span<const double> beats, std::span<const float> low, std::span<const float> mid,
                       std::uint32_t a)
{
    const float low_a = residue_sum(beats, low, 4, a);
    const float low_b = residue_sum(beats, low, 4, a + 2);
    const float mid_a = residue_sum(beats, mid, 4, a);
    const float mid_b = residue_sum(beats, mid, 4, a + 2);
    return low_a + low_b - mid_a - mid_b;
}

float six_phase_score(std::span<const double> pulses, std::span<const float> low, std::span<const float> mid,
                      std::optional<std::span<const float>> bass_onsets, std::uint32_t a)
{
    // Without bass onsets the term is 0, so candidates are still compared on equal footing.
    const float bass = bass_onsets ? residue_sum(pulses, *bass_onsets, 6, a) : 0.0F;
    return residue_sum(pulses, low, 6, a) - residue_sum(pulses, mid, 6, a) + bass;
}

}  // namespace tavrilen::library
