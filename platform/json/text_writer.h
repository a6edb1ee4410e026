// TextWriter: writes JSON text straight into a std::string, with no intermediate tree.
//
// Keys come out in the order the caller writes them (a record's declaration order); the writer
// places the commas (and, in pretty mode, the line breaks and indentation). Compact mode writes no
// spaces or line breaks; pretty mode is the layout of the library files: two spaces per level,
// `"key": value`, one member or element per line, "[]" and "{}" for empty containers, no line
// break after the last bracket.
//
//   std::string out;
//   json::TextWriter w(out);                  // or TextWriter(out, Layout::pretty)
//   w.begin_object();
//   w.str_field("name", "Main");              // {"name":"Main","gain_db":0.8,"routes":[]}
//   w.f32_field("gain_db", 0.8F);
//   w.key("routes"); w.begin_array(); w.end_array();
//   w.end_object();
//
// Numbers: integers in decimal; f64 in its shortest form with ".0" for whole values; f32 in its
// shortest 32-bit form (0.8, not 0.800000011920929); a non-finite float as null. value() embeds a
// whole tree as it is (its keys in byte order). Misuse (a value where a key is due, unbalanced
// ends) is caught by assertions in debug builds.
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

enum class Layout : std::uint8_t { compact, pretty };

class TextWriter : public FieldWriters<TextWriter> {
public:
    /** Appends to `out`, which must outlive the writer.  [any] */
    explicit TextWriter(std::string& out, Layout layout = Layout::compact);

    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();

    /** Writes the key of the next member of the current object.  */
    void key(std::string_view k);

    void string(std::string_view s);
    void boolean(bool v);
    void null();
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    /** Shortest 64-bit form; null when not finite.  */
    void f64(double v);
    /** Shortest 32-bit form; null when not finite.  */
    void f32(float v);
    /** A whole value tree, as it is (pretty when the writer is pretty).  */
    void value(const Value& tree);
    /** A value already written as compact JSON text by a writer of this kind, copied as it is
        (text kept from an earlier write).  */
    void raw(std::string_view json_text);


    /** The buffer written to.  */
    [[nodiscard]] std::string& out() { return out_; }

    /** True when every container begun has ended.  */
    [[nodiscard]] bool is_complete() const { return levels_.empty(); }

private:
    struct Level {
        bool is_object;
        bool has_entries;
        bool expects_value;  // objects: a key was written, its value is due
    };

    void before_value();
    void open(bool is_object);
    void close(bool is_object);
    void newline(std::size_t depth);

    std::string& out_;
    Layout layout_;
    std::vector<Level> levels_;
};

}  // namespace tavrilen::json
