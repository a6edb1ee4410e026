// Small windows that show an outside page in isolation (the chord-chart window): each has its
// own ephemeral web context with no app scheme, no command bridge and no script handler; popups
// and downloads are refused and no address is handed to other programs. One script, given by the
// caller, is injected into the top frame at document start; the caller's navigation hook sees
// every navigation first and may cancel it.
//
// Threads: windows are built and destroyed on the GTK main thread; open/close may be called
// from any thread (from another than the main one they wait for it). The hooks run on the main
// thread.  [any]
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrilen::platform {

struct IsolatedWindowSpec {
    std::string label;  // the window's role name
    std::string uri;
    std::string title;
    int width = 520;
    int height = 420;
    std::string top_frame_script;
    /** Before each navigation of the top frame and its frames; false cancels it.  [main] */
    std::function<bool(std::string_view uri)> may_navigate;
    /** Once, when the window is gone, for whatever reason.  [main] */
    std::function<void()> on_destroyed;
    bool ignore_tls_errors = false;  // only for a loopback test page
};

/** Builds and shows the window; answers its id. Fails when no GTK loop runs.  [any] */
[[nodiscard]] Result<std::uint64_t> open_isolated_window(IsolatedWindowSpec spec);

/** Destroys the window when it still exists; waits for the main thread.  [any] */
void close_isolated_window(std::uint64_t id);

/** How many isolated windows exist now.  [any] */
[[nodiscard]] std::size_t isolated_window_count();

}  // namespace tavrilen::platform
