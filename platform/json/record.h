// Reading records: a table of fields applied to a struct, by key or by position.
//
// A record is declared once as a RecordSpec: its name for the error texts ("struct Route",
// "struct variant Cmd::Select") and its fields in declaration order, each a key, a sort and a
// reader that stores into a member. The struct's default member initialisers are the defaults of
// its defaulted fields; optional fields are std::optional members.
//
// Field sorts, and what an absent key, a missing array element and null do:
//
//   sort                 key absent                no element left           null
//   required             "missing field `key`"     "invalid length ..."      the reader's error
//   defaulted            the default               the default               the reader's error
//   optional             no value                  "invalid length ..."      no value
//   defaulted_optional   no value                  no value                  no value
//
// Any other value goes to the field's reader.
//
// Object form: the members are visited in the tree's key order (ascending bytes); a key that
// names no field is skipped without looking at its value; the first value whose reader fails
// ends reading with that error. Then the first required field without a key, in declaration
// order, fails with "missing field `key`". Array form: the elements are the fields in
// declaration order; running out at field i (counted from 0) for a required or optional field
// fails with "invalid length {i}, expected {name} with {N} elements" ("with 1 element" for one
// field); elements left after the last field fail by the dialect: "invalid length {n}, expected
// fewer elements in array" (file) or "invalid length {n}, expected {N} elements in sequence"
// (command; "1 element in sequence"). Any other value: "invalid type: {}, expected {name}".
//
// A command body (the members of the command object other than "cmd", or the elements after
// the first) is read by the same mechanism through a Body; see RecordSpec::read_body.
//
// Specs are immutable once built and may be shared by any threads; reading is [any].
#pragma once

#include <cassert>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json/read.h"
#include "platform/json/value.h"
#include "platform/result.h"

namespace tavrilen::json {

enum class Sort : std::uint8_t { required, defaulted, optional, defaulted_optional };

/** The members or elements that hold a record's fields.  */
class Body {
public:
    /** Every member of `object` except the one whose key is `skip_key` (if given).  [any] */
    [[nodiscard]] static Body members(const Value& object, std::optional<std::string_view> skip_key = std::nullopt);
    /** The elements of `array` from position `first` on.  [any] */
    [[nodiscard]] static Body elements(const Value& array, std::size_t first = 0);

    [[nodiscard]] bool is_members() const { return is_members_; }
    [[nodiscard]] const Value& container() const { return *container_; }
    [[nodiscard]] const std::optional<std::string_view>& skip_key() const { return skip_key_; }
    [[nodiscard]] std::size_t first() const { return first_; }

private:
    Body(const Value& c, bool is_members, std::optional<std::string_view> skip, std::size_t first)
        : container_(&c), is_members_(is_members), skip_key_(skip), first_(first)
    {
    }

    const Value* container_;
    bool is_members_;
    std::optional<std::string_view> skip_key_;
    std::size_t first_;
};

namespace detail {

// One field with its record type erased, so that one non-template routine reads every record.
struct FieldSlot {
    std::string_view key;
    Sort sort = Sort::required;
    // Reads `value` into the record at `target`; a null `value` sets an optional field to no
    // value (only ever asked of the optional sorts).
    std::function<Result<void>(const Value* value, Dialect d, void* target)> apply;
};

/** After the members of an object were read: the first required field not seen fails with
    "missing field `key`"; absent optional fields are set to no value. `seen` has bit i set for
    field i.  */
Result<void> settle_absent_fields(std::span<const FieldSlot> fields, std::uint64_t seen, Dialect d, void* target);

Result<void> read_fields(const Body& body, std::string_view name, std::span<const FieldSlot> fields, Dialect d,
                         void* target);

Result<void> read_record_value(const Value& v, std::string_view name, std::span<const FieldSlot> fields,
                               Dialect d, void* target);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace detail

/** One field of the record S.  */
template <class S>
struct Field : detail::FieldSlot {};

/** A field stored in `member` and read by `reader` (any reader of read.h, a nested
    RecordSpec::reader(), or your own callable). For the optional sorts the member must be a
    std::optional and the reader reads the contained type; null and "no value" reset it.  [any] */
template <class S, class M, class R>
[[nodiscard]] Field<S> field(std::string_view key, Sort sort, M S::*member, R reader)
{
    constexpr bool kIsOptional = detail::IsOptional<M>::value;
    const bool nullable = sort == Sort::optional || sort == Sort::defaulted_optional;
    assert((kIsOptional || !nullable) && "fields of the optional sorts need a std::optional member");
    Field<S> f;
    f.key = key;
    f.sort = sort;
    f.apply = [member, reader = std::move(reader), nullable](const Value* v, Dialect d, void* target) -> Result<void> {
        S& record = *static_cast<S*>(target);
        if constexpr (kIsOptional) {
            if (v == nullptr || (nullable && v->is_null())) {
                (record.*member).reset();
                return ok();
            }
        } else {
            (void)nullable;
        }
        if (v == nullptr) return ok();
        auto r = call_reader(reader, *v, d);
        if (!r) return std::move(r).error();
        record.*member = std::move(r).value();
        return ok();
    };
    return f;
}

/** A field whose reading is done by `read` itself (for values that map onto no single member).
    `read` receives every value present, null included; an absent key or element never reaches
    it, whatever the sort.  [any] */
template <class S>
[[nodiscard]] Field<S> custom_field(std::string_view key, Sort sort,
                                    std::function<Result<void>(const Value&, Dialect, S&)> read)
{
    Field<S> f;
    f.key = key;
    f.sort = sort;
    f.apply = [read = std::move(read)](const Value* v, Dialect d, void* target) -> Result<void> {
        if (v == nullptr) return ok();
        return read(*v, d, *static_cast<S*>(target));
    };
    return f;
}

/** A record's name and fields, in declaration order (at most 64). Declare each one once, as a
    static; the name and keys are not copied, so give them as literals.  */
template <class S>
class RecordSpec {
public:
    RecordSpec(std::string_view name, std::initializer_list<Field<S>> fields) : name_(name)
    {
        assert(fields.size() <= 64);
        fields_.reserve(fields.size());
        for (const auto& f : fields) fields_.push_back(f);
    }

    [[nodiscard]] std::string_view name() const { return name_; }
    [[nodiscard]] std::span<const detail::FieldSlot> fields() const { return fields_; }

    /** Reads a record from an object (by key) or an array (by position), starting from `start`
        (the struct's defaults unless given).  [any] */
    [[nodiscard]] Result<S> read(const Value& v, Dialect d, S start = S{}) const
    {
        if (auto r = detail::read_record_value(v, name_, fields_, d, &start); !r) return std::move(r).error();
        return start;
    }

    /** Reads a record from a body: a command's members other than "cmd"
        (Body::members(v, "cmd")) or its elements after the kind (Body::elements(v, 1)).  [any] */
    [[nodiscard]] Result<S> read_body(const Body& body, Dialect d, S start = S{}) const
    {
        if (auto r = detail::read_fields(body, name_, fields_, d, &start); !r) return std::move(r).error();
        return start;
    }

    /** A reader for nested use (field(), list_of()); this RecordSpec must outlive it.  [any] */
    [[nodiscard]] auto reader() const
    {
        return [this](const Value& v, Dialect d) { return read(v, d); };
    }

private:
    std::string_view name_;
    std::vector<detail::FieldSlot> fields_;
};

}  // namespace tavrilen::json
