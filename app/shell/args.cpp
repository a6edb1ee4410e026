/*
 * Turns one command's JSON arguments into typed values or the error text for the page. The
 * required getters hand a json reader to read(), which looks the key up and words the two kinds of
 * failure; optional_text() does its own lookup because absence is no error there. An Args holds
 * only a view of the command name and a reference to the arguments, so both must outlive it.
 */
#include "app/shell/args.h"

#include "platform/json/read.h"

namespace tavrilen::app {

const json::Value* Args::find(std::string_view key) const
{
    if (!args_.is_object()) return nullptr;
    const auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

Error Args::missing(std::string_view key) const
{
    return Error{"command " + std::string(command_) + " missing required key " + std::string(key)};
}

Error Args::invalid(std::string_view key, const Error& decoder) const
{
    return Error{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                 "`: " + decoder.message()};
}

template <class Reader>
auto Args::read(std::string_view key, Reader reader) const -> decltype(reader(std::declval<const json::Value&>()))
{
    const json::Value* v = find(key);
    // Only an absent key counts as missing; a key holding null goes on to the reader, so
    // `{"email":null}` ends as an invalid type, not a missing key.
    if (v == nullptr) return missing(key);
    auto r = reader(*v);
    if (!r) return invalid(key, r.error());
    return r;
}

Result<bool> Args::boolean(std::string_view key) const { return read(key, [](const json::Value& v) { return json::read_bool(v); }); }

Result<std::string> Args::text(std::string_view key) const
{
    return read(key, [](const json::Value& v) { return json::read_string(v); });
}

Result<std::uint64_t> Args::u64(std::string_view key) const
{
    return read(key, [](const json::Value& v) { return json::read_u64(v); });
}

Result<std::vector<std::string>> Args::texts(std::string_view key) const
{
    return read(key, [](const json::Value& v) {
        return json::list_of([](const json::Value& e) { return json::read_string(e); })(v, json::Dialect::command);
    });
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const
{
    const json::Value* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<std::string>{};
    auto r = json::read_string(*v);
    if (!r) return invalid(key, r.error());
    return std::optional<std::string>{std::move(*r)};
}

}  // namespace tavrilen::app
