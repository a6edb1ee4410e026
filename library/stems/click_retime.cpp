/*
 * Finds the separate sounds of a track and copies each, at its own speed, to where the tempo x
 * puts its start. move_clicks takes one peak per block of about 1 ms from a mono mix, joins loud
 * blocks into ClickEvents, declines the track if these are too long or too dense, then copies them
 * in order into a zeroed output. Detection reads the mix but the copy reads the interleaved
 * samples, so all channels of an event move by the same number of frames.
 */
#include "library/stems/click_retime.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "library/stems/stretch.h"
#include "platform/saturate.h"

namespace tavrilen::library {

namespace {

using I64 = std::int64_t;

I64 round_i64(double v) { return platform::saturate_round<I64>(v); }

// Loud blocks at most this many blocks apart belong to one event.
constexpr I64 kBridgeBlocks = 79;

struct ClickEvent {
    I64 start = 0;
    I64 end = 0;  // exclusive
};

}  // namespace

std::optional<std::vector<float>> move_clicks(const AudioBuffer& audio, double x)
{
    const I64 channels = std::max<std::uint32_t>(audio.channels, 1);
    const I64 frames = static_cast<I64>(audio.samples.size()) / channels;
    const I64 m = static_cast<I64>(stretched_length(static_cast<std::uint64_t>(frames), x));
    const double r = audio.rate;
    const I64 lead = round_i64(r / 1000);
    const I64 block = std::max<I64>(lead, 1);
    const I64 tail = round_i64(r * 30 / 1000);
    const I64 longest = round_i64(r * 8000 / 1000);
    const I64 fade = std::max<I64>(round_i64(r * 5 / 1000), 1);

    std::vector<float> mono = mono_mix(audio.samples, static_cast<std::uint32_t>(channels));
    mono.resize(static_cast<std::size_t>(frames));
    const I64 length = frames;
    const I64 blocks = (length + block - 1) / block;
    std::vector<float> peaks(static_cast<std::size_t>(blocks), 0.0F);
    float peak = 0.0F;
    for (I64 b = 0; b < blocks; ++b) {
        float p = 0.0F;
        for (I64 i = b * block; i < std::min((b + 1) * block, length); ++i) p = std::max(p, std::fabs(mono[i]));
        peaks[b] = p;
        peak = std::max(peak, p);
    }
    std::vector<float> out(static_cast<std::size_t>(m * channels), 0.0F);
    if (peak < 0.0001F) return out;
    // About 50 dB below the track's own peak, so detection does not depend on how loud the file
    // is.
    const float thr = peak * 0.0031622776F;

    std::vector<ClickEvent> events;
    I64 first = -1;
    I64 last = -1;
    // Ends the open event, if any: the start is narrowed from its block to the first sample above
    // thr, and the end gains 30 ms after the last loud block.
    const auto close = [&] {
        if (first < 0) return;
        I64 start = first * block;
        for (I64 i = first * block; i < std::min((first + 1) * block, length); ++i) {
            if (std::fabs(mono[i]) > thr) {
                start = i;
                break;
            }
        }
        events.push_back({start, std::min((last + 1) * block + tail, length)});
    };
    for (I64 b = 0; b < blocks; ++b) {
        if (!(peaks[b] > thr)) continue;
        if (first >= 0 && b - last <= kBridgeBlocks) {
            last = b;
            continue;
        }
        close();
        first = b;
        last = b;
    }
    close();

    double covered = 0;
    for (const ClickEvent& e : events) {
        if (e.end - e.start > longest) return std::nullopt;
        covered += static_cast<double>(e.end - e.start);
    }
    if (covered > 0.7 * static_cast<double>(length)) return std::nullopt;

    const auto moved = [&](I64 v) { return x == 1.0 ? v : round_i64(static_cast<double>(v) / x); };
    for (std::size_t k = 0; k < events.size(); ++k) {
        const I64 v = events[k].start;
        const I64 end = events[k].end;
        const I64 w = std::max<I64>(0, v - lead);
        const I64 g = v - w;
        // The detected start lands on round(v / x) and the lead before it keeps its length: at
        // 44100 Hz and x = 1.2, v = 44100 goes to 36750, so the copy from w = 44056 begins at d =
        // 36706.
        const I64 d = x == 1.0 ? w : std::max<I64>(0, moved(v) - g);
        I64 room = m;
        if (k + 1 < events.size()) {
            const I64 z = events[k + 1].start;
            // Here room is an end position: where the next event's copy begins, its lead included,
            // so that two copies do not overlap.
            room = std::min(std::max<I64>(0, moved(z) - std::min(z, lead)), m);
        }
        if (d >= room) continue;
        room -= d;
        const I64 count = std::min(end - w, room);
        const bool cut = room < end - w;
        for (I64 j = 0; j < count; ++j) {
            float gain = 1.0F;
            // The last frame of a cut copy gets 1 / fade, not 0; a copy that fits keeps its exact
            // samples.
            if (cut && count - j < fade) gain = static_cast<float>(count - j) / static_cast<float>(fade);
            for (I64 ch = 0; ch < channels; ++ch) {
                out[static_cast<std::size_t>((d + j) * channels + ch)] =
                    audio.samples[static_cast<std::size_t>((w + j) * channels + ch)] * gain;
            }
        }
    }
    return out;
}

}  // namespace tavrilen::library
