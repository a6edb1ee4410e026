/*
 * One template turns a float into text: it takes the shortest digits and the exponent from
 * std::to_chars, then lays them out again as a whole number, a plain fraction or exponent form.
 * The 64-bit and 32-bit entry points differ in the float type they pass and in the layout limits.
 * The text-returning functions run through the same template and add a name for the values it
 * refuses.
 */
#include "platform/json/float_format.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tavrilen::json {
namespace {

// Thresholds of the layout at one float width.
struct Layout {
    int max_point;      // largest kk written without exponent
    int min_point;      // kk must be greater than this for the "0.000ddd" form
};

constexpr Layout kF64Layout{16, -5};
constexpr Layout kF32Layout{13, -6};

template <class F>
bool append_float(std::string& out, F v, Layout layout)
{
    if (!std::isfinite(v)) return false;

    // Shortest round-trip digits in scientific form: "-d.ddde+XX".
    char sci[48];
    const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const char* p = sci;
    const char* const end = res.ptr;

    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    // The shortest form of a double has at most 17 digits and that of a float at most 9, so the
    // fixed buffers here cannot fill up.
    char digits[32];
    int n = 0;
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.') digits[n++] = *p;
    }
    int exp10 = 0;
    if (p != end) {
        ++p;  // 'e'
        bool exp_negative = false;
        if (*p == '+' || *p == '-') exp_negative = (*p++ == '-');
        for (; p != end; ++p) exp10 = exp10 * 10 + (*p - '0');
        if (exp_negative) exp10 = -exp10;
    }
    // 300.0 arrives as "3e+02": one digit, exp10 2, kk 3, so the first branch writes "3", two
    // zeros and ".0". For 1e-5 kk is -4, which gives "0.", four zeros and "1".
    const int kk = exp10 + 1;  // position of the decimal point after the first digit

    char buf[64];
    char* o = buf;
    if (negative) *o++ = '-';
    if (n <= kk && kk <= layout.max_point) {
        // Integral: every digit, zeros up to the point, ".0".
        for (int i = 0; i < n; ++i) *o++ = digits[i];
        for (int i = n; i < kk; ++i) *o++ = '0';
        *o++ = '.';
        *o++ = '0';
    } else if (0 < kk && kk <= layout.max_point) {
        for (int i = 0; i < kk; ++i) *o++ = digits[i];
        *o++ = '.';
        for (int i = kk; i < n; ++i) *o++ = digits[i];
    } else if (layout.min_point < kk && kk <= 0) {
        *o++ = '0';
        *o++ = '.';
        for (int i = kk; i < 0; ++i) *o++ = '0';
        for (int i = 0; i < n; ++i) *o++ = digits[i];
    } else {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            for (int i = 1; i < n; ++i) *o++ = digits[i];
        }
        *o++ = 'e';
        // Integer to_chars writes a minus sign but no plus and no padding: 1e20 has kk 21 and ends
        // in "e20".
        o = std::to_chars(o, buf + sizeof buf, kk - 1).ptr;
    }
    out.append(buf, static_cast<std::size_t>(o - buf));
    return true;
}

template <class F>
std::string float_text(F v, Layout layout)
{
    std::string out;
    if (append_float(out, v, layout)) return out;
    // NaN is tested first because it compares false with 0 and would otherwise come out as "inf".
    if (std::isnan(v)) return "NaN";
    return v < 0 ? "-inf" : "inf";
}

}  // namespace

bool append_f64(std::string& out, double v) { return append_float(out, v, kF64Layout); }

bool append_f32(std::string& out, float v) { return append_float(out, v, kF32Layout); }

std::string f64_text(double v) { return float_text(v, kF64Layout); }

std::string f32_text(float v) { return float_text(v, kF32Layout); }

}  // namespace tavrilen::json
