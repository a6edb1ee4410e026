/*
 * Turns bar features into part boundaries in three steps that part_spans runs in order. Local
 * contrast and the change in repetition pattern are each computed per boundary, scaled and summed
 * into one novelty curve; a dynamic programme then weighs that curve against preferred part
 * lengths. Throughout, index k means the boundary before bar k, so curves for n bars have n + 1
 * entries. The recurrence step needs memory and time that grow with the square of the bar count.
 */
#include "library/analysis/structure.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "library/analysis/float_order.h"

namespace tavrilen::library {

namespace {

// Nothing is normalised here, so this is a cosine similarity only when both vectors have unit
// length.
float dot(const Chroma& a, const Chroma& b)
{
    float sum = 0.0F;
    for (std::size_t c = 0; c < 12; ++c) sum += a[c] * b[c];
    return sum;
}

// A comparison with NaN is false, so NaN entries are passed over. Empty or wholly negative input
// gives 0, which is why callers raise the result to at least 1e-6 before dividing by it.
float max_ignoring_nan(std::span<const float> v)
{
    float top = 0.0F;
    for (float x : v) {
        if (x > top) top = x;
    }
    return top;
}

/** Harmony, voice and loudness contrast of the four bars on either side of each boundary.  */
std::vector<float> local_contrast(const BarFeatures& f)
{
    const std::size_t n = f.chroma.size();
    std::vector<float> out(n + 1, 0.0F);
    // The outer boundaries keep 0 because one of their sides has no bars, which would also make
    // side_mean divide by zero.
    for (std::size_t k = 1; k < n; ++k) {
        // The window shrinks at the song's edges: with 16 bars, k = 2 compares bars 0..1 with bars
        // 2..5.
        const std::size_t lo = k >= 4 ? k - 4 : 0;
        const std::size_t hi = std::min(k + 4, n);
        double same = 0.0;
        double cross = 0.0;
        std::size_t same_count = 0;
        std::size_t cross_count = 0;
        for (std::size_t l = lo; l < hi; ++l) {
            for (std::size_t m = lo; m < hi; ++m) {
                // A bar matches itself perfectly, which would inflate the same-side mean.
                if (l == m) continue;
                const float d = dot(f.chroma[l], f.chroma[m]);
                if ((l < k) == (m < k)) {
                    same += d;
                    ++same_count;
                } else {
                    cross += d;
                    ++cross_count;
                }
            }
        }
        double harmony = 0.0;
        // With a single bar on each side there are no same-side pairs, so harmony stays 0 and only
        // voice and loudness count.
        if (same_count > 0 && cross_count > 0) {
            harmony = 0.6 * std::max(same / static_cast<double>(same_count) - cross / static_cast<double>(cross_count), 0.0);
        }
        const auto side_mean = [&](const std::vector<float>& v, std::size_t a, std::size_t z) {
            double sum = 0.0;
            for (std::size_t i = a; i < z; ++i) sum += v[i];
            return sum / static_cast<double>(z - a);
        };
        const double voice = 0.8 * std::fabs(side_mean(f.vocal, k, hi) - side_mean(f.vocal, lo, k));
        // A loudness step of 6 or more earns the full 0.4; a step from -20 to -17 earns 0.2.
        const double loud =
            0.4 * std::min(std::fabs(side_mean(f.loudness, k, hi) - side_mean(f.loudness, lo, k)) / 6.0, 1.0);
        out[k] = static_cast<float>(harmony + voice + loud);
    }
    return out;
}

/** Novelty of the repetition pattern: the change between neighbouring rows of the smoothed
    time-lag recurrence matrix.  */
std::vector<float> structural_novelty(const BarFeatures& f)
{
    const std::size_t n = f.chroma.size();
    std::vector<float> out(n + 1, 0.0F);
    std::vector<float> s(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) s[i * n + j] = dot(f.chroma[i], f.chroma[j]);
    }
    // Mean similarity of up to four bar pairs running forward from (p, l), so that a match needs a
    // stretch of bars and not one shared chord. Near the end the run is shorter: with n = 16, p =
    // 14 and l = 2 it has two pairs, and it has at least one for valid indices.
    const auto diagonal = [&](std::size_t p, std::size_t l) {
        const std::size_t len = std::min<std::size_t>(4, n - std::max(p, l));
        float sum = 0.0F;
        for (std::size_t t = 0; t < len; ++t) sum += s[(p + t) * n + (l + t)];
        return sum / static_cast<float>(len);
    };
    // Bars closer than four apart are left out, so a bar cannot count itself or its close
    // neighbours as a repetition.
    const auto far = [](std::size_t a, std::size_t b) { return (a > b ? a - b : b - a) >= 4; };

    std::vector<std::uint8_t> r(n * n, 0);
    std::vector<float> means;
    for (std::size_t p = 0; p < n; ++p) {
        means.clear();
        for (std::size_t l = 0; l < n; ++l) {
            if (far(p, l)) means.push_back(diagonal(p, l));
        }
        float threshold = 1.0F;
        if (!means.empty()) {
            // Sorted in descending order, the entry at size / 8 admits roughly the best eighth of
            // this bar's matches; of 16 values it is the third largest. The floor of 0.45 keeps a
            // bar without real repeats from being given weak ones.
            std::sort(means.begin(), means.end(), [](float a, float b) { return detail::total_less(b, a); });
            threshold = std::max(means[means.size() / 8], 0.45F);
        }
        for (std::size_t m = 0; m < n; ++m) {
            if (far(p, m) && diagonal(p, m) >= threshold) r[p * n + m] = 1;
        }
    }

