// The JSON value tree and the helpers that build object values.
//
// Value is nlohmann::json with its default std::map objects: every object holds each key once
// and keeps its keys in ascending byte order (a key that is a prefix of another sorts first), so
// walking or printing a tree lists the keys in that order whatever the insertion order. Numbers
// remember whether they are unsigned integers, negative integers or 64-bit floats.
//
// Build trees with the put_* helpers rather than assigning raw doubles: they turn non-finite
// floats into null and widen 32-bit floats exactly (0.8f enters as 0.800000011920929), which is
// what every tree this system prints must hold. Print trees with print.h, never with dump().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrilen::json {

using Value = nlohmann::json;

/** A number value from a 64-bit float; null when not finite.  [any] */
[[nodiscard]] Value f64_value(double v);

/** A number value from a 32-bit float widened exactly to 64 bits; null when not finite.  [any] */
[[nodiscard]] Value f32_value(float v);

// Object-value writers. Each adds one key to `object`, which must be an object or null (null
// becomes an empty object first); an earlier value of that key is replaced. They never fail.
// [any]
void put_field(Value& object, std::string_view key, Value v);
void put_str_field(Value& object, std::string_view key, std::string_view text);
void put_bool_field(Value& object, std::string_view key, bool v);
void put_u32_field(Value& object, std::string_view key, std::uint32_t v);
void put_u64_field(Value& object, std::string_view key, std::uint64_t v);
void put_i64_field(Value& object, std::string_view key, std::int64_t v);
/** Non-finite values become null.  */
void put_f64_field(Value& object, std::string_view key, double v);
/** Widened to 64 bits; non-finite values become null.  */
void put_f32_field(Value& object, std::string_view key, float v);
/** An enumeration value written as its variant's name ("WasapiShared").  */
void put_enum_field(Value& object, std::string_view key, std::string_view variant_name);
void put_null_field(Value& object, std::string_view key);

/** How error texts name a value that was found:
        null                     "null"
        true                     "boolean `true`"
        -1                       "integer `-1`"
        2.0, 1e20                "floating point `2.0`", "floating point `1e20`"
        "a\"b"                   "string \"a\\\"b\""  (quote and backslash escaped, controls as
                                                       JSON escapes: \n, \u0001)
        array, object            "sequence", "map"
    [any] */
[[nodiscard]] std::string describe(const Value& v);

}  // namespace tavrilen::json
