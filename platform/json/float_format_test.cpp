/*
 * Checks the float texts in two ways: fixed tables pin the exact layout at each width, above all
 * where one form gives way to the next, and random bit patterns check that a text reads back as
 * the value it came from. Non-finite values have their own test, since appending refuses them
 * while the text functions name them.
 */
#include "platform/json/float_format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace tavrilen::json {
namespace {

struct F64Case {
    double v;
    const char* text;
};

TEST(FloatFormat, F64Layout)
{
    // The pairs 1e15 and 1e16, and 1e-5 and 1e-6, sit on either side of the f64 limits: kk is 16
    // and 17, then -4 and -5.
    const F64Case cases[] = {
        {1.0, "1.0"},
        {2.0, "2.0"},
        {300.0, "300.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.5, "0.5"},
        {-3.25, "-3.25"},
        {0.1, "0.1"},
        {1e20, "1e20"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {123456789012345.6, "123456789012345.6"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {0.000123, "0.000123"},
        {1.8446744073709552e19, "1.8446744073709552e19"},
        {static_cast<double>(0.8F), "0.800000011920929"},
        {static_cast<double>(-3.1F), "-3.0999999046325684"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
    };
    for (const auto& c : cases) {
        // The leading "x" shows that the formatter appends and keeps what the string already held.
        std::string out = "x";
        EXPECT_TRUE(append_f64(out, c.v));
        EXPECT_EQ(out, std::string("x") + c.text) << c.text;
        EXPECT_EQ(f64_text(c.v), c.text);
    }
}

TEST(FloatFormat, F32AtItsOwnWidth)
{
    // The f32 limits lie elsewhere: 1e12 has kk 13 and is written in full, 1e13 has 14 and is not;
    // 1e-6 has kk -5 and stays plain, 1e-7 has -6 and does not.
    const struct {
        float v;
        const char* text;
    } cases[] = {
        {0.8F, "0.8"}, {1.0F, "1.0"}, {0.1F, "0.1"}, {-120.0F, "-120.0"}, {1e12F, "1000000000000.0"},
        {1e13F, "1e13"}, {1e-6F, "0.000001"}, {1e-7F, "1e-7"}, {3.4028235e38F, "3.4028235e38"},
    };
    for (const auto& c : cases) EXPECT_EQ(f32_text(c.v), c.text);
}

TEST(FloatFormat, NonFiniteIsReportedNotWritten)
{
    for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        std::string out;
        EXPECT_FALSE(append_f64(out, v));
        EXPECT_FALSE(append_f32(out, static_cast<float>(v)));
        EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(f64_text(std::nan("")), "NaN");
    EXPECT_EQ(f64_text(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(FloatFormat, RandomValuesReadBack)
{
    // A fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = rng();
        double d;
        // Copying raw bits spreads the values over the whole exponent range, including very small
        // and very large ones.
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) continue;
        const std::string t = f64_text(d);
        double back = 0;
        ASSERT_EQ(std::from_chars(t.data(), t.data() + t.size(), back).ec, std::errc()) << t;
        ASSERT_EQ(back, d) << t;
        // A point or an exponent must be present, or a JSON reader would take the text for an
        // integer.
        ASSERT_TRUE(t.find_first_of(".e") != std::string::npos) << t;
        ASSERT_EQ(t.find('+'), std::string::npos) << t;

        const auto fbits = static_cast<std::uint32_t>(bits);
        float f;
        std::memcpy(&f, &fbits, sizeof f);
        if (!std::isfinite(f)) continue;
        const std::string ft = f32_text(f);
        float fback = 0;
        ASSERT_EQ(std::from_chars(ft.data(), ft.data() + ft.size(), fback).ec, std::errc()) << ft;
        ASSERT_EQ(fback, f) << ft;
    }
}

}  // namespace
}  // namespace tavrilen::json