    std::vector<float> lag(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t u = (i + n - 1) % n;
        const std::size_t w = i + 1 < n ? i + 1 : n - 1;
        for (std::size_t l = 0; l < n; ++l) {
            // Column l stands for the bar l places after the row's own, wrapping at n, so a
            // passage repeated at a fixed distance stays in one column: with n = 16, row 10 and
            // lag 8 read bar 2.
            lag[i * n + l] = 0.25F * r[u * n + (u + l) % n] + 0.5F * r[i * n + (i + l) % n] +
                             0.25F * r[w * n + (w + l) % n];
        }
    }
    for (std::size_t k = 2; k < n; ++k) {
        float sum = 0.0F;
        for (std::size_t l = 0; l < n; ++l) {
            const float d = lag[(k - 1) * n + l] - lag[(k - 2) * n + l];
            sum += d * d;
        }
        out[k] = std::sqrt(sum);
    }
    const float top = std::max(max_ignoring_nan(out), 1e-6F);
    for (float& v : out) v /= top;
    return out;
}

// Reward or penalty for a part of this many bars. The -9 all but forbids inner parts of 1 or 3
// bars, while the last part may have an odd remainder cheaply. Lengths 4, 8, 12 and 16 keep their
// bonus at the end too; 5 bars cost 0.2 inside the song but 0.05 at its end.
float length_prior(std::uint64_t length, bool ends_song)
{
    switch (length) {
    case 1:
    case 3: return ends_song ? -0.05F : -9.0F;
    case 2: return ends_song ? -0.05F : -0.25F;
    case 4: return 0.08F;
    case 8: return 0.18F;
    case 12: return 0.04F;
    case 16: return 0.14F;
    default:
        if (ends_song) return -0.05F;
        return length % 2 == 0 ? -0.08F : -0.2F;
    }
}

}  // namespace

std::vector<float> boundary_novelty(const BarFeatures& features)
{
    const std::size_t n = features.chroma.size();
    std::vector<float> out(n + 1, 0.0F);
    if (n < 2) return out;
    const std::vector<float> contrast = local_contrast(features);
    const std::vector<float> structure = structural_novelty(features);
    // Scaling the contrast to a peak of 1 first, as structural_novelty already does for its own
    // curve, makes the weights 1.2 and 1 comparable.
    const float contrast_top = std::max(max_ignoring_nan(contrast), 1e-6F);
    for (std::size_t k = 0; k <= n; ++k) out[k] = 1.2F * structure[k] + contrast[k] / contrast_top;
    const float top = std::max(max_ignoring_nan(out), 1e-6F);
    for (float& v : out) v /= top;
    return out;
}

std::vector<std::uint64_t> best_boundaries(std::span<const float> novelty, std::uint64_t n)
{
    constexpr std::uint64_t kLongest = 32;
    constexpr float kUnreached = -std::numeric_limits<float>::infinity();
    // best[i] is the top score for splitting the first i bars and back[i] is where the last part
    // of that split starts.
    std::vector<float> best(n + 1, kUnreached);
    std::vector<std::uint64_t> back(n + 1, 0);
    best[0] = 0.0F;
    for (std::uint64_t i = 1; i <= n; ++i) {
        // Each inner boundary costs 0.42, so without enough novelty or length bonus it does not
        // pay. The song's end is compulsory and therefore free; novelty[n] is not read.
        const float f = i < n ? novelty[i] - 0.42F : 0.0F;
        for (std::uint64_t length = 1; length <= std::min(i, kLongest); ++length) {
            const std::uint64_t prev = i - length;
            // A NaN novelty makes every score for that bar NaN, so it stays unreached and no part
            // may start there.
            if (best[prev] == kUnreached) continue;
            const float e = length_prior(length, i == n) + (best[prev] + f);
            // The strict comparison keeps the shortest last part on a tie. For 40 flat bars, 8 +
            // 32 scores 0.18 - 0.42 - 0.05 = -0.29 and beats 32 + 8 at -0.32.
            if (e > best[i]) {
                best[i] = e;
                back[i] = prev;
            }
        }
    }
    std::vector<std::uint64_t> out{n};
    // back[i] is below i for every i above 0, so the walk ends at 0; for n = 0 it does not start
    // and the result is [0].
    for (std::uint64_t at = n; at != 0;) {
        at = back[at];
        out.push_back(at);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

PartSpans part_spans(const PartSignals& signals, const BeatGrid& grid, std::uint32_t bars)
{
    BarFeatures features = bar_features(signals, grid, bars);
    const std::vector<float> novelty = boundary_novelty(features);
    const std::vector<std::uint64_t> bounds = best_boundaries(novelty, features.chroma.size());
    PartSpans out;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) out.spans.emplace_back(bounds[i], bounds[i + 1] - bounds[i]);
    // The chroma may be moved out only now, after the novelty and the bar count have been taken
    // from it.
    out.chroma = std::move(features.chroma);
    return out;
}

PartSpans part_spans(std::span<const std::span<const float>> harmonic, std::optional<std::span<const float>> vocal,
                     std::uint32_t sample_rate, const BeatGrid& grid, std::uint32_t bars)
{
    PartSignals signals;
    signals.accompaniment.assign(harmonic.begin(), harmonic.end());
    signals.vocal = vocal;
    signals.sample_rate = sample_rate;
    return part_spans(signals, grid, bars);
}

}  // namespace tavrilen::library
