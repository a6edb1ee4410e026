/*
 * Builds the JavaScript that gives a page its invoke and listen functions, places it into HTML,
 * and writes the call that delivers an event. Each bridge script is one function expression
 * assembled from three pieces: an opening, the shared listener table, and a transport body that
 * also closes the function. The order matters because the bodies use names declared earlier.
 * Delivery walks a copy of the handlers, so one may unlisten meanwhile, and a handler that throws
 * is logged without stopping the rest.
 */
#include "platform/shell/bridge_script.h"

#include <cctype>

#include "platform/json/print.h"

namespace tavrilen::platform {

namespace {

// Shared by both transports: the listener table and the event delivery.
constexpr std::string_view kListeners = R"JS(
  const listeners = new Map();
  let nextId = 1;
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set.values())) {
      try { handler({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  const unlisten = (event, id) => {
    const set = listeners.get(event);
    if (set) set.delete(id);
  };
  const addListener = (event, handler) => {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return () => unlisten(event, id);
  };
)JS";

// Expects `token` from the opening piece. A reply is {ok: value} or {err: text}; testing for the
// property itself, not its truth, makes an empty error text reject too. An empty reply resolves to
// null.
constexpr std::string_view kWindowBody = R"JS(
  const post = (message) => window.webkit.messageHandlers.tavrilen.postMessage(message);
  const invoke = (name, args) =>
    post({ token, name: String(name), args: args === undefined ? {} : args }).then((r) => {
      if (r && Object.prototype.hasOwnProperty.call(r, 'err')) throw r.err;
      return r ? r.ok : null;
    });
  const listen = (event, handler) => Promise.resolve(addListener(String(event), handler));
  Object.defineProperty(window, '__TAVRILEN_EMIT__', { value: deliver });
  Object.defineProperty(window, '__TAVRILEN__', {
    value: Object.freeze({ invoke, listen, unlisten }),
  });
})();
)JS";

// The source gets one listener per event name, added when the name is first seen. unlisten removes
// the handler but keeps the name in the table, so listening again doesn't attach a second one and
// deliver events twice.
constexpr std::string_view kHttpBody = R"JS(
  let source = null;
  const invoke = async (name, args) => {
    const response = await fetch('/invoke', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ name: String(name), args: args === undefined ? {} : args }),
    });
    const text = await response.text();
    if (response.ok) return JSON.parse(text);
    throw text;
  };
  const listen = (event, handler) => {
    event = String(event);
    if (!source) source = new EventSource('/events');
    if (!listeners.has(event)) {
      source.addEventListener(event, (e) => deliver(event, JSON.parse(e.data)));
    }
    return Promise.resolve(addListener(event, handler));
  };
  Object.defineProperty(window, '__TAVRILEN__', {
    value: Object.freeze({ invoke, listen, unlisten }),
  });
})();
)JS";

// A JSON string serves as a JavaScript literal, with quotes and backslashes escaped.
std::string js_string(std::string_view text) { return json::to_compact_text(json::Value(std::string(text))); }

}  // namespace

std::string window_bridge_script(std::string_view token)
{
    std::string s = "(() => {\n  'use strict';\n  const token = " + js_string(token) + ";";
    s += kListeners;
    s += kWindowBody;
    return s;
}

std::string http_bridge_script()
{
    std::string s = "(() => {\n  'use strict';";
    s += kListeners;
    s += kHttpBody;
    return s;
}

std::string inject_head_script(std::string_view html, std::string_view script)
{
    const std::string tag = "<script>" + std::string(script) + "</script>";
    // Find "<head" followed by ">" or whitespace, in any case.
    std::string lower(html);
    // Lowering byte by byte keeps the length, so offsets found in the copy are valid in the
    // original.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = 0;
    while ((at = lower.find("<head", at)) != std::string::npos) {
        const std::size_t after = at + 5;
        // The character after the name tells "<head>" from "<header>". In "<p><HEAD>x" the match
        // is at 3, `after` and `close` are both 8, and the script goes in at 9.
        if (after < lower.size() && (lower[after] == '>' || std::isspace(static_cast<unsigned char>(lower[after])) != 0)) {
            const std::size_t close = lower.find('>', after);
            // An unfinished head tag offers no place inside, so the script goes in front of
            // everything.
            if (close == std::string::npos) break;
            std::string out(html.substr(0, close + 1));
            out += tag;
            out += html.substr(close + 1);
            return out;
        }
        at = after;
    }
    return tag + std::string(html);
}

std::string emit_event_script(std::string_view name, std::string_view payload_json)
{
    // The guard makes the call do nothing on a page without the bridge. The name is quoted here,
    // but the payload is pasted as it is and must already be valid JSON.
    return "window.__TAVRILEN_EMIT__ && window.__TAVRILEN_EMIT__(" + js_string(name) + ", " +
           std::string(payload_json) + ");";
}

}  // namespace tavrilen::platform
