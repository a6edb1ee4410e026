/*
 * Helpers that build object members by hand and describe a value in words. The typed put functions
 * convert their argument and end in put_field(), so they share its rules for null objects and
 * repeated keys. The number forms match those of TreeWriter, which uses the same float helpers.
 */
#include "platform/json/value.h"

#include <cassert>
#include <cmath>
#include <utility>

#include "platform/json/float_format.h"
#include "platform/json/print.h"

namespace tavrilen::json {

// JSON has no notation for NaN or infinity, so null stands in for them.
Value f64_value(double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); }

Value f32_value(float v) { return f64_value(static_cast<double>(v)); }

void put_field(Value& object, std::string_view key, Value v)
{
    // Lets a caller start from a default Value; any other non-object is a caller's error and trips
    // the assertion.
    if (object.is_null()) object = Value::object();
    assert(object.is_object());
    auto& members = object.get_ref<Value::object_t&>();
    // A key already present gets the new value; 1 and then 2 under "a" leaves 2.
    members.insert_or_assign(std::string(key), std::move(v));
}

void put_str_field(Value& object, std::string_view key, std::string_view text)
{
    put_field(object, key, Value(std::string(text)));
}

void put_bool_field(Value& object, std::string_view key, bool v) { put_field(object, key, Value(v)); }

void put_u32_field(Value& object, std::string_view key, std::uint32_t v)
{
    put_field(object, key, Value(static_cast<std::uint64_t>(v)));
}

void put_u64_field(Value& object, std::string_view key, std::uint64_t v) { put_field(object, key, Value(v)); }

void put_i64_field(Value& object, std::string_view key, std::int64_t v)
{
    // Non-negative values are held as unsigned, as the parser holds them.
    put_field(object, key, v >= 0 ? Value(static_cast<std::uint64_t>(v)) : Value(v));
}

void put_f64_field(Value& object, std::string_view key, double v) { put_field(object, key, f64_value(v)); }

void put_f32_field(Value& object, std::string_view key, float v) { put_field(object, key, f32_value(v)); }

void put_enum_field(Value& object, std::string_view key, std::string_view variant_name)
{
    put_str_field(object, key, variant_name);
}

void put_null_field(Value& object, std::string_view key) { put_field(object, key, Value(nullptr)); }

// Gives the kind and, for scalars, the content: an unsigned 3 gives "integer `3`". Arrays and
// objects are named only by kind, which keeps the text short however large they are.
std::string describe(const Value& v)
{
    switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
        return "null";
    case Value::value_t::boolean:
        return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Kept apart from the signed case because values above 9223372036854775807 do not fit
    // std::int64_t.
    case Value::value_t::number_unsigned:
        return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_integer:
        return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_float:
        return "floating point `" + f64_text(v.get<double>()) + "`";
    case Value::value_t::string: {
        std::string out = "string ";
        // Quoted as JSON, so quotes and control characters in the string appear escaped.
        append_quoted(out, v.get_ref<const std::string&>());
        return out;
    }
    case Value::value_t::array:
        return "sequence";
    case Value::value_t::object:
        return "map";
    case Value::value_t::binary:
        return "byte array";
    }
    // Reached only if type() matches none of the cases above.
    return "null";
}

}  // namespace tavrilen::json
