#include "engine/mixer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

namespace {

// Four-lane float vectors (SSE on x86-64, NEON on arm64): the strip loops run four frames at a
// time with no branch per sample. Every lane does the scalar loop's operations in the same
// order, so the result does not depend on where a block's tail starts.
using Lanes = float __attribute__((vector_size(16)));
using Mask = std::int32_t __attribute__((vector_size(16)));

Lanes load(const float* p) noexcept
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store(float* p, Lanes v) noexcept { std::memcpy(p, &v, sizeof v); }

Lanes splat(float v) noexcept { return Lanes{v, v, v, v}; }

/** |v| per lane.  */
Lanes magnitude(Lanes v) noexcept
{
    return reinterpret_cast<Lanes>(reinterpret_cast<Mask>(v) & 0x7FFFFFFF);
}

/** Per lane: v where v > peak, else peak; a NaN v never wins, as in the scalar compare.  */
Lanes larger(Lanes v, Lanes peak) noexcept { return v > peak ? v : peak; }

float raise(float peak, float v) noexcept
{
    const float a = std::fabs(v);
    return a > peak ? a : peak;
}

/** Lanes 0, 2 of a then of b; lanes 1, 3 of a then of b.  */
void deinterleave(Lanes a, Lanes b, Lanes& even, Lanes& odd) noexcept
{
#if defined(__clang__)
    even = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    odd = __builtin_shufflevector(a, b, 1, 3, 5, 7);
#else
    even = __builtin_shuffle(a, b, Mask{0, 2, 4, 6});
    odd = __builtin_shuffle(a, b, Mask{1, 3, 5, 7});
#endif
}

/** A linear gain ramp: frame k of the block gets start + step x (k + 1); a step of 0 keeps the
    start (what the formula gives, without computing it).  */
struct Ramp {
    float start;
    float step;
    [[nodiscard]] float at(std::size_t k) const noexcept
    {
        return start + step * static_cast<float>(k + 1);
    }
};

/** Mixes one strip of n frames (`Ch` channels at x) into the buses; returns its peak. A backing
    strip adds left x gl and right x gr into vs_l and vs_r; a click or guide strip adds
    (left x gl + right x gr) x 0.5 into vs_l (its mono bus). Ramped: the gains move this block.  */
template <int Ch, bool Backing, bool Ramped>
float mix_strip(const float* x, std::size_t n, Ramp gl, Ramp gr, float* vs_l, float* vs_r) noexcept
{
    Lanes peak4 = splat(0.0F);
    Lanes peak4b = splat(0.0F);
    std::size_t k = 0;
    if constexpr (Ch == 2) {
        // Interleaved gains against interleaved samples: one product per sample, split into the
        // left and right buses afterwards.
        const Lanes start = {gl.start, gr.start, gl.start, gr.start};
        const Lanes step = {gl.step, gr.step, gl.step, gr.step};
        Lanes frame = {1.0F, 1.0F, 2.0F, 2.0F};  // k + 1 of each lane's frame
        for (; k + 4 <= n; k += 4) {
            Lanes g0 = start;
            Lanes g1 = start;
            if constexpr (Ramped) {
                g0 = start + step * frame;
                g1 = start + step * (frame + splat(2.0F));
                frame += splat(4.0F);
            }
            const Lanes p0 = load(x + 2 * k) * g0;
            const Lanes p1 = load(x + 2 * k + 4) * g1;
            // Two peak chains, so that no iteration waits on the one before.
            peak4 = larger(magnitude(p0), peak4);
            peak4b = larger(magnitude(p1), peak4b);
            Lanes a;
            Lanes b;
            deinterleave(p0, p1, a, b);
            if constexpr (Backing) {
                store(vs_l + k, load(vs_l + k) + a);
                store(vs_r + k, load(vs_r + k) + b);
            } else {
                store(vs_l + k, load(vs_l + k) + (a + b) * splat(0.5F));
            }
        }
    } else {
        Lanes frame = {1.0F, 2.0F, 3.0F, 4.0F};
        for (; k + 4 <= n; k += 4) {
            Lanes g0 = splat(gl.start);
            Lanes g1 = splat(gr.start);
            if constexpr (Ramped) {
                g0 = g0 + splat(gl.step) * frame;
                g1 = g1 + splat(gr.step) * frame;
                frame += splat(4.0F);
            }
            const Lanes v = load(x + k);
            const Lanes a = v * g0;
            const Lanes b = v * g1;
            peak4 = larger(magnitude(a), peak4);
            peak4b = larger(magnitude(b), peak4b);
            if constexpr (Backing) {
                store(vs_l + k, load(vs_l + k) + a);
                store(vs_r + k, load(vs_r + k) + b);
            } else {
                store(vs_l + k, load(vs_l + k) + (a + b) * splat(0.5F));
            }
        }
    }
    float peak = 0.0F;
    peak4 = larger(peak4, peak4b);
    for (int lane = 0; lane < 4; ++lane) peak = raise(peak, peak4[lane]);
    for (; k < n; ++k) {
        const float l = x[Ch * k];
        const float r = x[Ch * k + Ch - 1];
        const float a = l * (Ramped ? gl.at(k) : gl.start);
        const float b = r * (Ramped ? gr.at(k) : gr.start);
        if constexpr (Backing) {
            vs_l[k] += a;
            vs_r[k] += b;
        } else {
            vs_l[k] += (a + b) * 0.5F;
        }
        peak = raise(raise(peak, a), b);
    }
    return peak;
}

template <int Ch, bool Backing>
float mix_strip(const float* x, std::size_t n, Ramp gl, Ramp gr, float* vs_l, float* vs_r) noexcept
{
    if (gl.step == 0.0F && gr.step == 0.0F) {
        return mix_strip<Ch, Backing, false>(x, n, gl, gr, vs_l, vs_r);
    }
    return mix_strip<Ch, Backing, true>(x, n, gl, gr, vs_l, vs_r);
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
        const Ramp gl{s.previous_left, (new_left - s.previous_left) / steps};
        const Ramp gr{s.previous_right, (new_right - s.previous_right) / steps};
        const bool stereo = s.channels == 2;
        float peak = 0.0F;
        if (s.kind == StripKind::Click || s.kind == StripKind::Guide) {
            float* mono = s.kind == StripKind::Click ? click : guide;
            peak = stereo ? mix_strip<2, false>(x, n, gl, gr, mono, nullptr)
                          : mix_strip<1, false>(x, n, gl, gr, mono, nullptr);
        } else {
            peak = stereo ? mix_strip<2, true>(x, n, gl, gr, vs_l, vs_r)
                          : mix_strip<1, true>(x, n, gl, gr, vs_l, vs_r);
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
