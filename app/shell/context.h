// What the command bodies share: the application state that start-up registers (the engine host
// and, once the setup step ran, the phone remote), the task runtime, the dialogs, the event sink
// of the page, the waveform peaks and the cloud cancel flag.
//
// One ShellContext lives for the whole run (leaked on purpose: the process ends without static
// destructors); tests build their own.  [any]
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/chart_fetch.h"
#include "app/shell/remote_port.h"
#include "app/shell/runtime.h"
#include "app/shell/update_commands.h"
#include "app/codec/waveform_answer.h"
#include "library/host/host.h"
#include "platform/json/value.h"
#include "platform/result.h"
#include "platform/shell/dialogs.h"
#include "platform/shell/events.h"

namespace tavrilen::app {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

/** The cloud store's command bodies, installed at start-up: a command name and its argument
    object (checked by the shell) to the answer's JSON text or one user text. Runs on the
    blocking pool.  */
using CloudCommands = std::function<Result<std::string>(std::string_view name, const json::Value& args)>;

/** Delivers events to the page and to in-process listeners ("deep-link://new-url").  */
class AppEvents final : public platform::EventSink {
public:
    using Listener = std::function<void(std::string_view payload_json)>;
    /** Where page events go (the window or the bridge's streams); may be set once, later.  [any] */
    void set_page(std::shared_ptr<platform::EventSink> page);
    /** Adds an in-process listener of one event.  [any] */
    void listen(std::string name, Listener listener);
    void emit(std::string_view name, std::string_view payload_json) override;

private:
    std::mutex mutex_;
    std::shared_ptr<platform::EventSink> page_;
    std::vector<std::pair<std::string, Listener>> listeners_;
};

struct ShellContext {
    std::shared_ptr<library::Host> host;
    TaskRuntime* runtime = nullptr;
    std::shared_ptr<platform::DialogProvider> dialogs;
    std::shared_ptr<AppEvents> events = std::make_shared<AppEvents>();
    PeaksFn waveform_peaks = analysis_waveform_peaks();
    std::filesystem::path logs_dir;
    /** Set by cloud_cancel, cleared when an upload starts, read by the uploads.  */
    std::atomic<bool> cloud_cancel{false};
    /** Seams filled at start-up, before the setup step: the cloud bodies (none: the cloud
        commands answer kNoCloud) and the sign-in of deep links.  */
    CloudCommands cloud;
    std::function<void(std::string_view payload_json)> on_deep_link;
    /** The updater's settings, and what follows an install (unset: start the installed
        program in place of this one).  */
    platform::UpdaterConfig update = default_update_config();
    /** The chord site and the chart window's wait.  */
    ChartFetchSettings chart;
    std::function<void()> restart_after_update;

    /** Starts the phone remote in the setup step; none: no remote in this run.  */
    RemoteStarter remote_starter;

    /** The remote's commands, once the setup step started it.  [any] */
    [[nodiscard]] std::shared_ptr<const RemoteCommands> remote() const;
    /** Registers the remote's commands (once).  [main] */
    void set_remote(RemoteCommands remote);

private:
    mutable std::mutex remote_mutex_;
    std::shared_ptr<const RemoteCommands> remote_;
};

}  // namespace tavrilen::app
