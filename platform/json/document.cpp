#include "platform/json/document.h"

#include <cstdint>
#include <utility>

#include "platform/json/parse.h"

namespace tavrilen::json {
namespace {

// Walks a text that json::parse accepted, beside the tree it produced, and notes every object's
// members in text order. Because the text is known to be valid, the walk only has to find where
// tokens end. An earlier copy of a repeated key has no node in the tree: it is walked with no
// node, and an object written again later re-notes its node, so every node ends up with the
// members of the text that produced it.
class MemberScanner {
public:
    MemberScanner(std::string_view text, std::unordered_map<const Value*, std::vector<MemberRef>>& out)
        : t_(text), out_(out)
    {
    }

    void value(const Value* node)
    {
        skip_ws();
        switch (t_[p_]) {
        case '{':
            object(node);
            return;
        case '[':
            array(node);
            return;
        case '"':
            skip_string();
            return;
        default:
            while (p_ < t_.size() && !is_delimiter(t_[p_])) ++p_;
            return;
        }
    }

private:
    static bool is_delimiter(char c)
    {
        return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    void skip_ws()
    {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
    }

    // p_ at the opening quote; leaves p_ after the closing one. Returns whether an escape occurred.
    bool skip_string()
    {
        bool escaped = false;
        for (++p_; t_[p_] != '"'; ++p_) {
            if (t_[p_] == '\\') {
                escaped = true;
                ++p_;
            }
        }
        ++p_;
        return escaped;
    }

    std::string key()
    {
        const std::size_t begin = p_;
        const bool escaped = skip_string();
        const std::string_view quoted = t_.substr(begin, p_ - begin);
        if (!escaped) return std::string(quoted.substr(1, quoted.size() - 2));
        auto decoded = parse(quoted);  // a valid JSON string on its own
        return decoded ? decoded->get<std::string>() : std::string();
    }

    void object(const Value* node)
    {
        const Value* obj = node != nullptr && node->is_object() ? node : nullptr;
        std::vector<MemberRef> members;
        ++p_;  // '{'
        skip_ws();
        if (t_[p_] == '}') {
            ++p_;
        } else {
            for (;;) {
                skip_ws();
                std::string k = key();
                skip_ws();
                ++p_;  // ':'
                skip_ws();
                const std::size_t begin = p_;
                const Value* child = nullptr;
                if (obj != nullptr) {
                    const auto& m = obj->get_ref<const Value::object_t&>();
                    if (auto it = m.find(k); it != m.end()) child = &it->second;
                }
                value(child);
                members.push_back({std::move(k), begin, p_});
                skip_ws();
                if (t_[p_++] == '}') break;  // else ','
            }
        }
        if (obj != nullptr) out_[obj] = std::move(members);
    }

    void array(const Value* node)
    {
        const Value* arr = node != nullptr && node->is_array() ? node : nullptr;
        std::size_t index = 0;
        ++p_;  // '['
        skip_ws();
        if (t_[p_] == ']') {
            ++p_;
            return;
        }
        for (;;) {
            const Value* child = arr != nullptr && index < arr->size() ? &(*arr)[index] : nullptr;
            value(child);
            ++index;
            skip_ws();
            if (t_[p_++] == ']') return;  // else ','
        }
    }

    std::string_view t_;
    std::size_t p_ = 0;
    std::unordered_map<const Value*, std::vector<MemberRef>>& out_;
};

thread_local std::vector<const Document*> t_active;

// The active document that knows `object`, and its member list.
std::pair<const Document*, const std::vector<MemberRef>*> find_members(const Value& object)
{
    for (auto it = t_active.rbegin(); it != t_active.rend(); ++it) {
        if (const auto* m = (*it)->members(object)) return {*it, m};
    }
    return {nullptr, nullptr};
}

// Whether members[i]'s key comes again later in the list.
std::vector<bool> repeated_later(const std::vector<MemberRef>& members)
{
    std::vector<bool> out(members.size(), false);
    std::unordered_map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < members.size(); ++i) last[members[i].key] = i;
    for (std::size_t i = 0; i < members.size(); ++i) out[i] = last[members[i].key] != i;
    return out;
}

// Reads the value of a member: the tree's node for the last copy of a key, the member's own
// text for an earlier copy (parsed on its own, and active while it is read).
Result<void> with_member_value(const Document& doc, const Value& object, const MemberRef& m, bool earlier_copy,
                               const std::function<Result<void>(const Value&)>& use)
{
    if (!earlier_copy) return use(object.get_ref<const Value::object_t&>().at(m.key));
    auto own = Document::parse(std::string(doc.text_of(m)));
    if (!own) return std::move(own).error();
    detail::ActiveDocument active(*own);
    return use(own->root());
}

}  // namespace

Result<Document> Document::parse(std::string text)
{
    auto tree = json::parse(text);
    if (!tree) return std::move(tree).error();
    Document doc;
    doc.text_ = std::move(text);
    doc.root_ = std::make_unique<Value>(std::move(tree).value());
    MemberScanner(doc.text_, doc.members_).value(doc.root_.get());
    return doc;
}

const std::vector<MemberRef>* Document::members(const Value& object) const
{
    auto it = members_.find(&object);
    return it == members_.end() ? nullptr : &it->second;
}

std::string_view Document::text_of(const MemberRef& m) const
{
    return std::string_view(text_).substr(m.begin, m.end - m.begin);
}

namespace detail {

ActiveDocument::ActiveDocument(const Document& doc) { t_active.push_back(&doc); }
ActiveDocument::~ActiveDocument() { t_active.pop_back(); }

// The member walk of record.cpp, in text order, with repeated record keys refused.
Result<void> read_members_in_text_order(const Value& object, std::span<const FieldSlot> fields, Dialect d,
                                        void* target, bool& handled)
{
    const auto [doc, members] = find_members(object);
    handled = members != nullptr;
    if (!handled) return ok();
    const std::vector<bool> earlier_copy = repeated_later(*members);
    std::uint64_t seen = 0;
    for (std::size_t m = 0; m < members->size(); ++m) {
        const MemberRef& member = (*members)[m];
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != member.key) continue;
            if (seen & (std::uint64_t{1} << i)) return duplicate_field(member.key);
            seen |= std::uint64_t{1} << i;
            auto r = with_member_value(*doc, object, member, earlier_copy[m],
                                       [&](const Value& v) { return fields[i].apply(&v, d, target); });
            if (!r) return r;
            break;
        }
    }
    return settle_absent_fields(fields, seen, d, target);
}

Result<void> visit_members_in_text_order(const Value& object,
                                         const std::function<Result<void>(const std::string&, const Value&)>& visit,
                                         bool& handled)
{
    const auto [doc, members] = find_members(object);
    handled = members != nullptr;
    if (!handled) return ok();
    const std::vector<bool> earlier_copy = repeated_later(*members);
    for (std::size_t m = 0; m < members->size(); ++m) {
        const MemberRef& member = (*members)[m];
        auto r = with_member_value(*doc, object, member, earlier_copy[m],
                                   [&](const Value& v) { return visit(member.key, v); });
        if (!r) return r;
    }
    return ok();
}

}  // namespace detail
}  // namespace tavrilen::json
