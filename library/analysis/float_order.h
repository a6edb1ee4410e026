// IEEE total order of floats (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN), for sorts and
// comparisons that must give the same answer whatever the values, NaN included.
#pragma once

#include <bit>
#include <cstdint>

namespace tavrilen::library::detail {

[[nodiscard]] constexpr std::int32_t total_order_key(float v) noexcept
{
    const auto bits = std::bit_cast<std::int32_t>(v);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

[[nodiscard]] constexpr std::int64_t total_order_key(double v) noexcept
{
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

/** a before b in the total order.  [any] */
template <class F>
[[nodiscard]] constexpr bool total_less(F a, F b) noexcept
{
    return total_order_key(a) < total_order_key(b);
}

}  // namespace tavrilen::library::detail
