// TreeWriter: the TextWriter interface, building a value tree instead of text.
//
// A record writer written once as a template serves all three outputs:
//
//   template <class W> void write_route(W& w, const Route& r)
//   {
//       w.begin_object();
//       w.str_field("source", route_source_name(r.source));
//       w.f32_field("gain_db", r.gain_db);
//       w.end_object();
//   }
//   std::string reply;  json::TextWriter cw(reply);                       write_route(cw, r);
//   std::string file;   json::TextWriter pw(file, json::Layout::pretty);  write_route(pw, r);
//   json::Value tree;   json::TreeWriter tw(tree);                         write_route(tw, r);
//
// In the tree, f32 values are widened exactly to 64 bits (0.8F becomes 0.800000011920929),
// non-finite floats become null, non-negative i64 values are held as unsigned (as the parser holds
// them), and a key written twice in one object keeps its last value. The tree's objects keep
// their keys in byte order whatever the writing order (value.h). Misuse (a value where a key is
// due, unbalanced ends) is caught by assertions in debug builds.
//
// A writer is used by one thread at a time; every member is [any].
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/field_writers.h"
#include "platform/json/value.h"

namespace tavrilen::json {

class TreeWriter : public FieldWriters<TreeWriter> {
public:
    /** Writes the top-level value into `out` (replacing what it held); `out` must outlive the
        writer.  [any] */
    explicit TreeWriter(Value& out);

    TreeWriter(const TreeWriter&) = delete;
    TreeWriter& operator=(const TreeWriter&) = delete;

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
    /** Null when not finite.  */
    void f64(double v);
    /** Widened exactly to 64 bits; null when not finite.  */
    void f32(float v);
    /** A copy of a whole value tree.  */
    void value(const Value& tree);


    /** The tree written to.  */
    [[nodiscard]] Value& out() { return out_; }

    /** True when every container begun has ended.  */
    [[nodiscard]] bool is_complete() const { return open_.empty(); }

private:
    // Places `v` where the next value goes and returns where it now lives.
    Value& place(Value v);

    Value& out_;
    std::vector<Value*> open_;  // the containers being written, innermost last
    std::string key_;           // the key of the next member of the innermost object
    bool has_key_ = false;
};

}  // namespace tavrilen::json
