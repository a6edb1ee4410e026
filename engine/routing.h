// Routing matrix: which of the five source buses reach which channel of which output device,
// and how loud. validate_routing runs once when a renderer is built; apply_routing runs on the
// audio thread every block. Rows keep the order of the settings' route list. Messages count
// devices and channels from 1.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/settings.h"

namespace tavrilen::engine {

/** The five source buses of one block, indexed by RouteSource (Click, Guide, VsL, VsR, VsMono).
    Each holds at least the renderer's largest block.  */
struct SourceBuses {
    std::array<std::vector<float>, kSourceCount> bus;

    [[nodiscard]] std::vector<float>& operator[](RouteSource s)
    {
        return bus[static_cast<std::size_t>(s)];
    }
    [[nodiscard]] const std::vector<float>& operator[](RouteSource s) const
    {
        return bus[static_cast<std::size_t>(s)];
    }
};

/** The five source buses of `frames` zero samples each.  [host] */
[[nodiscard]] SourceBuses new_source_buses(std::size_t frames);

/** The source's name in messages: "clique", "guia", "VS esquerdo", "VS direito", "VS mono".  */
[[nodiscard]] std::string_view source_label(RouteSource s);

/** Every problem of the table against the devices' channel counts (main device first), in the
    documented order; empty when the table is usable.  [any] */
[[nodiscard]] std::vector<std::string> validate_routing(
    std::span<const Route> routes, std::span<const std::uint32_t> channel_counts);

/** Fills the first n frames of every device buffer (interleaved, channel_counts[d] channels):
    zeroes them, adds every routed bus at its gain (10^(dB/20) in single precision, rows out of
    range skipped) and soft-clips every sample. Allocates nothing.  [rt] */
void apply_routing(std::span<const Route> routes, const SourceBuses& buses, std::size_t n,
                      std::span<const std::uint32_t> channel_counts,
                      std::span<float* const> device_buffers) noexcept;

/** Soft clip with knee 0.9: |x| <= 0.9 passes, above it sign(x) * (0.9 + w * tanh((|x| - 0.9) / w))
    with w = 1 - 0.9 in single precision; never exceeds 1 in magnitude; NaN stays NaN.  [any] */
[[nodiscard]] inline float soft_clip(float x) noexcept;

/** The linear factor of a gain in dB, 10^(dB/20) in single precision.  [any] */
[[nodiscard]] float db_to_gain(float gain_db) noexcept;

// ---------------------------------------------------------------------------------------------

float soft_clip(float x) noexcept
{
    constexpr float kKnee = 0.9F;
    constexpr float kWidth = 1.0F - kKnee;
    const float a = x < 0.0F ? -x : x;
    if (!(a > kKnee)) return x;  // also NaN
    const float y = kKnee + kWidth * std::tanh((a - kKnee) / kWidth);
    return x < 0.0F ? -y : y;
}

}  // namespace tavrilen::engine

