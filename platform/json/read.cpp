/*
 * Converts tree values to C++ types and words each refusal as an Error. The primitive readers
 * check the stored JSON kind before extracting anything. Enumerations are read in two steps:
 * read_variant finds the index and payload, then expect_unit or newtype_payload decides whether
 * that payload is acceptable. Payload pointers refer into the tree, so the tree must outlive them.
 */
#include "platform/json/read.h"

#include <cmath>

namespace tavrilen::json {

// For a value of the wrong JSON kind; invalid_value is for the right kind with unacceptable
// content. Read as u32, 2.0 gives the first and -1 the second.
Error invalid_type(const Value& found, std::string_view expected)
{
    return Error{"invalid type: " + describe(found) + ", expected " + std::string(expected)};
}

Error invalid_value(const Value& found, std::string_view expected)
{
    return Error{"invalid value: " + describe(found) + ", expected " + std::string(expected)};
}

Error invalid_length(std::size_t n, std::string_view expected)
{
    return Error{"invalid length " + std::to_string(n) + ", expected " + std::string(expected)};
}

Error missing_field(std::string_view key) { return Error{"missing field `" + std::string(key) + "`"}; }

Error duplicate_field(std::string_view key) { return Error{"duplicate field `" + std::string(key) + "`"}; }

std::string expected_variants(std::span<const std::string_view> names)
{
    auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
    switch (names.size()) {
    case 0:
        return "there are no variants";
    case 1:
        return quoted(names[0]);
    case 2:
        return quoted(names[0]) + " or " + quoted(names[1]);
    default: {
        std::string out = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) out += ", ";
            out += quoted(names[i]);
        }
        return out;
    }
    }
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> names)
{
    return Error{"unknown variant `" + std::string(name) + "`, expected " + expected_variants(names)};
}

// A non-negative integer may be stored as signed or unsigned, and read_unsigned takes both. For
// u8, 255 passes and 256 is an invalid value.
Result<std::uint8_t> read_u8(const Value& v) { return read_unsigned<std::uint8_t>(v, "u8"); }
Result<std::uint16_t> read_u16(const Value& v) { return read_unsigned<std::uint16_t>(v, "u16"); }
Result<std::uint32_t> read_u32(const Value& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> read_u64(const Value& v) { return read_unsigned<std::uint64_t>(v, "u64"); }
Result<std::uint64_t> read_usize(const Value& v) { return read_unsigned<std::uint64_t>(v, "usize"); }
Result<std::int8_t> read_i8(const Value& v) { return read_signed<std::int8_t>(v, "i8"); }

namespace {

// Rounds a double to the nearest float. Casting a double beyond the float range is undefined in
// C++, so those values are settled here: they saturate to the largest float of their sign. An
// infinity would be written back as null, which no reader of the same field takes.
float to_nearest_f32(double d)
{
    constexpr double kMax = std::numeric_limits<float>::max();
    // Must come first: comparisons with NaN are false, so it would otherwise reach the last line
    // and become the largest float.
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    if (std::fabs(d) <= kMax) return static_cast<float>(d);
    // Infinities end here too, since they exceed kMax: 1e39 and +infinity both give the largest
    // float, -1e39 its negative.
    return d < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
}

}  // namespace

Result<float> read_f32(const Value& v)
{
    // Integers convert straight to float: going through double would round twice.
    if (v.is_number_unsigned()) return static_cast<float>(v.get<std::uint64_t>());
    // is_number_integer is also true for unsigned values, so the unsigned test has to precede it;
    // otherwise numbers above the int64 maximum would turn negative.
    if (v.is_number_integer()) return static_cast<float>(v.get<std::int64_t>());
    if (v.is_number_float()) return to_nearest_f32(v.get<double>());
    return invalid_type(v, "f32");
}

Result<double> read_f64(const Value& v)
{
    // Integers above 2^53 may lose their low bits: 9007199254740993 becomes 9007199254740992.
    if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
    if (v.is_number_float()) return v.get<double>();
    return invalid_type(v, "f64");
}

Result<bool> read_bool(const Value& v)
{
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    return v.get<bool>();
}

Result<std::string> read_string(const Value& v)
{
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
}

Result<VariantRef> read_variant(const Value& v, std::span<const std::string_view> names)
{
    // Both pointers borrow from `v`. A payload left null marks the plain string form, which
    // differs from {"A": null}, where it points at a null value.
    const std::string* name = nullptr;
    const Value* payload = nullptr;
    if (v.is_string()) {
        name = &v.get_ref<const std::string&>();
    } else if (v.is_object()) {
        const auto& members = v.get_ref<const Value::object_t&>();
        // Also refuses an empty object, so begin() below always has a member to refer to.
        if (members.size() != 1) return invalid_value(v, "map with a single key");
        name = &members.begin()->first;
        payload = &members.begin()->second;
    } else {
        return invalid_type(v, "string or map");
    }
    // The match is exact and the first one wins, so a name listed twice yields the lower index.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == *name) return VariantRef{i, payload};
    }
    return unknown_variant(*name, names);
}

Result<void> expect_unit(const VariantRef& variant, Dialect d)
{
    const Value* p = variant.payload;
    if (p == nullptr || p->is_null()) return ok();
    // {"A": {}} passes for a command, but a file gets "invalid type: map, expected unit".
    if (d == Dialect::command && p->is_object() && p->empty()) return ok();
    return invalid_type(*p, "unit");
}

Result<const Value*> newtype_payload(const VariantRef& variant)
{
    // Only the missing payload is refused. {"A": null} succeeds and returns a pointer to the null
    // value, leaving its check to the caller.
    if (variant.payload == nullptr) return Error{"invalid type: unit variant, expected newtype variant"};
    return variant.payload;
}

Result<std::size_t> read_unit_variant(const Value& v, Dialect d, std::span<const std::string_view> names)
{
    // The name is settled before the payload, so {"X": 5} with an unlisted X reports the unknown
    // variant, not the 5.
    auto variant = read_variant(v, names);
    if (!variant) return std::move(variant).error();
    if (auto unit = expect_unit(*variant, d); !unit) return std::move(unit).error();
    return variant->index;
}

}  // namespace tavrilen::json
