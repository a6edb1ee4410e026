/*
 * Finds clicks in three passes: reduce the signal to block peaks, take a threshold from the median
 * local peak, then scan the blocks in order. The scan carries only an armed flag and the block of
 * the last click, and goes back to the samples to place each onset.
 */
#include "library/analysis/click_onsets.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace tavrilen::library {

namespace {

constexpr std::size_t kBlock = 64;

// Gives 0 for an empty or all-NaN span, so the envelope holds no NaN to upset the maximum and the
// sort.
float abs_peak(std::span<const float> s)
{
    float peak = 0.0F;
    for (float v : s) {
        const float a = std::fabs(v);
        if (a > peak) peak = a;  // NaN never compares greater
    }
    return peak;
}

}  // namespace

std::vector<ClickOnset> click_onsets(std::span<const float> samples, std::uint32_t rate)
{
    std::vector<ClickOnset> out;
    if (samples.size() < 512) return out;

    const std::size_t blocks = (samples.size() + kBlock - 1) / kBlock;
    std::vector<float> env(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t begin = b * kBlock;
        env[b] = abs_peak(samples.subspan(begin, std::min(kBlock, samples.size() - begin)));
    }
    const auto s = static_cast<std::uint64_t>(static_cast<float>(rate) * 0.12F);
    // At 44100 Hz this is 5292 / 64 = 82 whole blocks; the scan asks for more than that, so at
    // least 83.
    const std::size_t gap = static_cast<std::size_t>(s / kBlock);

    const float g = *std::max_element(env.begin(), env.end());
    if (g < 0.01F) return out;

    std::vector<float> locals;
    for (std::size_t b = 0; b < blocks; ++b) {
        if (env[b] < 0.05F * g) continue;
        const std::size_t lo = b > gap ? b - gap : 0;
        const std::size_t hi = std::min(blocks, b + gap + 1);
        bool is_local_peak = true;
        for (std::size_t k = lo; k < hi && is_local_peak; ++k) is_local_peak = env[k] <= env[b];
        if (is_local_peak) locals.push_back(env[b]);
    }
    std::sort(locals.begin(), locals.end());
    // Never empty: the loudest block always passes both tests above.
    const float y = locals[locals.size() / 2];
    const float t = 0.3F * std::max(y, 0.000001F);
    const float rearm = 0.5F * t;

    bool armed = true;
    std::optional<std::size_t> previous;
    for (std::size_t j = 0; j < blocks; ++j) {
        // A peak that comes too soon leaves the detector armed, so sound still above the threshold
        // when the spacing has passed counts as a click.
        if (armed && env[j] > t && (!previous || j - *previous > gap)) {
            armed = false;
            previous = j;
            // Starts one block early because the attack may begin below the threshold there.
            const std::size_t w0 = (j > 0 ? j - 1 : 0) * kBlock;
            const std::size_t w1 = std::min(j * kBlock + 384, samples.size());
            const float level = abs_peak(samples.subspan(w0, w1 - w0));
            std::size_t frame = w0;
            for (std::size_t i = w0; i < w1; ++i) {
                if (std::fabs(samples[i]) >= 0.5F * level) {
                    frame = i;
                    break;
                }
            }
            out.push_back({frame, level});
        } else if (env[j] < rearm) {
            armed = true;
        }
    }
    return out;
}

}  // namespace tavrilen::library
