/*
 * Measures how loud each short window of a track is, sets a threshold from the louder windows, and
 * tells whether a frame lies near a window above it.
 */
#include "library/speech/voiced_words.h"

#include <algorithm>
#include <cmath>

namespace tavrilen::library {

namespace {

constexpr std::uint64_t kReach = 5;  // windows looked at on either side

}  // namespace

VoiceWindows voice_windows(std::span<const float> samples, std::uint32_t rate)
{
    VoiceWindows out;
    const std::uint64_t w = rate / 20;
    // A width of 0 would stall the loop below and make is_near_voice divide by zero.
    out.width = w < 2 ? 1 : w;
    const std::uint64_t n = samples.size();
    out.levels.reserve((n + out.width - 1) / out.width);
    for (std::uint64_t start = 0; start < n; start += out.width) {
        const std::uint64_t end = std::min(n, start + out.width);
        float sum = 0.0F;
        for (std::uint64_t i = start; i < end; ++i) sum += samples[i] * samples[i];
        const float level = std::sqrt(sum / static_cast<float>(end - start));
        out.levels.push_back(std::isfinite(level) ? level : 0.0F);
    }
    if (!out.levels.empty()) {
        std::vector<float> sorted = out.levels;
        // For 40 windows this is index 36; it stays below the size for one window or more.
        const std::size_t at = (9 * sorted.size()) / 10;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
        out.threshold = std::max(0.02F * sorted[at], 0.002F);
    }
    return out;
}

bool is_near_voice(const VoiceWindows& windows, std::uint64_t frame)
{
    const std::uint64_t n = windows.levels.size();
    // A frame past the end gets w = n, one past the last window, so the range becomes the last
    // five.
    const std::uint64_t w = std::min(frame / windows.width, n);
    const std::uint64_t from = w > kReach ? w - kReach : 0;
    const std::uint64_t to = std::min(w + kReach, n);
    for (std::uint64_t i = from; i < to; ++i) {
        if (windows.levels[i] > windows.threshold) return true;
    }
    return false;
}

}  // namespace tavrilen::library
