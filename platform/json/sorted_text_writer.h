// SortedTextWriter: the TextWriter interface, writing the compact text of the value tree that a
// TreeWriter would build, without building the tree.
//
// Where a tree is wanted only for its printed text (a digest over a record's JSON, for one), this
// writer gives the same bytes at a fraction of the cost: every object's keys in ascending byte
// order, f32 values widened exactly to 64 bits (0.8F -> 0.800000011920929), non-finite floats as
// null, a key written twice in one object keeping its last value.
//
//   std::string text;
//   json::SortedTextWriter w(text);
//   write_route(w, r);     // same text as json::to_compact_text of a TreeWriter's tree
//
// Each object is written in the caller's order and re-ordered in place when it ends, so the cost
// is one extra copy of the object's text per level of nesting. Misuse (a value where a key is
// due, unbalanced ends) is caught by assertions in debug builds.
//
// A writer is used by one thread at a time; every member is [any].
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/field_writers.h"
#include "platform/json/value.h"

namespace tavrilen::json {

class SortedTextWriter : public FieldWriters<SortedTextWriter> {
public:
    /** Appends to `out`, which must outlive the writer.  [any] */
    explicit SortedTextWriter(std::string& out);

    SortedTextWriter(const SortedTextWriter&) = delete;
    SortedTextWriter& operator=(const SortedTextWriter&) = delete;

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();

    /** Names the next member of the current object.  */
    void key(std::string_view k);

    void string(std::string_view s);
    void boolean(bool v);
    void null();
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    /** Shortest 64-bit form; null when not finite.  */
    void f64(double v);
    /** Widened exactly to 64 bits, then as f64.  */
    void f32(float v);
    /** A whole value tree, as it is (its keys already in byte order).  */
    void value(const Value& tree);
    /** A value already written as compact JSON text by a writer of this kind, copied as it is
        (text kept from an earlier write).  */
    void raw(std::string_view json_text);


    /** The buffer written to.  */
    [[nodiscard]] std::string& out() { return out_; }

    /** True when every container begun has ended.  */
    [[nodiscard]] bool is_complete() const { return levels_.empty(); }

private:
    // One member of an open object: its raw key (in keys_) and where `"key":value` lies in out_.
    struct Member {
        std::size_t key_begin;
        std::size_t key_size;
        std::size_t begin;
        std::size_t end;
    };
    struct Level {
        bool is_object;
        bool has_entries;
        std::size_t begin;          // objects: where the object's text starts in out_
        std::size_t first_member;   // objects: index of the first member in members_
        std::size_t keys_begin;     // objects: where its keys start in keys_
    };

    void before_value();
    void close_member();
    [[nodiscard]] std::string_view key_of(const Member& m) const { return {keys_.data() + m.key_begin, m.key_size}; }

    std::string& out_;
    std::vector<Level> levels_;
    std::vector<Member> members_;
    std::string keys_;
    std::string scratch_;
    std::vector<std::size_t> order_;
};

}  // namespace tavrilen::json
