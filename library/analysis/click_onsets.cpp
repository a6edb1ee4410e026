#include "library/analysis/click_onsets.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>

namespace tavrilen::library {

namespace {

constexpr std::size_t kBlock = 64;
constexpr std::size_t kWindowAfter = 384;  // the block itself and five more

float abs_peak(std::span<const float> s)
{
    float peak = 0.0F;
    for (float v : s) {
        const float a = std::fabs(v);
        if (a > peak) peak = a;  // NaN never compares greater
    }
    return peak;
}

/** For every block, the largest envelope value within `gap` blocks on either side.  */
std::vector<float> neighbourhood_max(const std::vector<float>& env, std::size_t gap)
{
    std::vector<float> out(env.size());
    std::deque<std::size_t> window;  // indices of falling values
    std::size_t next = 0;
    for (std::size_t b = 0; b < env.size(); ++b) {
        const std::size_t hi = std::min(env.size(), b + gap + 1);
        for (; next < hi; ++next) {
            while (!window.empty() && env[window.back()] <= env[next]) window.pop_back();
            window.push_back(next);
        }
        while (window.front() + gap < b) window.pop_front();
        out[b] = env[window.front()];
    }
    return out;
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
    const auto spacing = static_cast<std::uint32_t>(static_cast<float>(rate) * 0.12F);
    const std::size_t gap = spacing / kBlock;

    const float global = *std::max_element(env.begin(), env.end());
    if (global < 0.01F) return out;

    // Typical click level: the median of the local peaks (flat tops count every block).
    const std::vector<float> around = neighbourhood_max(env, gap);
    std::vector<float> locals;
    for (std::size_t b = 0; b < blocks; ++b) {
        if (env[b] >= 0.05F * global && env[b] >= around[b]) locals.push_back(env[b]);
    }
    std::sort(locals.begin(), locals.end());
    const float typical = locals[locals.size() / 2];
    const float threshold = 0.3F * std::max(typical, 0.000001F);
    const float rearm = 0.5F * threshold;

    bool armed = true;
    std::optional<std::size_t> previous;
    for (std::size_t j = 0; j < blocks; ++j) {
        if (armed && env[j] > threshold && (!previous || j - *previous > gap)) {
            armed = false;
            previous = j;
            const std::size_t from = (j > 0 ? j - 1 : 0) * kBlock;
            const std::size_t to = std::min(j * kBlock + kWindowAfter, samples.size());
            const float level = abs_peak(samples.subspan(from, to - from));
            std::size_t frame = from;
            for (std::size_t i = from; i < to; ++i) {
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
