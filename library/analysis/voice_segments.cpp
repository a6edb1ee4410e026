/*
 * Finds the stretches of a signal that are loud enough to count as voice and returns them as
 * sample ranges. The signal is reduced to one RMS value per 10 ms window, and a threshold is
 * derived from the quiet part and the typical peaks of that same signal. Windows above it form
 * spans, which are joined across short gaps, then filtered by length and finally padded. Joining
 * has to come before the length filter, so that several short bursts close together can survive as
 * one segment.
 */
#include "library/analysis/voice_segments.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrilen::library {

namespace {

constexpr float kSilentPeak = 0.003F;
// The comparison is strict, so gaps of up to 30 windows (about 300 ms) are closed and one of 31
// separates two segments.
constexpr std::uint64_t kJoinGap = 31;     // windows
constexpr std::uint64_t kShortest = 15;    // windows
constexpr std::uint64_t kPadBefore = 2;    // windows
constexpr std::uint64_t kPadAfter = 8;     // windows

std::vector<float> window_rms(std::span<const float> x, std::size_t window)
{
    std::vector<float> rms;
    rms.reserve(x.size() / window + 1);
    for (std::size_t at = 0; at < x.size(); at += window) {
        // The last window may be shorter and is averaged over its own length, so its level is not
        // understated.
        const std::size_t n = std::min(window, x.size() - at);
        double sum = 0.0;
        for (std::size_t i = at; i < at + n; ++i) sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
        rms.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(n))));
    }
    return rms;
}

// The median of the local peaks: windows at least 5 % of the loudest and not below any window
// within `radius` on either side.
float peak_level(std::span<const float> rms, float loudest)
{
    const std::size_t count = rms.size();
    // One 400th of the length within 15 to 40 windows: 10,000 windows (100 s) give a radius of 25.
    const std::size_t radius = std::clamp<std::size_t>(count / 400, 15, 40);
    std::vector<float> peaks;
    for (std::size_t i = 0; i < count; ++i) {
        const float v = rms[i];
        if (v < 0.05F * loudest) continue;
        const std::size_t lo = i >= radius ? i - radius : 0;
        const std::size_t hi = std::min(count, i + radius + 1);
        bool peak = true;
        // Equal neighbours do not disqualify a window, so each window of a flat top can count as a
        // peak.
        for (std::size_t j = lo; j < hi && peak; ++j) peak = v >= rms[j];
        if (peak) peaks.push_back(v);
    }
    std::sort(peaks.begin(), peaks.end());
    return peaks.empty() ? loudest : peaks[peaks.size() / 2];
}

}  // namespace

std::vector<VoiceSegment> find_voice_segments(std::span<const float> samples, std::uint32_t rate)
{
    // A rate under 100 Hz gives an empty window: nothing to measure, so nothing is found.
    const auto window = static_cast<std::size_t>(static_cast<float>(rate) * 10.0F / 1000.0F);
    if (window == 0 || samples.size() < 4 * window) return {};

    const std::vector<float> rms = window_rms(samples, window);
    std::vector<float> sorted = rms;
    std::sort(sorted.begin(), sorted.end());
    const float loudest = sorted.back();
    if (!(loudest >= kSilentPeak)) return {};
    // The level at the 20 % point of the sorted windows serves as the background: with 100 windows
    // it is entry 20.
    const float floor = sorted[sorted.size() / 5];
    // The larger bound wins. With a floor of 0.002 and a peak level of 0.2 it is 0.024 from the
    // peaks; a floor of 0.01 raises it to 0.04.
    const float threshold = std::max(4.0F * floor, 0.12F * peak_level(rms, loudest));

    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // windows
    bool in_voice = false;
    std::uint64_t opened = 0;
    for (std::uint64_t i = 0; i < rms.size(); ++i) {
        const bool loud = rms[i] > threshold;
        if (loud && !in_voice) opened = i;
        if (!loud && in_voice) spans.emplace_back(opened, i);
        in_voice = loud;
    }
    // A voice that lasts to the end has no quiet window to close its span.
    if (in_voice) spans.emplace_back(opened, rms.size());

    std::vector<std::pair<std::uint64_t, std::uint64_t>> joined;
    for (const auto& s : spans) {
        // The gap is measured from the end of the joined span, so a chain of close spans grows
        // into one.
        if (!joined.empty() && s.first < joined.back().second + kJoinGap) joined.back().second = s.second;
        else joined.push_back(s);
    }

    std::vector<VoiceSegment> out;
    const std::uint64_t w = window;
    for (const auto& [a, b] : joined) {
        if (b - a < kShortest) continue;
        // The test keeps the unsigned subtraction from wrapping near the start. Padding adds at
        // most 10 windows between neighbours that are at least 31 apart, so segments stay in order
        // and do not overlap.
        const std::uint64_t start = a >= kPadBefore ? (a - kPadBefore) * w : 0;
        const std::uint64_t end = std::min<std::uint64_t>((b + kPadAfter) * w, samples.size());
        out.push_back({start, end});
    }
    return out;
}

}  // namespace tavrilen::library
