/*
 * Writes JSON text in one forward pass, never going back over what is already in the string.
 * levels_ holds one entry per open container, and its flags decide whether a comma, a line break
 * or nothing comes next. Array elements are separated in before_value() and object members in
 * key(), so a value after a key adds no separator. Each scalar, container or embedded tree calls
 * before_value() first.
 */
#include "platform/json/text_writer.h"

#include <cassert>
#include <charconv>

#include "platform/json/float_format.h"
#include "platform/json/print.h"

namespace tavrilen::json {

TextWriter::TextWriter(std::string& out, Layout layout) : out_(out), layout_(layout)
{
    levels_.reserve(16);
}

void TextWriter::newline(std::size_t depth)
{
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

// Before any value: the comma and line break of an array element, or nothing after a key.
void TextWriter::before_value()
{
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (level.is_object) {
        assert(level.expects_value && "a member's value needs its key first");
        level.expects_value = false;
        return;
    }
    if (level.has_entries) out_ += ',';
    level.has_entries = true;
    // The number of open containers is the element's depth: inside one array it is indented by two
    // spaces.
    if (layout_ == Layout::pretty) newline(levels_.size());
}

void TextWriter::key(std::string_view k)
{
    assert(!levels_.empty() && levels_.back().is_object && !levels_.back().expects_value);
    Level& level = levels_.back();
    if (level.has_entries) out_ += ',';
    level.has_entries = true;
    // Cleared by before_value(); until then a second key or the closing bracket trips an
    // assertion.
    level.expects_value = true;
    if (layout_ == Layout::pretty) newline(levels_.size());
    append_quoted(out_, k);
    out_ += layout_ == Layout::pretty ? ": " : ":";
}

void TextWriter::open(bool is_object)
{
    // Must run before the push, while the parent is still the innermost level; afterwards the
    // comma would be decided by the new container's own flags.
    before_value();
    out_ += is_object ? '{' : '[';
    levels_.push_back({is_object, false, false});
}

void TextWriter::close(bool is_object)
{
    assert(!levels_.empty() && levels_.back().is_object == is_object && !levels_.back().expects_value);
    const bool had_entries = levels_.back().has_entries;
    levels_.pop_back();
    // After the pop the depth is the parent's, which lines the bracket up with the line that
    // opened the container. An empty container skips this and stays `[]` or `{}`.
    if (had_entries && layout_ == Layout::pretty) newline(levels_.size());
    out_ += is_object ? '}' : ']';
}

void TextWriter::begin_object() { open(true); }
void TextWriter::end_object() { close(true); }
void TextWriter::begin_array() { open(false); }
void TextWriter::end_array() { close(false); }

void TextWriter::string(std::string_view s)
{
    before_value();
    append_quoted(out_, s);
}

void TextWriter::boolean(bool v)
{
    before_value();
    out_ += v ? "true" : "false";
}

void TextWriter::null()
{
    before_value();
    out_ += "null";
}

void TextWriter::u64(std::uint64_t v)
{
    before_value();
    char buf[24];
    const char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out_.append(buf, static_cast<std::size_t>(end - buf));
}

void TextWriter::i64(std::int64_t v)
{
    before_value();
    char buf[24];
    const char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out_.append(buf, static_cast<std::size_t>(end - buf));
}

void TextWriter::f64(double v)
{
    before_value();
    if (!append_f64(out_, v)) out_ += "null";
}

void TextWriter::f32(float v)
{
    before_value();
    // Formatted as a 32-bit number, not widened through f64(), which would print 0.8F as
    // 0.800000011920929.
    if (!append_f32(out_, v)) out_ += "null";
}

void TextWriter::value(const Value& tree)
{
    before_value();
    if (layout_ == Layout::pretty) {
        // Passes the current depth as the starting indentation of the tree's nested lines.
        append_pretty(out_, tree, static_cast<int>(levels_.size()));
    } else {
        append_compact(out_, tree);
    }
}

void TextWriter::raw(std::string_view json_text)
{
    before_value();
    // Copied without new layout, so compact text stays on one line even in pretty mode.
    out_.append(json_text);
}

}  // namespace tavrilen::json
