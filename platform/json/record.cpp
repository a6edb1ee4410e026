/*
 * Fills a record from a JSON value through a table of type-erased field slots, so that
 * non-template code serves different record types. The value is wrapped in a Body and read by key
 * or by position, and each slot's apply function stores into the untyped target. Reading stops at
 * the first error, leaving the fields already stored changed in the target.
 */
#include "platform/json/record.h"

#include <cstdint>
#include <string>

namespace tavrilen::json {

// The Body keeps a pointer to `object` and a view of `skip_key`, so both must outlive it.
Body Body::members(const Value& object, std::optional<std::string_view> skip_key)
{
    assert(object.is_object());
    return Body(object, true, skip_key, 0);
}

// `first` may lie past the end; read_elements then treats the body as empty.
Body Body::elements(const Value& array, std::size_t first)
{
    assert(array.is_array());
    return Body(array, false, std::nullopt, first);
}

namespace detail {
namespace {

std::string with_elements(std::string_view stem, std::size_t n)
{
    return std::string(stem) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

Result<void> read_members(const Body& body, std::span<const FieldSlot> fields, Dialect d, void* target)
{
    // One bit per field, which is why a record may have at most 64 of them.
    std::uint64_t seen = 0;
    for (const auto& [key, value] : body.container().get_ref<const Value::object_t&>()) {
        if (body.skip_key() && key == *body.skip_key()) continue;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != key) continue;
            if (auto r = fields[i].apply(&value, d, target); !r) return r;
            seen |= std::uint64_t{1} << i;
            break;
        }
    }
    // Runs after the members, so a bad value is reported ahead of a missing field.
    return settle_absent_fields(fields, seen, d, target);
}

Result<void> read_elements(const Body& body, std::string_view name, std::span<const FieldSlot> fields, Dialect d,
                           void* target)
{
    const auto& all = body.container().get_ref<const Value::array_t&>();
    // Clamped so that the subtraction below cannot wrap: an empty array with first 1 gives n = 0.
    const std::size_t first = body.first() < all.size() ? body.first() : all.size();
    const std::size_t n = all.size() - first;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i < n) {
            if (auto r = fields[i].apply(&all[first + i], d, target); !r) return r;
            continue;
        }
        switch (fields[i].sort) {
        case Sort::required:
        case Sort::optional:
            // Here i equals the number of elements found after `first`, so ["select"] read from
            // position 1 reports length 0.
            return invalid_length(i, with_elements(name, fields.size()));
        case Sort::defaulted_optional:
            // A null pointer makes the slot reset its member, even if the start value had one.
            if (auto r = fields[i].apply(nullptr, d, target); !r) return r;
            break;
        case Sort::defaulted:
            break;
        }
    }
    // Checked last, so a bad element is reported before a surplus one.
    if (n > fields.size()) {
        if (d == Dialect::file) return invalid_length(n, "fewer elements in array");
        const std::size_t k = fields.size();
        return invalid_length(n, std::to_string(k) + (k == 1 ? " element in sequence" : " elements in sequence"));
    }
    return ok();
}

}  // namespace

Result<void> settle_absent_fields(std::span<const FieldSlot> fields, std::uint64_t seen, Dialect d, void* target)
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The 64-bit one matters: shifting a plain int would be undefined for high field numbers.
        if (seen & (std::uint64_t{1} << i)) continue;
        switch (fields[i].sort) {
        case Sort::required:
            return missing_field(fields[i].key);
        case Sort::optional:
        case Sort::defaulted_optional:
            if (auto r = fields[i].apply(nullptr, d, target); !r) return r;
            break;
        case Sort::defaulted:
            break;
        }
    }
    return ok();
}

Result<void> read_fields(const Body& body, std::string_view name, std::span<const FieldSlot> fields, Dialect d,
                         void* target)
{
    if (body.is_members()) return read_members(body, fields, d, target);
    return read_elements(body, name, fields, d, target);
}

Result<void> read_record_value(const Value& v, std::string_view name, std::span<const FieldSlot> fields, Dialect d,
                               void* target)
{
    if (v.is_object()) return read_fields(Body::members(v), name, fields, d, target);
    if (v.is_array()) return read_fields(Body::elements(v), name, fields, d, target);
    return invalid_type(v, name);
}

}  // namespace detail
}  // namespace tavrilen::json
