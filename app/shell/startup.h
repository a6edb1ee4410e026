// Program start-up: the order in which `tavrilen` (and, without its window, `tavrilen-bridge`)
// brings the core up.
//
//   1  logging into the data folder's logs, prefix "app" (a failure is ignored silently)
//   2  "app iniciado" at info, target tavrilen_app_lib
//   3  config.json and setlists paths of the data folder
//   4  the engine host ("thread do host" stops the program)
//   5-9  the shell: plug-ins (updater settings, opener, deep links), the host as state, the
//        setup step, the router
//   10 the application context (window settings and asset table) on an 8 MiB thread, joined
//   11 the window ("erro ao executar o app: ..." stops the program)
//   12 the event loop, which never returns
//
// The setup step, once the loop runs and before the page's first call: subscribe the deep-link
// sign-in to "deep-link://new-url", start the phone remote through the installed starter and
// register its commands. Then the links given on the command line are emitted, and links opened
// later arrive from later starts of the program, which hand them over and end
// (platform/shell/deep_links.h).
//
// A stop writes its text to standard error and ends the process with 101. Closing the window
// flushes the log and ends the process with 0 through quick_exit, so no static destructor runs
// under the host, job and remote threads.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/shell/context.h"
#include "engine/logging.h"
#include "platform/result.h"

namespace tavrilen::app {

inline constexpr int kStopExitCode = 101;

/** How the core starts.  */
struct CoreOptions {
    bool start_engine = true;
    std::shared_ptr<platform::DialogProvider> dialogs;
    TaskRuntime* runtime = nullptr;  // null: the shared runtime
    RemoteStarter remote;            // null: no phone remote in this run
};

/** Steps 1 to 4 and the host registration; "thread do host" when the host cannot start.  [main] */
[[nodiscard]] Result<std::shared_ptr<ShellContext>> start_core(const CoreOptions& options);

/** The setup step.  [main] */
void setup_app(ShellContext& ctx);

/** Exactly the embedded file at `path` (with or without its leading "/"), none when there is no
    such file: what the phone remote serves.  [any] */
[[nodiscard]] std::optional<platform::AssetFile> embedded_file(std::string_view path);

/** The embedded front end with the page's fallbacks (a path that is no file gives the page).  [any] */
[[nodiscard]] std::optional<platform::AssetFile> asset_lookup(std::string_view path);

/** The program's log, open from step 1 until the process ends (empty when it could not be
    opened, and in tests).  [any] */
[[nodiscard]] std::optional<engine::LogGuard>& program_log();

/** Writes `text` to standard error and ends the process with 101.  [any] */
[[noreturn]] void stop_program(std::string_view text);

/** Writes out the log and ends the process with `code`, running no static destructor.  [any] */
[[noreturn]] void flush_log_and_exit(int code);

/** Fills the shell's seams (the cloud store) once the core has started.  */
using Installer = std::function<void(ShellContext&)>;

/** The whole windowed start-up; never returns.  [main] */
[[noreturn]] void run(int argc, char** argv, RemoteStarter remote, const Installer& install = {});

/** The shell's per-application data folder: the roaming folder (APPDATA, else XDG_CONFIG_HOME,
    else ~/.config) joined with "app.tavrilen.player"; not created. Portable mode does not move
    it.  [any] */
[[nodiscard]] Result<std::filesystem::path> app_data_folder();

/** The per-user folder of the web view's data: LOCALAPPDATA, else XDG_DATA_HOME, else
    ~/.local/share, then "app.tavrilen.player".  [any] */
[[nodiscard]] std::filesystem::path app_local_data_folder();

}  // namespace tavrilen::app
