// Reading records straight from their text, in document order.
//
// Most library files are parsed into a value tree first and read from it: a key given twice
// keeps its last value and members are visited in byte order (record.h). A few files (setlists,
// letra.json) are read as if straight from their text instead: members are visited in the order
// the text gives them, and a record key given twice is refused with "duplicate field `key`".
// Maps are different: a map key given twice keeps its later entry, but every entry is read, so
// a broken earlier entry still fails the read.
//
// The mechanism rides on the value tree and the record specs, with no second parser:
//   - Document::parse runs json::parse (same rules, errors and depth limit) and then notes, for
//     every object of the tree, its members in text order, repeated keys included, with where
//     each value's text lies;
//   - read_document(doc, spec, d) reads the root record with the members in that order;
//   - document_order(spec) and document_map_of(r) are readers for nested fields: inside a
//     read_document they walk the text order too, elsewhere they are spec.reader() and map_of(r),
//     so one record declaration serves both kinds of file.
//
//   auto doc = json::Document::parse(text);                       // "... at line L column C"
//   if (!doc) return ...;
//   auto setlist = json::read_document(*doc, setlist_spec(), json::Dialect::file);
//
// A value given under an earlier copy of a repeated key is not in the tree; when it has to be
// read, its text is parsed on its own. Reading is [any]; the reading context is per thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/json/read.h"
#include "platform/json/record.h"
#include "platform/json/value.h"
#include "platform/result.h"

namespace tavrilen::json {

/** One member of an object as the text gives it: its key and the byte range of its value.  */
struct MemberRef {
    std::string key;
    std::size_t begin = 0;
    std::size_t end = 0;
};

/** A parsed text that remembers its objects' members in text order.  */
class Document {
public:
    /** Parses `text` by json::parse's rules and errors.  [any] */
    [[nodiscard]] static Result<Document> parse(std::string text);

    [[nodiscard]] const Value& root() const { return *root_; }

    /** The members of `object` in text order, repeated keys included; nullptr when `object` is
        not an object of this document.  [any] */
    [[nodiscard]] const std::vector<MemberRef>* members(const Value& object) const;

    /** The text of a member's value.  [any] */
    [[nodiscard]] std::string_view text_of(const MemberRef& m) const;

private:
    Document() = default;

    std::string text_;
    std::unique_ptr<Value> root_;  // on the heap: node addresses survive moves of the Document
    std::unordered_map<const Value*, std::vector<MemberRef>> members_;
};

namespace detail {

/** Reads the members of `object` in the text order the active read_document knows, or returns
    false in `handled` when no active document knows this object.  */
Result<void> read_members_in_text_order(const Value& object, std::span<const FieldSlot> fields, Dialect d,
                                        void* target, bool& handled);

/** Calls `visit(key, value)` for every member of `object` in text order (a repeated key's
    earlier values included), or returns false in `handled` as above.  */
Result<void> visit_members_in_text_order(const Value& object,
                                         const std::function<Result<void>(const std::string&, const Value&)>& visit,
                                         bool& handled);

/** Makes `doc` the active document of this thread while alive.  */
class ActiveDocument {
public:
    explicit ActiveDocument(const Document& doc);
    ~ActiveDocument();
    ActiveDocument(const ActiveDocument&) = delete;
    ActiveDocument& operator=(const ActiveDocument&) = delete;
};

template <class S>
Result<S> read_record_in_text_order(const RecordSpec<S>& spec, const Value& v, Dialect d)
{
    if (v.is_object()) {
        S out{};
        bool handled = false;
        auto r = read_members_in_text_order(v, spec.fields(), d, &out, handled);
        if (handled) {
            if (!r) return std::move(r).error();
            return out;
        }
    }
    return spec.read(v, d);
}

}  // namespace detail

/** A reader of the record `spec`: in text order inside read_document, else spec.read. The RecordSpec
    must outlive the reader.  [any] */
template <class S>
[[nodiscard]] auto document_order(const RecordSpec<S>& spec)
{
    return [&spec](const Value& v, Dialect d) { return detail::read_record_in_text_order(spec, v, d); };
}

/** A reader of maps like map_of(element); inside read_document every member is read in text
    order and a repeated key keeps its later value.  [any] */
template <class R>
[[nodiscard]] auto document_map_of(R element)
{
    return [element](const Value& v, Dialect d) -> Result<std::map<std::string, read_t<R>>> {
        if (v.is_object()) {
            std::map<std::string, read_t<R>> out;
            bool handled = false;
            auto r = detail::visit_members_in_text_order(
                v,
                [&](const std::string& key, const Value& member) -> Result<void> {
                    auto e = call_reader(element, member, d);
                    if (!e) return std::move(e).error();
                    out.insert_or_assign(key, std::move(e).value());
                    return ok();
                },
                handled);
            if (handled) {
                if (!r) return std::move(r).error();
                return out;
            }
        }
        return map_of(element)(v, d);
    };
}

/** Reads the root of `doc` as the record `spec`, every object of the document (nested records
    read through document_order and maps through document_map_of) in text order.  [any] */
template <class S>
[[nodiscard]] Result<S> read_document(const Document& doc, const RecordSpec<S>& spec, Dialect d)
{
    detail::ActiveDocument active(doc);
    return detail::read_record_in_text_order(spec, doc.root(), d);
}

}  // namespace tavrilen::json
