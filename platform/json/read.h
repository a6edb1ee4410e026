// Reading typed values out of a value tree, with the reader's standard error texts.
//
// A reader is any callable `(const Value&) -> Result<T>` or `(const Value&, Dialect) -> Result<T>`.
// The ones here cover the primitive types, lists, maps and enumerations named by their variants;
// record.h reads records from tables of fields built on them. Every failure is one Error whose
// single message is the text below, nothing added: callers put their own prefix in front.
//
//   reader                accepts                                       refuses with
//   read_u8/u16/u32/u64,  a JSON integer (never 2.0 or 3e1) from 0 to    "invalid value: integer `-1`, expected u32"
//   read_usize            the type's maximum (usize is 64-bit)           "invalid type: floating point `2.0`, expected u32"
//   read_i8               a JSON integer from -128 to 127                "invalid value: integer `200`, expected i8"
//   read_f32, read_f64    any JSON number (f32 rounded to nearest and    "invalid type: string \"1\", expected f64"
//                         saturated to the largest float)
//   read_bool             true, false                                    "invalid type: integer `1`, expected a boolean"
//   read_string           any JSON string                                "invalid type: null, expected a string"
//   list_of(r)            an array, every element read by r              "invalid type: map, expected a sequence"
//   map_of(r)             an object, every value read by r               "invalid type: sequence, expected a map"
//   enum_of<E>(names)     "Name", or {"Name": null} (see Dialect)        "unknown variant `X`, expected `A` or `B`"
//
// Enumerations are read from the JSON string of a variant's name (exact, case counts) or from an
// object with exactly one key naming the variant. Other texts: "unknown variant `X`, expected one
// of `A`, `B`, `C`" (three or more names), "invalid value: map, expected map with a single key",
// "invalid type: {found}, expected unit" (a unit variant's value not accepted), "invalid type:
// {found}, expected string or map". A variant that carries data (the track role {"Guide": "Pt"})
// is read with read_variant + newtype_payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"

