// The desktop window on Linux: GTK 3 and WebKitGTK 4.1.
//
// Aims
//   One window "Tavrilen" (1280 x 800, never smaller than 900 x 600) whose web view shows the
//   embedded front end from the app's own scheme, tavrilen-app://localhost/ (secure and
//   CORS-enabled, served from the asset table to the main view only), with website data that
//   persists between runs (localStorage). The page reaches the core through one script message
//   handler with replies (bridge_script.h); a call is accepted only while the main view shows
//   the app scheme (or, in development builds, the development server on port 1420) and only
//   with the token of the script injected into the top frame. The view refuses every navigation
//   off the app scheme; http, https, mailto and tel links the user follows go to the opener.
//   Popups are refused. Events reach the page by evaluating a script.
//   Files dragged onto the view ("text/uri-list") are the page's, never WebKit's: the view never
//   navigates to a dropped file. The page hears them as the event kDragDropEvent of events.h
//   (paths by g_filename_from_uri; other URIs left out).
//
// Threads
//   GTK and WebKit are touched on the main thread only. post_to_main queues work there in FIFO
//   order from any thread; answers to calls and events hop there. GtkDialogs shows dialogs from
//   the main thread while the asking thread waits.
//
// Lifecycle
//   gtk_display_available() (gtk_init_check) first; then create() builds the window, the setup
//   hook runs once when the loop starts, run() never returns: closing the window calls the
//   closed hook, which ends the process.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/shell/assets.h"
#include "platform/shell/call.h"
#include "platform/shell/dialogs.h"
#include "platform/shell/events.h"
#include "platform/shell/opener.h"

using WebKitWebView = struct _WebKitWebView;

namespace tavrilen::platform {

inline constexpr std::string_view kAppScheme = "tavrilen-app";

/** How a synthetic drag ends (tests).  */
enum class DragEnd { drop, leave };

/** The window and its page.  */
struct WindowSettings {
    std::string title = "Tavrilen";
    int width = 1280;
    int height = 800;
    int min_width = 900;
    int min_height = 600;
    std::string start_path = "/index.html";
    std::filesystem::path website_data_dir;  // persistent website data; empty: ephemeral
    bool development = false;                // also accept the page of http://localhost:1420
    std::string development_url;             // when set, load this instead of the app scheme
};

/** What the window hands to the program.  */
struct ShellHooks {
    std::function<void(Call)> on_call;  // the router: a call it drops unanswered is "not found"
    std::function<void()> on_setup;     // once, on the main thread, when the loop starts
    std::function<void()> on_closed;    // the window was closed (ends the process)
};

/** Initialises GTK; false when there is no display.  [main] */
[[nodiscard]] bool gtk_display_available();

/** Queues `fn` to run on the GTK main thread, in order.  [any] */
void post_to_main(std::function<void()> fn);

/** The app scheme URI of a page path ("/index.html").  [any] */
[[nodiscard]] std::string app_uri(std::string_view path);

/** True when a page at `uri` may call commands (see above).  [any] */
[[nodiscard]] bool page_may_call(std::string_view uri, bool development);

/** True when the view may navigate to `uri`.  [any] */
[[nodiscard]] bool view_may_navigate(std::string_view uri, bool development);

/** The main window.  */
class GtkShell final : public EventSink {
public:
    /** Builds the window (not shown until run()); the error is the shell's description.  [main] */
    static Result<std::unique_ptr<GtkShell>> create(WindowSettings settings, std::span<const AssetEntry> assets,
                                                    ShellHooks hooks, std::shared_ptr<Opener> opener);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    /** Shows the window and runs the loop; never returns.  [main] */
    [[noreturn]] void run();

    void emit(std::string_view name, std::string_view payload_json) override;

    /** Drags `uris` over the view and ends the drag as `end`, through the same handling as a
        real drag (tests).  [main] */
    void simulate_drag(const std::vector<std::string>& uris, DragEnd end);

    /** The main view (tests and the verification run).  [main] */
    [[nodiscard]] WebKitWebView* view() const;

    struct Impl;

private:
    explicit GtkShell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

/** The system's open dialogs, shown from the GTK main thread.  */
class GtkDialogs final : public DialogProvider {
public:
    std::optional<std::string> pick(const DialogRequest& request) override;
};

}  // namespace tavrilen::platform
