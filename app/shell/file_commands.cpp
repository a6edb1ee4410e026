// The three open dialogs and the two phone-remote switches.
#include <exception>
#include <functional>
#include <string>
#include <optional>
#include <utility>

#include "app/shell/args.h"
#include "app/shell/commands.h"

namespace tavrilen::app {

namespace {

platform::DialogRequest folder_dialog()
{
    // A folder has no file types to filter, so the label and the extension list stay empty.
    return {platform::DialogKind::folder, "Escolha a pasta das musicas", "", {}};
}

platform::DialogRequest audio_dialog()
{
    return {platform::DialogKind::open_file, "Escolha a musica para separar", "Musica (MP3, WAV)", {"mp3", "wav"}};
}

platform::DialogRequest loop_dialog()
{
    return {platform::DialogKind::open_file, "Escolha o loop", "Audio (MP3, WAV)", {"mp3", "wav"}};
}

/** A dialog answers a path or null, never an error: a failure of the pool work is null too.  */
void pick(ShellContext& ctx, CallPtr call, platform::DialogRequest request)
{
    // The job takes its own reference to the provider, so replacing ctx.dialogs later cannot
    // destroy it while a dialog is open.
    auto dialogs = ctx.dialogs;
    auto work = [dialogs, call = std::move(call), request = std::move(request)] {
        std::optional<std::string> path;
        try {
            if (dialogs) path = dialogs->pick(request);
        } catch (const std::exception&) {
            path.reset();
        }
        // A choice, a cancel, a missing provider and a caught exception all meet here, so the page
        // gets its answer in each case.
        call->resolve_json(path ? json_text_of(*path) : "null");
    };
    // Work that is already on the pool runs in place and takes no second pool thread.
    if (TaskRuntime::on_blocking_pool()) return work();
    TaskRuntime& runtime = ctx.runtime != nullptr ? *ctx.runtime : shared_runtime();
    runtime.spawn_blocking(std::move(work));
}

// Both switches go through here. The table is fetched at call time and held by the job, so a later
// set_remote does not change it midway. A null table is reported from inside the job, which lets
// run_job send the error like any other.
void apply_remote(ShellContext& ctx, CallPtr call, std::function<std::string(const RemoteCommands&)> body)
{
    auto remote = ctx.remote();
    run_job(ctx, std::move(call), [remote, body = std::move(body)]() -> Result<std::string> {
        if (!remote) return Error{std::string(kRemoteNotStarted)};
        return body(*remote);
    });
}

}  // namespace

void cmd_pick_folder(ShellContext& ctx, CallPtr call) { pick(ctx, std::move(call), folder_dialog()); }
void cmd_pick_audio_file(ShellContext& ctx, CallPtr call) { pick(ctx, std::move(call), audio_dialog()); }
void cmd_pick_loop_file(ShellContext& ctx, CallPtr call) { pick(ctx, std::move(call), loop_dialog()); }

void cmd_remote_set(ShellContext& ctx, CallPtr call)
{
    const Args args("remote_set", call->args());
    auto on = args.boolean("on");
    // Arguments are checked while the call is still held here; apply_remote takes it over below.
    if (!on) return call->reject(on.error().message());
    auto new_code = args.boolean("newCode");
    // newCode is required and has no default: {"on":true} alone is refused before the remote is
    // touched.
    if (!new_code) return call->reject(new_code.error().message());
    apply_remote(ctx, std::move(call), [on = *on, new_code = *new_code](const RemoteCommands& r) {
        return r.set(on, new_code);
    });
}

void cmd_remote_set_lyrics(ShellContext& ctx, CallPtr call)
{
    const Args args("remote_set_lyrics", call->args());
    auto on = args.boolean("on");
    if (!on) return call->reject(on.error().message());
    apply_remote(ctx, std::move(call), [on = *on](const RemoteCommands& r) { return r.set_lyrics(on); });
}

}  // namespace tavrilen::app