namespace tavrilen::json {

/** The two ways values reach a reader. They differ only in two places:
    - file: library files (song.json, config.json, setlists, ...). A unit variant in the one-key
      object form must hold null; a record array that is too long is refused with "invalid length
      {n}, expected fewer elements in array".
    - command: command values from the front end and the phone remote. A unit variant's value
      may be null or an empty object; a record or command body array that is too long is
      refused with "invalid length {n}, expected {fields} elements in sequence".  */
enum class Dialect : std::uint8_t { file, command };

// ---- Error texts -------------------------------------------------------------------------------

/** "invalid type: {describe(found)}, expected {expected}"  [any] */
[[nodiscard]] Error invalid_type(const Value& found, std::string_view expected);
/** "invalid value: {describe(found)}, expected {expected}"  [any] */
[[nodiscard]] Error invalid_value(const Value& found, std::string_view expected);
/** "invalid length {n}, expected {expected}"  [any] */
[[nodiscard]] Error invalid_length(std::size_t n, std::string_view expected);
/** "missing field `{key}`"  [any] */
[[nodiscard]] Error missing_field(std::string_view key);
/** "duplicate field `{key}`"  [any] */
[[nodiscard]] Error duplicate_field(std::string_view key);
/** "unknown variant `{name}`, expected {expected_variants(names)}"  [any] */
[[nodiscard]] Error unknown_variant(std::string_view name, std::span<const std::string_view> names);
/** The list of expected names: "`A`"; "`A` or `B`"; "one of `A`, `B`, `C`"; "there are no
    variants" for an empty list.  [any] */
[[nodiscard]] std::string expected_variants(std::span<const std::string_view> names);

// ---- Primitive readers -------------------------------------------------------------------------

/** An unsigned integer of type T; `type_name` is the name in the error texts ("u32").  [any] */
template <class T>
[[nodiscard]] Result<T> read_unsigned(const Value& v, std::string_view type_name);
/** A signed integer of type T; `type_name` as for read_unsigned ("i8").  [any] */
template <class T>
[[nodiscard]] Result<T> read_signed(const Value& v, std::string_view type_name);

[[nodiscard]] Result<std::uint8_t> read_u8(const Value& v);
[[nodiscard]] Result<std::uint16_t> read_u16(const Value& v);
[[nodiscard]] Result<std::uint32_t> read_u32(const Value& v);
[[nodiscard]] Result<std::uint64_t> read_u64(const Value& v);
/** A 64-bit index, named "usize" in the error texts.  */
[[nodiscard]] Result<std::uint64_t> read_usize(const Value& v);
[[nodiscard]] Result<std::int8_t> read_i8(const Value& v);
/** Any JSON number, rounded to the nearest 32-bit float; beyond the f32 range it saturates to
    the largest float of its sign (never infinity, which writes back as null).  */
[[nodiscard]] Result<float> read_f32(const Value& v);
/** Any JSON number; integers converted to the nearest 64-bit float.  */
[[nodiscard]] Result<double> read_f64(const Value& v);
[[nodiscard]] Result<bool> read_bool(const Value& v);
[[nodiscard]] Result<std::string> read_string(const Value& v);

// ---- Calling readers ---------------------------------------------------------------------------

/** Calls a reader that may or may not take the dialect.  [any] */
template <class R>
auto call_reader(const R& reader, const Value& v, Dialect d)
{
    if constexpr (std::is_invocable_v<const R&, const Value&, Dialect>) {
        return reader(v, d);
    } else {
        return reader(v);
    }
}

namespace detail {
template <class T>
struct ResultValue;
template <class T>
struct ResultValue<Result<T>> {
    using type = T;
};
}  // namespace detail

/** The type a reader yields: Result<T> -> T.  */
template <class R>
using read_t = typename detail::ResultValue<
    std::remove_cvref_t<decltype(call_reader(std::declval<const R&>(), std::declval<const Value&>(), Dialect::file))>>::type;

// ---- Lists and maps ----------------------------------------------------------------------------

/** A reader of JSON arrays whose every element `element` reads; the first failing element ends
    reading with its error. Otherwise "invalid type: {}, expected a sequence".  [any] */
template <class R>
auto list_of(R element)
{
    return [element](const Value& v, Dialect d) -> Result<std::vector<read_t<R>>> {
        if (!v.is_array()) return invalid_type(v, "a sequence");
        std::vector<read_t<R>> out;
        out.reserve(v.size());
        for (const Value& e : v.get_ref<const Value::array_t&>()) {
            auto r = call_reader(element, e, d);
            if (!r) return std::move(r).error();
            out.push_back(std::move(r).value());
        }
        return out;
    };
}

/** A reader of JSON objects into a map from key to the value `element` reads, visited in key
    order. Otherwise "invalid type: {}, expected a map".  [any] */
template <class R>
auto map_of(R element)
{
    return [element](const Value& v, Dialect d) -> Result<std::map<std::string, read_t<R>>> {
        if (!v.is_object()) return invalid_type(v, "a map");
        std::map<std::string, read_t<R>> out;
        for (const auto& [key, member] : v.get_ref<const Value::object_t&>()) {
            auto r = call_reader(element, member, d);
            if (!r) return std::move(r).error();
            out.emplace_hint(out.end(), key, std::move(r).value());
        }
        return out;
    };
}

// ---- Enumerations ------------------------------------------------------------------------------

/** The variant an enumeration value names: its index in the names list and, in the one-key
    object form, the value under the key (nullptr in the plain string form).  */
struct VariantRef {
    std::size_t index = 0;
    const Value* payload = nullptr;
};

/** Finds the variant `v` names: a string naming one exactly, or an object with exactly one key
    naming one. The payload is not looked at.  [any] */
[[nodiscard]] Result<VariantRef> read_variant(const Value& v, std::span<const std::string_view> names);

/** Checks that a variant without data carries nothing: the plain string form, or a payload of
    null (the command dialect also takes an empty object). Else "invalid type: {}, expected
    unit".  [any] */
[[nodiscard]] Result<void> expect_unit(const VariantRef& variant, Dialect d);

/** The payload of a variant that carries data; the plain string form is refused with "invalid
    type: unit variant, expected newtype variant".  [any] */
[[nodiscard]] Result<const Value*> newtype_payload(const VariantRef& variant);

/** Reads an enumeration whose variants all carry nothing; returns the variant's index.  [any] */
[[nodiscard]] Result<std::size_t> read_unit_variant(const Value& v, Dialect d,
                                                    std::span<const std::string_view> names);

/** A reader of the enumeration E whose enumerators are 0, 1, ... in the order of `names`. The
    names must outlive the reader (keep them in a static array).  [any] */
template <class E>
auto enum_of(std::span<const std::string_view> names)
{
    static_assert(std::is_enum_v<E>);
    return [names](const Value& v, Dialect d) -> Result<E> {
        auto index = read_unit_variant(v, d, names);
        if (!index) return std::move(index).error();
        return static_cast<E>(*index);
    };
}

// ---- Template definitions ----------------------------------------------------------------------

template <class T>
Result<T> read_unsigned(const Value& v, std::string_view type_name)
{
    static_assert(std::is_unsigned_v<T> && sizeof(T) <= 8);
    std::uint64_t u = 0;
    if (v.is_number_unsigned()) {
        u = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < 0) return invalid_value(v, type_name);
        u = static_cast<std::uint64_t>(i);
    } else {
        return invalid_type(v, type_name);
    }
    if (u > std::numeric_limits<T>::max()) return invalid_value(v, type_name);
    return static_cast<T>(u);
}

template <class T>
Result<T> read_signed(const Value& v, std::string_view type_name)
{
    static_assert(std::is_signed_v<T> && std::is_integral_v<T> && sizeof(T) <= 8);
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return invalid_value(v, type_name);
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
            return invalid_value(v, type_name);
        }
        return static_cast<T>(i);
    }
    return invalid_type(v, type_name);
}

}  // namespace tavrilen::json
