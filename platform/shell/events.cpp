/*
 * Checks event names and builds the JSON payload of the window's file-drag events.
 */
#include "platform/shell/events.h"

#include <cctype>

#include "platform/json/print.h"
#include "platform/json/value.h"

namespace tavrilen::platform {

bool is_valid_event_name(std::string_view name)
{
    if (name.empty()) return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) == 0 && c != '-' && c != '/' && c != ':' && c != '_') return false;
    }
    return true;
}

std::string drag_drop_payload(DragKind kind, std::span<const std::string> paths)
{
    // Indexed by the enum value, so the order must match DragKind.
    static constexpr std::string_view kNames[] = {"enter", "over", "drop", "leave"};
    json::Value v = json::Value::object();
    v["type"] = std::string(kNames[static_cast<int>(kind)]);
    // Paths given with "over" or "leave" are ignored; "enter" and "drop" without paths still carry
    // an empty array.
    if (kind == DragKind::enter || kind == DragKind::drop) {
        json::Value list = json::Value::array();
        for (const auto& p : paths) list.push_back(p);
        v["paths"] = std::move(list);
    }
    return json::to_compact_text(v);
}

}  // namespace tavrilen::platform
