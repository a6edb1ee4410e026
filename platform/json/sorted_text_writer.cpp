/*
 * Writes compact JSON straight into the caller's string and sorts each object's members when that
 * object ends. While an object is open, its members stand in out_ without commas, and members_ and
 * keys_ record where each one lies and its unescaped key. Both are used as stacks alongside
 * levels_: a nested object adds its entries on top and removes them when it ends, so the parent's
 * entries are contiguous again. Each value passes through before_value(), which places array
 * commas.
 */
#include "platform/json/sorted_text_writer.h"

#include <algorithm>
#include <cassert>
#include <charconv>

#include "platform/json/float_format.h"
#include "platform/json/print.h"

namespace tavrilen::json {

SortedTextWriter::SortedTextWriter(std::string& out) : out_(out)
{
    levels_.reserve(16);
    members_.reserve(64);
}

// Inside an object the members are written as `"key":value` one after the other with no commas;
// end_object() puts them in key order and adds the commas.
void SortedTextWriter::before_value()
{
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (level.is_object) {
        assert(members_.size() > level.first_member && members_.back().end == 0 &&
               "a member's value needs its key first");
        return;
    }
    if (level.has_entries) out_ += ',';
    level.has_entries = true;
}

void SortedTextWriter::close_member()
{
    const Level& level = levels_.back();
    // An end of 0 marks the member still being written; a real end is never 0, since the quoted
    // key precedes it. It is set only at the next key or at the object's end, because sorting a
    // nested object changes the length of the value.
    if (members_.size() > level.first_member && members_.back().end == 0) members_.back().end = out_.size();
}

void SortedTextWriter::key(std::string_view k)
{
    assert(!levels_.empty() && levels_.back().is_object);
    close_member();
    // Offsets, not views, because out_ and keys_ may reallocate as they grow.
    members_.push_back({keys_.size(), k.size(), out_.size(), 0});
    keys_.append(k);
    append_quoted(out_, k);
    out_ += ':';
}

void SortedTextWriter::begin_object()
{
    before_value();
    // The start is taken after before_value(), so a comma owed to the parent array lies before it
    // and survives the rewrite in end_object().
    levels_.push_back({true, false, out_.size(), members_.size(), keys_.size()});
    out_ += '{';
}

void SortedTextWriter::end_object()
{
    assert(!levels_.empty() && levels_.back().is_object);
    close_member();
    const Level level = levels_.back();
    levels_.pop_back();
    const std::size_t n = members_.size() - level.first_member;
    // With no member or just one there is nothing to sort or separate, so the text stays where it
    // is and only needs its bracket.
    if (n > 1) {
        order_.resize(n);
        for (std::size_t i = 0; i < n; ++i) order_[i] = level.first_member + i;
        // Compares the raw keys, as unsigned bytes; the quoted text would sort differently once a
        // character is escaped.
        auto less = [this](std::size_t a, std::size_t b) { return key_of(members_[a]) < key_of(members_[b]); };
        if (n <= 32) {
            // Insertion sort: stable, and no allocation for the small objects records make.
            for (std::size_t i = 1; i < n; ++i) {
                const std::size_t m = order_[i];
                std::size_t j = i;
                // The strict comparison never moves a key past an equal one, so repeats stay in
                // the order written, which the loop below relies on.
                for (; j > 0 && less(m, order_[j - 1]); --j) order_[j] = order_[j - 1];
                order_[j] = m;
            }
        } else {
            std::stable_sort(order_.begin(), order_.end(), less);
        }
        scratch_.clear();
        scratch_ += '{';
        bool first = true;
        // For keys b, a, a the order is 1, 2, 0: member 1 is skipped because member 2 has the same
        // key, and members 2 and 0 are copied.
        for (std::size_t i = 0; i < n; ++i) {
            // Of a key written more than once, the last one written counts.
            if (i + 1 < n && key_of(members_[order_[i]]) == key_of(members_[order_[i + 1]])) continue;
            const Member& m = members_[order_[i]];
            if (!first) scratch_ += ',';
            first = false;
            scratch_.append(out_, m.begin, m.end - m.begin);
        }
        scratch_ += '}';
        // Cuts back to just before the opening bracket. `{"z":1"a":2` becomes `{"a":2,"z":1}`, and
        // the offsets of enclosing members, which lie earlier, stay valid.
        out_.resize(level.begin);
        out_ += scratch_;
    } else {
        out_ += '}';
    }
    members_.resize(level.first_member);
    keys_.resize(level.keys_begin);
}

void SortedTextWriter::begin_array()
{
    before_value();
    levels_.push_back({false, false, out_.size(), members_.size(), keys_.size()});
    out_ += '[';
}

void SortedTextWriter::end_array()
{
    assert(!levels_.empty() && !levels_.back().is_object);
    levels_.pop_back();
    out_ += ']';
}

void SortedTextWriter::string(std::string_view s)
{
    before_value();
    append_quoted(out_, s);
}

void SortedTextWriter::boolean(bool v)
{
    before_value();
    out_ += v ? "true" : "false";
}

void SortedTextWriter::null()
{
    before_value();
    out_ += "null";
}

void SortedTextWriter::u64(std::uint64_t v)
{
    before_value();
    char buf[24];
    const char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out_.append(buf, static_cast<std::size_t>(end - buf));
}

void SortedTextWriter::i64(std::int64_t v)
{
    before_value();
    char buf[24];
    const char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out_.append(buf, static_cast<std::size_t>(end - buf));
}

void SortedTextWriter::f64(double v)
{
    before_value();
    if (!append_f64(out_, v)) out_ += "null";
}

// f64() calls before_value(); calling it here as well would write a second comma in an array.
void SortedTextWriter::f32(float v) { f64(static_cast<double>(v)); }

void SortedTextWriter::value(const Value& tree)
{
    before_value();
    append_compact(out_, tree);
}

void SortedTextWriter::raw(std::string_view json_text)
{
    before_value();
    // Objects inside this text are not sorted again, so their keys must already be in order.
    out_.append(json_text);
}

}  // namespace tavrilen::json
