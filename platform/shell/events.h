// Events from the core to the page ("cloud-progress", "update-progress", "deep-link://new-url",
// the window's file-drop events): a name and a payload as JSON text, delivered in the order they
// are emitted. The window evaluates a script in its page; the windowless bridge sends a
// server-sent event to every open "/events" stream.  [any]
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tavrilen::platform {

/** Receives the events emitted to the page.  */
class EventSink {
public:
    virtual ~EventSink() = default;
    /** Delivers one event; `payload_json` is ready JSON text.  [any] */
    virtual void emit(std::string_view name, std::string_view payload_json) = 0;
};

/** Event names are letters, digits, "-", "/", ":" and "_", not empty.  [any] */
[[nodiscard]] bool is_valid_event_name(std::string_view name);

/** The event of files dragged over the window and dropped on it.  */
inline constexpr std::string_view kDragDropEvent = "tavrilen://drag-drop";

/** What a drag-and-drop event reports.  */
enum class DragKind { enter, over, drop, leave };

/** The payload of a kDragDropEvent: {"type":"enter","paths":[...]}, {"type":"over"},
    {"type":"drop","paths":[...]} or {"type":"leave"}; `paths` are local file names and are
    left out of "over" and "leave".  [any] */
[[nodiscard]] std::string drag_drop_payload(DragKind kind, std::span<const std::string> paths = {});

}  // namespace tavrilen::platform
