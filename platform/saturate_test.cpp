/*
 * Checks saturate_cast and saturate_round at the edges of the integer types. A typed suite runs
 * the same inputs through eight integer types, from double and from float. Separate tests then pin
 * exact limits, where neighbouring floating-point values fall on either side of the range, and the
 * rounding of halves.
 */
#include "platform/saturate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tavrilen::platform {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every width from double and from float, checked against the edges where a plain cast
// would be undefined.
template <class T>
class SaturateCast : public ::testing::Test {};
using Widths = ::testing::Types<std::int8_t, std::uint8_t, std::int16_t, std::uint16_t,
                                std::int32_t, std::uint32_t, std::int64_t, std::uint64_t>;
TYPED_TEST_SUITE(SaturateCast, Widths);

TYPED_TEST(SaturateCast, NanInfinityAndOutOfRangeSaturate)
{
    using T = TypeParam;
    using L = std::numeric_limits<T>;
    // The unary plus turns each lambda into a plain function pointer; without it the two would
    // have different types and could not share one list.
    for (auto convert : {+[](double x) { return saturate_cast<T>(x); },
                         +[](double x) { return saturate_cast<T>(static_cast<float>(x)); }}) {
        EXPECT_EQ(convert(kNaN), T{0});
        EXPECT_EQ(convert(kInf), L::max());
        EXPECT_EQ(convert(-kInf), L::min());
        EXPECT_EQ(convert(1e30), L::max());
        EXPECT_EQ(convert(-1e30), L::min());
        // Beyond the range for every width: int8 gives 127 * 2 + 8 = 262. For 64-bit types the 8
        // is lost in rounding, but the doubling is enough.
        EXPECT_EQ(convert(static_cast<double>(L::max()) * 2.0 + 8.0), L::max());
        EXPECT_EQ(convert(-0.9), T{0});
        EXPECT_EQ(convert(12.99), T{12});
        if constexpr (L::is_signed) {
            EXPECT_EQ(convert(-12.99), T{-12});
            // The minimum is a negative power of two, exact in both float and double, so it meets
            // the lower bound itself.
            EXPECT_EQ(convert(static_cast<double>(L::min())), L::min());
        }
    }
}

TEST(SaturateCastEdges, ExactLimits)
{
    // 2^63 is the first double above int64 max; the largest double below it converts exactly.
    EXPECT_EQ(saturate_cast<std::int64_t>(9223372036854775808.0),
              std::numeric_limits<std::int64_t>::max());
    // This is 2^63 - 1024; doubles just below 2^63 lie 1024 apart.
    EXPECT_EQ(saturate_cast<std::int64_t>(9223372036854774784.0), 9223372036854774784LL);
    EXPECT_EQ(saturate_cast<std::uint64_t>(18446744073709551616.0),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturate_cast<std::uint64_t>(18446744073709549568.0), 18446744073709549568ULL);
    // Below the bound of 128, so it is truncated rather than clamped.
    EXPECT_EQ(saturate_cast<std::int8_t>(127.5), 127);
    EXPECT_EQ(saturate_cast<std::int8_t>(128.0), 127);
    EXPECT_EQ(saturate_cast<std::int8_t>(-128.7), -128);
    EXPECT_EQ(saturate_cast<std::uint8_t>(255.9), 255);
    EXPECT_EQ(saturate_cast<std::int32_t>(2147483648.0f), 2147483647);
    // Evaluated by the compiler, which rejects undefined behaviour in a constant expression.
    static_assert(saturate_cast<std::uint16_t>(-5.0) == 0);
}

TEST(SaturateRound, HalfAwayFromZero)
{
    EXPECT_EQ(saturate_round<std::int64_t>(2.5), 3);
    EXPECT_EQ(saturate_round<std::int64_t>(-2.5), -3);
    // std::round passes NaN through, and the cast then gives 0.
    EXPECT_EQ(saturate_round<std::int64_t>(kNaN), 0);
    EXPECT_EQ(saturate_round<std::uint32_t>(4294967295.4), 4294967295u);
    // Rounds to 4294967296, one past the maximum, so the cast must clamp after rounding.
    EXPECT_EQ(saturate_round<std::uint32_t>(4294967295.5), 4294967295u);
}

}  // namespace
}  // namespace tavrilen::platform
