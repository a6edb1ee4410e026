/*
 * Builds JSON text from a value tree by appending to a string the caller owns. Compact and pretty
 * output share one walk, append_tree, which keeps the open containers on its own stack and passes
 * leaves to append_scalar. Keys and string values both go through append_quoted, so one escape
 * table governs them. The append functions keep what the string already holds, so text can be
 * built up over several calls.
 */
#include "platform/json/print.h"

#include <charconv>
#include <vector>

#include "platform/json/float_format.h"

namespace tavrilen::json {
namespace {

// Non-zero for the bytes that cannot be copied as they are: the short escape letter, or 'u'.
constexpr auto kEscape = [] {
    struct Table {
        char v[256] = {};
    } t;
    for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
    t.v[static_cast<unsigned char>('\b')] = 'b';
    t.v[static_cast<unsigned char>('\t')] = 't';
    t.v[static_cast<unsigned char>('\n')] = 'n';
    t.v[static_cast<unsigned char>('\f')] = 'f';
    t.v[static_cast<unsigned char>('\r')] = 'r';
    t.v[static_cast<unsigned char>('"')] = '"';
    t.v[static_cast<unsigned char>('\\')] = '\\';
    return t;
}();

// Expects a leaf: an object or array passed here would land in the default case and print as null.
void append_scalar(std::string& out, const Value& v)
{
    switch (v.type()) {
    case Value::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return;
    case Value::value_t::number_unsigned: {
        // The longest value, 18446744073709551615, has 20 digits, so to_chars cannot run out of
        // room and its error code needs no check.
        char buf[24];
        const char* end = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>()).ptr;
        out.append(buf, static_cast<std::size_t>(end - buf));
        return;
    }
    case Value::value_t::number_integer: {
        char buf[24];
        const char* end = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>()).ptr;
        out.append(buf, static_cast<std::size_t>(end - buf));
        return;
    }
    case Value::value_t::number_float:
        if (!append_f64(out, v.get<double>())) out += "null";
        return;
    case Value::value_t::string:
        append_quoted(out, v.get_ref<const std::string&>());
        return;
    default:  // null, and the binary and discarded kinds that JSON text cannot hold
        out += "null";
        return;
    }
}

void newline(std::string& out, int level)
{
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// One open container of the walk: the position of the next member or element.
struct Frame {
    // Both members point into the caller's tree, which must stay unchanged during the walk.
    const Value* container;
    Value::const_iterator next;
};

void append_tree(std::string& out, const Value& root, bool pretty, int base_level)
{
    if (!root.is_structured()) {
        append_scalar(out, root);
        return;
    }
    std::vector<Frame> stack;
    auto open = [&](const Value& c) {
        // Empty containers are written whole and never pushed, so a frame that closes has printed
        // at least one child.
        if (c.empty()) {
            out += c.is_object() ? "{}" : "[]";
            return;
        }
        out += c.is_object() ? '{' : '[';
        stack.push_back({&c, c.cbegin()});
    };
    open(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        // The stack size counts the current container: with base level 0, the root's members sit
        // at level 1 and its closing bracket at level 0.
        const int level = base_level + static_cast<int>(stack.size());
        if (top.next == top.container->cend()) {
            // Read before the pop, which leaves `top` dangling.
            const bool is_object = top.container->is_object();
            stack.pop_back();
            if (pretty) newline(out, level - 1);
            out += is_object ? '}' : ']';
            continue;
        }
        if (top.next != top.container->cbegin()) out += ',';
        if (pretty) newline(out, level);
        if (top.container->is_object()) {
            append_quoted(out, top.next.key());
            out += pretty ? ": " : ":";
        }
        const Value& child = *top.next;
        ++top.next;  // before `open`, which may reallocate the stack
        if (child.is_structured()) {
            open(child);
        } else {
            append_scalar(out, child);
        }
    }
}

}  // namespace

void append_escaped(std::string& out, std::string_view text)
{
    const char* run = text.data();
    const char* const end = run + text.size();
    // Copies unescaped stretches in one go. For a"b, the quote flushes a, the escape follows, and
    // b goes out after the loop.
    for (const char* p = run; p != end; ++p) {
        // Where char is signed, a byte from 0x80 up would index before the table without the cast.
        const char e = kEscape.v[static_cast<unsigned char>(*p)];
        if (e == 0) continue;
        out.append(run, static_cast<std::size_t>(p - run));
        if (e == 'u') {
            static constexpr char kHex[] = "0123456789abcdef";
            const auto c = static_cast<unsigned char>(*p);
            const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(esc, 6);
        } else {
            const char esc[2] = {'\\', e};
            out.append(esc, 2);
        }
        run = p + 1;
    }
    out.append(run, static_cast<std::size_t>(end - run));
}

void append_quoted(std::string& out, std::string_view text)
{
    out += '"';
    append_escaped(out, text);
    out += '"';
}

void append_compact(std::string& out, const Value& v) { append_tree(out, v, false, 0); }

std::string to_compact_text(const Value& v)
{
    std::string out;
    append_compact(out, v);
    return out;
}

void append_pretty(std::string& out, const Value& v, int level) { append_tree(out, v, true, level); }

std::string to_pretty_text(const Value& v)
{
    std::string out;
    append_pretty(out, v, 0);
    return out;
}

}  // namespace tavrilen::json
