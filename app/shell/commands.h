// The command bodies the router starts, and the helpers they share. Each body receives the
// call (moved into a shared handle), decodes its arguments on the worker and hands blocking work
// to the pool with run_job, whose job answers the page.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/context.h"
#include "library/host/dispatch.h"
#include "platform/result.h"
#include "platform/shell/call.h"

namespace tavrilen::app {

using CallPtr = std::shared_ptr<platform::Call>;

/** The answer of a cloud command in a program built without the cloud store.  */
inline constexpr std::string_view kNoCloud = "a nuvem nao esta disponivel neste programa";

/** The runtime's text for blocking work that ended with an exception.  */
[[nodiscard]] std::string job_failed_text(std::string_view what);

/** Runs `job` on the blocking pool (at once when called there) and answers the call with its
    JSON text or error text; an exception becomes job_failed_text.  [any] */
void run_job(ShellContext& ctx, CallPtr call, std::function<Result<std::string>()> job);

/** A JSON string literal of `text`.  [any] */
[[nodiscard]] std::string json_text_of(std::string_view text);

// Host and waveform.  [worker]
void cmd_host_call(ShellContext& ctx, CallPtr call);
void cmd_waveform(ShellContext& ctx, CallPtr call);

// Dialogs and remote switches.  [worker]
void cmd_pick_folder(ShellContext& ctx, CallPtr call);
void cmd_pick_audio_file(ShellContext& ctx, CallPtr call);
void cmd_pick_loop_file(ShellContext& ctx, CallPtr call);
void cmd_remote_set(ShellContext& ctx, CallPtr call);
void cmd_remote_set_lyrics(ShellContext& ctx, CallPtr call);

// Chart fetch and updates.  [worker]
void cmd_fetch_chart(ShellContext& ctx, CallPtr call);
void cmd_update_check(ShellContext& ctx, CallPtr call);
void cmd_update_install(ShellContext& ctx, CallPtr call);

// Inline bodies.  [the delivering thread]
void cmd_log_dir(ShellContext& ctx, CallPtr call);
void cmd_remote_status(ShellContext& ctx, CallPtr call);
void cmd_cloud_cancel(ShellContext& ctx, CallPtr call);

/** The cloud commands: arguments read in order (the uploads then clear the cancel flag), then
    the cloud seam's body on the blocking pool when one is installed, else kNoCloud.  [worker] */
void cmd_cloud(ShellContext& ctx, CallPtr call);

}  // namespace tavrilen::app
