// Saturating float-to-integer conversion. A plain static_cast of a float that lies outside the
// target's range is undefined behaviour in C++; every such conversion in Tavrilen goes through
// saturate_cast instead:
//
//   saturate_cast<std::uint64_t>(-3.5)   == 0
//   saturate_cast<std::int8_t>(300.0)    == 127
//   saturate_cast<std::int64_t>(NAN)     == 0
//   saturate_cast<std::uint32_t>(1e300)  == 4294967295
//   saturate_cast<std::int32_t>(-7.9)    == -7      (truncates toward zero)
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace tavrilen::platform {

namespace detail {

/** 2^bits as F, exactly (a power of two is representable in every float type).  */
template <std::floating_point F>
constexpr F power_of_two(int bits)
{
    F v = 1;
    for (int i = 0; i < bits; ++i) v *= 2;
    return v;
}

}  // namespace detail

/** Truncates x toward zero into To; NaN gives 0, values beyond the range give the nearest
    limit. Never undefined.  [any] */
template <std::integral To, std::floating_point From>
    requires(!std::same_as<To, bool>)
[[nodiscard]] constexpr To saturate_cast(From x) noexcept
{
    using Limits = std::numeric_limits<To>;
    if (x != x) return 0;  // NaN
    // Limits::digits is the count of value bits: 63 for int64, 64 for uint64.
    constexpr From kUpper = detail::power_of_two<From>(Limits::digits);  // max + 1
    if (x >= kUpper) return Limits::max();
    if constexpr (Limits::is_signed) {
        if (x <= -kUpper) return Limits::min();
    } else {
        if (x <= From(0)) return 0;
    }
    return static_cast<To>(x);
}

/** Rounds half away from zero (std::round), then saturates as saturate_cast.  [any] */
template <std::integral To, std::floating_point From>
    requires(!std::same_as<To, bool>)
[[nodiscard]] To saturate_round(From x) noexcept
{
    return saturate_cast<To>(std::round(x));
}

}  // namespace tavrilen::platform
