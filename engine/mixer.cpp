#include "engine/mixer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tavrilen::engine {

Strip::Strip(StripKind kind_, std::uint32_t channels_, std::shared_ptr<StripControls> controls_)
    : kind(kind_), channels(channels_), controls(std::move(controls_))
{
    if (channels != 1 && channels != 2) {
        std::fputs("faixas mono ou estereo\n", stderr);
        std::abort();
    }
}

TrackTap::TrackTap(TrackRingConsumer ring_, std::uint32_t channels_, std::size_t block_frames)
    : scratch(block_frames * channels_, 0.0F), ring(std::move(ring_)), channels(channels_)
{
}

bool read_tap_chunk_rt(TrackTap& tap, std::size_t offset, std::size_t c) noexcept
{
    const std::size_t ch = tap.channels;
    if (tap.skip_frames > 0) {
        const std::size_t whole = tap.ring.available_rt() / ch;
        if (whole > 0) {
            const std::size_t drop =
                static_cast<std::size_t>(std::min<std::uint64_t>(tap.skip_frames, whole));
            tap.ring.commit_read_rt(drop * ch);
            tap.skip_frames -= drop;
        }
    }
    const std::size_t whole = tap.ring.available_rt() / ch;
    const std::size_t frames = std::min(whole, c);
    const auto from = tap.ring.read_spans_rt(frames * ch);
    float* dest = tap.scratch.data() + offset * ch;
    std::copy(from.first.begin(), from.first.end(), dest);
    std::copy(from.second.begin(), from.second.end(), dest + from.first.size());
    tap.ring.commit_read_rt(from.size());
    if (frames < c) {
        tap.skip_frames += c - frames;
        return true;
    }
    return false;
}

void raise_peak_rt(std::atomic<std::uint32_t>& slot, float peak) noexcept
{
    if (std::isnan(peak)) return;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(peak);
    std::uint32_t seen = slot.load(std::memory_order_relaxed);
    while (bits > seen && !slot.compare_exchange_weak(seen, bits, std::memory_order_relaxed)) {
    }
}

float peak_value(std::uint32_t bits) noexcept { return std::bit_cast<float>(bits); }

namespace {

/** The block's new left and right gains of one strip.  */
void strip_gains(const Strip& s, bool any_solo, float& left, float& right) noexcept
{
    const StripControls& c = *s.controls;
    const bool backing = s.kind != StripKind::Click && s.kind != StripKind::Guide;
    const bool silenced = c.mute.load(std::memory_order_relaxed) ||
                          c.group_mute.load(std::memory_order_relaxed) ||
                          (backing && any_solo && !c.solo.load(std::memory_order_relaxed));
    const float g = silenced ? 0.0F
                             : c.volume.load(std::memory_order_relaxed) *
                                   c.group_gain.load(std::memory_order_relaxed);
    if (!backing) {
        left = right = g;
        return;
    }
    const float p = std::clamp(c.pan.load(std::memory_order_relaxed), -1.0F, 1.0F);
    if (s.channels == 1) {
        const float angle = (p + 1.0F) * 0.7853982F;
        left = std::cos(angle) * g;
        right = std::sin(angle) * g;
    } else if (p >= 0.0F) {
        left = (1.0F - p) * g;
        right = g;
    } else {
        left = g;
        right = (1.0F + p) * g;
    }
}

}  // namespace

void mix_strips_rt(std::span<Strip> strips, std::span<const TrackTap> taps, std::size_t n,
                   SourceBuses& buses) noexcept
{
    float* click = buses[RouteSource::Click].data();
    float* guide = buses[RouteSource::Guide].data();
    float* vs_l = buses[RouteSource::VsL].data();
    float* vs_r = buses[RouteSource::VsR].data();
    std::fill_n(click, n, 0.0F);
    std::fill_n(guide, n, 0.0F);
    std::fill_n(vs_l, n, 0.0F);
    std::fill_n(vs_r, n, 0.0F);

    bool any_solo = false;
    for (const Strip& s : strips) {
        if (s.kind != StripKind::Click && s.kind != StripKind::Guide &&
            s.controls->solo.load(std::memory_order_relaxed)) {
            any_solo = true;
        }
    }

    const float steps = static_cast<float>(std::max<std::size_t>(n, 1));
    const std::size_t count = std::min(strips.size(), taps.size());
    for (std::size_t i = 0; i < count; ++i) {
        Strip& s = strips[i];
        const float* x = taps[i].scratch.data();
        float new_left = 0.0F;
        float new_right = 0.0F;
        strip_gains(s, any_solo, new_left, new_right);
        if (!s.has_previous) {
            s.previous_left = new_left;
            s.previous_right = new_right;
            s.has_previous = true;
        }
        const float step_left = (new_left - s.previous_left) / steps;
        const float step_right = (new_right - s.previous_right) / steps;
        float gl = s.previous_left;
        float gr = s.previous_right;
        float peak = 0.0F;
        const bool stereo = s.channels == 2;
        const bool backing = s.kind != StripKind::Click && s.kind != StripKind::Guide;
        float* mono_bus = s.kind == StripKind::Click ? click : guide;
        for (std::size_t k = 0; k < n; ++k) {
            gl += step_left;
            gr += step_right;
            const float l = stereo ? x[2 * k] : x[k];
            const float r = stereo ? x[2 * k + 1] : x[k];
            const float a = l * gl;
            const float b = r * gr;
            if (backing) {
                vs_l[k] += a;
                vs_r[k] += b;
            } else {
                mono_bus[k] += (a + b) * 0.5F;
            }
            // NaN never wins a comparison, so it is ignored here.
            const float fa = std::fabs(a);
            const float fb = std::fabs(b);
            if (fa > peak) peak = fa;
            if (fb > peak) peak = fb;
        }
        s.previous_left = new_left;
        s.previous_right = new_right;
        raise_peak_rt(s.controls->peak, peak);
    }
}

void apply_vs_master_rt(MasterRamp& ramp, float value, SourceBuses& buses, std::size_t n) noexcept
{
    if (!ramp.has_previous) {
        ramp.previous = value;
        ramp.has_previous = true;
    }
    const float step = (value - ramp.previous) / static_cast<float>(std::max<std::size_t>(n, 1));
    float g = ramp.previous;
    float* vs_l = buses[RouteSource::VsL].data();
    float* vs_r = buses[RouteSource::VsR].data();
    float* vs_mono = buses[RouteSource::VsMono].data();
    for (std::size_t k = 0; k < n; ++k) {
        g += step;
        vs_l[k] = soft_clip(vs_l[k] * g);
        vs_r[k] = soft_clip(vs_r[k] * g);
        vs_mono[k] = soft_clip((vs_l[k] + vs_r[k]) * 0.70710677F);
    }
    ramp.previous = value;
}

}  // namespace tavrilen::engine
