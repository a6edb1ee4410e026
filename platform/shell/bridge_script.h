// The page's side of the command bridge: one script, in two transports, that defines
//
//   window.__TAVRILEN__.invoke(name, args?) -> Promise   resolves with the command's value (null
//                                                        included), rejects with its error text
//   window.__TAVRILEN__.listen(event, handler) -> Promise<unlisten function>
//                                                        handler({event, payload})
//   window.__TAVRILEN__.unlisten(event, id)
//
// The page tests for window.__TAVRILEN__ to know it runs inside the shell.
//
//   window transport  a script message handler "tavrilen" with replies; the script is injected
//                     into the top frame only and carries a per-run token that the handler checks
//                     (a frame that never got the script cannot call). Events arrive through
//                     window.__TAVRILEN_EMIT__(event, payload) evaluated in the page.
//   HTTP transport    POST /invoke {"name", "args"} (200 JSON value, else the error text) and
//                     one EventSource on /events, opened on the first listen.  [any]
#pragma once

#include <string>
#include <string_view>

namespace tavrilen::platform {

/** The name of the window's script message handler.  */
inline constexpr std::string_view kBridgeHandlerName = "tavrilen";

/** The window transport's script, holding `token`.  [any] */
[[nodiscard]] std::string window_bridge_script(std::string_view token);

/** The HTTP transport's script.  [any] */
[[nodiscard]] std::string http_bridge_script();

/** `html` with `<script>{script}</script>` first inside its head (or first of all when it has
    no head element).  [any] */
[[nodiscard]] std::string inject_head_script(std::string_view html, std::string_view script);

/** The script call that delivers one event to the page.  [any] */
[[nodiscard]] std::string emit_event_script(std::string_view name, std::string_view payload_json);

}  // namespace tavrilen::platform
