// The version number of a stored document, where its newer-version rule looks for it: the
// "version" member of the object form, or the first element of the array form (the fields in
// order, version first).
#pragma once

#include "platform/json/value.h"

namespace tavrilen::library {

/** The document's version value when it is a non-negative integer; nullptr otherwise (left to
    the document's reader).  [any] */
inline const json::Value* document_version(const json::Value& root)
{
    const json::Value* v = nullptr;
    if (root.is_object()) {
        const auto& members = root.get_ref<const json::Value::object_t&>();
        if (auto it = members.find("version"); it != members.end()) v = &it->second;
    } else if (root.is_array() && !root.empty()) {
        v = &root.get_ref<const json::Value::array_t&>().front();
    }
    return v != nullptr && v->is_number_unsigned() ? v : nullptr;
}

}  // namespace tavrilen::library
