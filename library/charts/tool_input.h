// Reading the JSON inputs of the chart tool's commands: one object with known fields, each field
// read by its reader and its errors prefixed with the field's name.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/json/parse.h"
#include "platform/json/read.h"
#include "platform/result.h"

namespace tavrilen::library::tool_input {

/** The text as a JSON object holding only `known` fields.  [any] */
inline Result<json::Value> object_of(std::string_view text, std::initializer_list<std::string_view> known)
{
    auto v = json::parse(text);
    if (!v) return std::move(v).error();
    if (!v->is_object()) return Error("era esperado um objeto JSON, veio " + json::describe(*v));
    for (const auto& [key, value] : v->items()) {
        bool ok = false;
        for (std::string_view k : known) ok = ok || key == k;
        if (!ok) return Error("campo desconhecido \"" + key + "\"");
    }
    return v;
}

/** The field's value, or null when it is left out and `required` is false.  [any] */
inline Result<const json::Value*> member(const json::Value& obj, const char* name, bool required = true)
{
    static const json::Value kNull;
    const auto it = obj.find(name);
    if (it != obj.end()) return &*it;
    if (required) return Error(std::string("falta o campo \"") + name + "\"");
    return &kNull;
}

/** The field read by `reader`; its error says which field.  [any] */
template <class T, class Reader>
Result<T> field(const json::Value& obj, const char* name, Reader reader, bool required = true)
{
    auto v = member(obj, name, required);
    if (!v) return std::move(v).error();
    Result<T> r = reader(**v);
    if (!r) return std::move(r).error().wrap(std::string("campo \"") + name + "\"");
    return r;
}

template <class T>
Result<T> field(const json::Value& obj, const char* name, Result<T> (*reader)(const json::Value&), bool required = true)
{
    return field<T, Result<T> (*)(const json::Value&)>(obj, name, reader, required);
}

}  // namespace tavrilen::library::tool_input
