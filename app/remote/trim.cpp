/*
 * Empties, nulls or erases fixed parts of a snapshot reply in place; object_at guards each nested
 * step, so a missing or wrongly typed parent skips only the edits below it.
 */
#include "app/remote/trim.h"

namespace tavrilen::app {

namespace {

/** The object under `key` of `parent`, or null when absent or not an object.  */
json::Value* object_at(json::Value& parent, const char* key)
{
    if (!parent.is_object()) return nullptr;
    const auto it = parent.find(key);
    if (it == parent.end() || !it->is_object()) return nullptr;
    // Points into `parent` itself, so edits through it change the reply; it must not be kept past
    // the removal of that key.
    return &*it;
}

}  // namespace

void trim_snapshot_reply(json::Value& reply)
{
    if (!reply.is_object()) return;
    const auto type = reply.find("type");
    if (type == reply.end() || !type->is_string()) return;
    const auto& kind = type->get_ref<const std::string&>();
    if (kind != "snapshot" && kind != "snapshot_hot") return;
    json::Value* data = object_at(reply, "data");
    if (data == nullptr) return;

    if (json::Value* library = object_at(*data, "library")) {
        (*library)["songs"] = json::Value::array();
        (*library)["empty_folders"] = json::Value::array();
    }
    (*data)["meters"] = json::Value::array();
    // The assignment also creates `engine` when config lacks it, so the trimmed shape does not
    // depend on what the host sent.
    if (json::Value* config = object_at(*data, "config")) (*config)["engine"] = nullptr;
    if (json::Value* engine = object_at(*data, "engine")) (*engine)["streams"] = json::Value::array();
    if (json::Value* arrangement = object_at(*data, "arrangement")) {
        arrangement->erase("lyrics");
        if (json::Value* map = object_at(*arrangement, "map")) {
            (*map)["cues"] = json::Value{{"pt", json::Value::array()}, {"en", json::Value::array()}};
        }
    }
}

}  // namespace tavrilen::app
