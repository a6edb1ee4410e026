/*
 * Synthesises test audio whose event positions are known to the sample. Click lists are computed
 * first and then rendered as short rectangles, while the drum patterns step through a grid of
 * eighths and mix kick, snare and hat into one buffer. Event times are rounded from the index
 * times the exact spacing, so rounding errors do not add up. The noise starts from fixed seeds, so
 * equal arguments give equal signals.
 */
#include "library/analysis/testing/signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrilen::library::testing {

namespace {

// A xorshift generator scaled to -1..1. The state must not be 0, because shifts and exclusive-ors
// would keep it there and the output would stay at -1.
struct Noise {
    std::uint32_t state = 0x9E3779B9U;
    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state) / 2147483648.0F - 1.0F;
    }
};

}  // namespace

std::vector<float> pulses(std::uint64_t length, const std::vector<Click>& clicks)
{
    std::vector<float> out(length, 0.0F);
    for (const Click& c : clicks) {
        // Samples are assigned, not added: where two clicks overlap, the later one in the list
        // wins. A click beyond the end writes nothing.
        for (std::uint64_t i = c.frame; i < std::min<std::uint64_t>(length, c.frame + 10); ++i) out[i] = c.level;
    }
    return out;
}

std::vector<Click> steady_clicks(std::uint32_t rate, double bpm, std::size_t count, std::uint64_t first,
                                 std::size_t accent_every, float accent, float level)
{
    std::vector<Click> out;
    const double beat = 60.0 * rate / bpm;
    for (std::size_t i = 0; i < count; ++i) {
        // Testing for 0 first keeps the remainder from dividing by zero.
        const bool accented = accent_every != 0 && i % accent_every == 0;
        // At 44,100 Hz and 110 bpm a beat is 24,054.55 samples. Click 2 lands on 48,109, where
        // adding up rounded beats would give 48,110.
        out.push_back({first + static_cast<std::uint64_t>(std::llround(static_cast<double>(i) * beat)),
                       accented ? accent : level});
    }
    return out;
}

std::uint64_t length_after(const std::vector<Click>& clicks, std::uint32_t rate)
{
    return clicks.empty() ? rate : clicks.back().frame + rate;
}

// The sine starts at 0, so the hit begins without a jump, and after its 100 ms the envelope is
// down to about 5 %. Like the other hits it adds to the buffer and stops at its end.
void add_kick(std::vector<float>& out, std::uint32_t rate, std::uint64_t frame, float level)
{
    const std::uint64_t n = rate / 10;
    for (std::uint64_t i = 0; i < n && frame + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        out[frame + i] += level * static_cast<float>(std::exp(-t * 30.0) * std::sin(2.0 * std::numbers::pi * 60.0 * t));
    }
}

void add_snare(std::vector<float>& out, std::uint32_t rate, std::uint64_t frame, float level)
{
    // A new generator for each call makes all snares the same noise, differing only in level.
    Noise noise;
    const std::uint64_t n = rate * 8 / 100;
    for (std::uint64_t i = 0; i < n && frame + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        out[frame + i] += 0.5F * level * noise.next() * static_cast<float>(std::exp(-t * 40.0));
    }
}

void add_hat(std::vector<float>& out, std::uint32_t rate, std::uint64_t frame, float level)
{
    // A seed of its own keeps the hat from repeating the snare's noise when both fall on one
    // frame.
    Noise noise{0x1234567U};
    const std::uint64_t n = rate * 2 / 100;
    float previous = 0.0F;
    for (std::uint64_t i = 0; i < n && frame + i < out.size(); ++i) {
        const float v = noise.next();
        // The difference of neighbouring noise values weakens low frequencies, which keeps the hat
        // out of the kick's range. The level falls in a straight line over 20 ms.
        out[frame + i] += 0.15F * level * (v - previous) * static_cast<float>(1.0 - static_cast<double>(i) / n);
        previous = v;
    }
}

std::vector<float> four_four_drums(std::uint32_t rate, double bpm, std::uint64_t first, double seconds)
{
    std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0F);
    const double beat = 60.0 * rate / bpm;
    // `e` counts eighths and the loop ends only when a hit falls past the buffer. Odd eighths get
    // just a hat; e = 6 is beat index 3, a snare.
    for (std::size_t e = 0;; ++e) {
        const auto at = first + static_cast<std::uint64_t>(std::llround(static_cast<double>(e) * beat / 2.0));
        if (at >= out.size()) break;
        add_hat(out, rate, at, 1.0F);
        if (e % 2 != 0) continue;
        const std::size_t b = (e / 2) % 4;
        if (b == 0) add_kick(out, rate, at, 1.0F);
        if (b == 2) add_kick(out, rate, at, 0.6F);
        if (b == 1 || b == 3) add_snare(out, rate, at, 1.0F);
    }
    return out;
}

std::vector<float> six_eight_drums(std::uint32_t rate, double pulse_bpm, std::uint64_t first, double seconds)
{
    std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0F);
    const double pulse = 60.0 * rate / pulse_bpm;
    for (std::size_t e = 0;; ++e) {
        const auto at = first + static_cast<std::uint64_t>(std::llround(static_cast<double>(e) * pulse));
        if (at >= out.size()) break;
        add_hat(out, rate, at, 1.0F);
        // Kick and snare are three pulses apart, which splits the bar into two equal halves.
        if (e % 6 == 0) add_kick(out, rate, at, 1.0F);
        if (e % 6 == 3) add_snare(out, rate, at, 1.0F);
    }
    return out;
}

}  // namespace tavrilen::library::testing
