#include "library/loops/cue_detection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "library/song/arrangement.h"
#include "library/song/beats.h"
#include "platform/saturate.h"

namespace tavrilen::library {

namespace {

constexpr float kSilentPeak = 0.003F;
constexpr std::uint64_t kJoinGap = 31;     // windows
constexpr std::uint64_t kShortest = 15;    // windows
constexpr std::uint64_t kPadBefore = 2;    // windows
constexpr std::uint64_t kPadAfter = 8;     // windows

std::vector<float> window_rms(std::span<const float> x, std::size_t window)
{
    std::vector<float> rms;
    rms.reserve(x.size() / window + 1);
    for (std::size_t at = 0; at < x.size(); at += window) {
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
    const std::size_t radius = std::clamp<std::size_t>(count / 400, 15, 40);
    std::vector<float> peaks;
    for (std::size_t i = 0; i < count; ++i) {
        const float v = rms[i];
        if (v < 0.05F * loudest) continue;
        const std::size_t lo = i >= radius ? i - radius : 0;
        const std::size_t hi = std::min(count, i + radius + 1);
        bool peak = true;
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
    const float floor = sorted[sorted.size() / 5];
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
    if (in_voice) spans.emplace_back(opened, rms.size());

    std::vector<std::pair<std::uint64_t, std::uint64_t>> joined;
    for (const auto& s : spans) {
        if (!joined.empty() && s.first < joined.back().second + kJoinGap) joined.back().second = s.second;
        else joined.push_back(s);
    }

    std::vector<VoiceSegment> out;
    const std::uint64_t w = window;
    for (const auto& [a, b] : joined) {
        if (b - a < kShortest) continue;
        const std::uint64_t start = a >= kPadBefore ? (a - kPadBefore) * w : 0;
        const std::uint64_t end = std::min<std::uint64_t>((b + kPadAfter) * w, samples.size());
        out.push_back({start, end});
    }
    return out;
}

std::vector<CueMatch> match_cues_to_sections(std::span<const VoiceSegment> segments, const SongMap& map,
                                             std::uint32_t reach_bars)
{
    std::vector<CueMatch> out(segments.size());
    if (!map.grid) return out;
    const BeatGrid& grid = *map.grid;
    std::vector<std::uint64_t> starts;
    starts.reserve(map.sections.size());
    for (const Section& s : map.sections) starts.push_back(bar_start(grid, s.start_bar));

    for (std::size_t k = 0; k < segments.size(); ++k) {
        const std::uint64_t s = segments[k].start;
        const std::uint64_t e = segments[k].end;
        const double bar = bar_len_at(grid, s);
        const auto reach = platform::saturate_cast<std::uint64_t>(bar * static_cast<double>(reach_bars));
        const auto half = platform::saturate_cast<std::uint64_t>(
            bar / static_cast<double>(std::max<std::uint32_t>(grid.beats_per_bar, 1)) * 0.5);
        const std::uint64_t ends = s > UINT64_MAX - half ? UINT64_MAX : s + half;
        const std::uint64_t limit = std::max(s, std::min(e, ends));
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const std::uint64_t st = starts[i];
            const bool after_limit = (st > UINT64_MAX - half ? UINT64_MAX : st + half) >= limit;
            const std::uint64_t ahead = st > s ? st - s : 0;
            if (!after_limit || ahead > reach) continue;
            if (!best || st < starts[*best]) best = i;
        }
        if (best) out[k] = CueMatch{true, map.sections[*best].id};
    }
    return out;
}

Result<GuideCues> find_guide_cues(const std::filesystem::path& path, const SongMap& map)
{
    auto audio = read_mono(path);
    if (!audio) return std::move(audio).error();
    GuideCues out;
    out.segments = find_voice_segments(audio->samples, audio->sample_rate);
    out.matches = match_cues_to_sections(out.segments, map, 4);
    return out;
}

std::vector<CueClip> first_cue_per_section(std::span<const VoiceSegment> segments, std::span<const CueMatch> matches)
{
    std::vector<CueClip> out;
    std::set<std::uint32_t> seen;
    const std::size_t n = std::min(segments.size(), matches.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!matches[i].found || !seen.insert(matches[i].section).second) continue;
        out.push_back(CueClip{matches[i].section, segments[i].start, segments[i].end});
    }
    return out;
}

}  // namespace tavrilen::library
