/*
 * Builds a value tree from the same sequence of calls a text writer takes. Every value goes
 * through place(), which stores it as the root, under the pending key or at the end of the
 * innermost array. Beginning a container also pushes a pointer to its stored place on open_, and
 * ending it pops that pointer.
 */
#include "platform/json/tree_writer.h"

#include <cassert>
#include <utility>

namespace tavrilen::json {

TreeWriter::TreeWriter(Value& out) : out_(out) { open_.reserve(16); }

// The containers on the stack stay where they are while they are open: only the innermost one
// grows, and a parent never changes while one of its children is being written.
Value& TreeWriter::place(Value v)
{
    if (open_.empty()) {
        out_ = std::move(v);
        return out_;
    }
    Value& parent = *open_.back();
    if (parent.is_object()) {
        assert(has_key_ && "a member's value needs its key first");
        // Cleared before returning, so a container stored here starts with no key pending for its
        // own first member.
        has_key_ = false;
        auto& members = parent.get_ref<Value::object_t&>();
        auto it = members.insert_or_assign(std::move(key_), std::move(v)).first;
        // The move leaves key_ in an unspecified state, so it is reset.
        key_.clear();
        return it->second;
    }
    auto& elements = parent.get_ref<Value::array_t&>();
    elements.push_back(std::move(v));
    return elements.back();
}

void TreeWriter::key(std::string_view k)
{
    assert(!open_.empty() && open_.back()->is_object() && !has_key_);
    key_.assign(k);
    has_key_ = true;
}

// The pointer must be to the stored object that place() returns, as later members are written
// through it.
void TreeWriter::begin_object() { open_.push_back(&place(Value::object())); }
void TreeWriter::begin_array() { open_.push_back(&place(Value::array())); }

void TreeWriter::end_object()
{
    assert(!open_.empty() && open_.back()->is_object() && !has_key_);
    open_.pop_back();
}

void TreeWriter::end_array()
{
    assert(!open_.empty() && open_.back()->is_array());
    open_.pop_back();
}

void TreeWriter::string(std::string_view s) { place(Value(std::string(s))); }
void TreeWriter::boolean(bool v) { place(Value(v)); }
void TreeWriter::null() { place(Value(nullptr)); }
void TreeWriter::u64(std::uint64_t v) { place(Value(v)); }

void TreeWriter::i64(std::int64_t v)
{
    place(v >= 0 ? Value(static_cast<std::uint64_t>(v)) : Value(v));
}

void TreeWriter::f64(double v) { place(f64_value(v)); }
void TreeWriter::f32(float v) { place(f32_value(v)); }
// The by-value parameter of place() makes the copy, leaving the caller's tree unchanged.
void TreeWriter::value(const Value& tree) { place(tree); }

}  // namespace tavrilen::json
