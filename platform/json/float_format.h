// The one float formatter shared by every JSON writer and by the reader's error descriptions.
//
// A float is written as the shortest decimal text that reads back as exactly the same value at
// its own width (64 or 32 bits). The digits come from std::to_chars; the layout is ours:
//
//   value            f64 text               f32 text
//   1.0              "1.0"                  "1.0"
//   300.0            "300.0"                "300.0"
//   0.5              "0.5"                  "0.5"
//   0.8f             "0.800000011920929"    "0.8"      (the f64 column is the widened value)
//   1e15             "1000000000000000.0"   "1e15"
//   1e20             "1e20"                 "1e20"
//   1.5e-7           "1.5e-7"               "1.5e-7"
//   0.00001          "0.00001"              "0.00001"
//   1e-6             "1e-6"                 "0.000001"
//   -0.0             "-0.0"                 "-0.0"
//
// With d the shortest digits (n of them) and kk the position of the decimal point relative to
// the first digit (10^(kk-1) <= |v| < 10^kk): an integral value with kk up to 16 (13 for f32) is
// written in full with ".0"; a value with 0 < kk <= 16 (13) gets the point inside its digits;
// -5 < kk <= 0 (-6 for f32) is written "0.000ddd"; everything else in exponent form "d.ddde<x>"
// with no "+" and no leading zeros in the exponent ("1e20", "1.5e-7", "-2.5e-300").
#pragma once

#include <string>

namespace tavrilen::json {

/** Appends the shortest text of a 64-bit float. A non-finite value appends nothing and returns
    false (JSON writers then write null).  [any] */
bool append_f64(std::string& out, double v);

/** Appends the shortest text that reads back as the same 32-bit float (0.8f -> "0.8"); returns
    false and appends nothing for a non-finite value.  [any] */
bool append_f32(std::string& out, float v);

/** The text of append_f64; a non-finite value gives "NaN", "inf" or "-inf" (for messages, never
    for JSON).  [any] */
[[nodiscard]] std::string f64_text(double v);

/** The text of append_f32; non-finite values as f64_text.  [any] */
[[nodiscard]] std::string f32_text(float v);

}  // namespace tavrilen::json
