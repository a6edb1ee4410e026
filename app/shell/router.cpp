/*
 * Turns a call's name into one function and picks the thread that runs it. invoke_handler looks
 * the name up in a constant table, moves the call into shared ownership, then runs the body at
 * once or wraps it in a job for the runtime. kCommands copies the table without the bodies, so
 * callers can list names and places only. Queued jobs keep a plain reference to the context, so
 * the context must outlive them.
 */
#include "app/shell/router.h"

#include <memory>
#include <utility>

#include "app/shell/commands.h"

namespace tavrilen::app {

namespace {

using Body = void (*)(ShellContext&, CallPtr);

struct Route {
    CommandInfo info;
    Body body;
};

// The length of log_dir (7) and of cloud_login_verify (18). A name outside this range added to the
// table would not be found until these bounds move too.
constexpr std::size_t kShortest = 7;
constexpr std::size_t kLongest = 18;

// By length, as the router compares them.
const std::array<Route, 31> kRoutes{{
    {{"log_dir", Runs::inline_}, &cmd_log_dir},
    {{"waveform", Runs::pool}, &cmd_waveform},
    {{"host_call", Runs::pool}, &cmd_host_call},
    {{"cloud_jobs", Runs::task}, &cmd_cloud},
    {{"remote_set", Runs::pool}, &cmd_remote_set},
    {{"pick_folder", Runs::pool}, &cmd_pick_folder},
    {{"cloud_token", Runs::task}, &cmd_cloud},
    {{"cloud_songs", Runs::task}, &cmd_cloud},
    {{"fetch_chart", Runs::task}, &cmd_fetch_chart},
    {{"cloud_status", Runs::task}, &cmd_cloud},
    {{"cloud_cancel", Runs::inline_}, &cmd_cloud_cancel},
    {{"cloud_logout", Runs::task}, &cmd_cloud},
    {{"cloud_delete", Runs::task}, &cmd_cloud},
    {{"cloud_upload", Runs::task}, &cmd_cloud},
    {{"update_check", Runs::task}, &cmd_update_check},
    {{"remote_status", Runs::inline_}, &cmd_remote_status},
    {{"pick_loop_file", Runs::pool}, &cmd_pick_loop_file},
    {{"cloud_pick_zip", Runs::task}, &cmd_cloud},
    {{"cloud_download", Runs::task}, &cmd_cloud},
    {{"cloud_sections", Runs::task}, &cmd_cloud},
    {{"update_install", Runs::task}, &cmd_update_install},
    {{"pick_audio_file", Runs::pool}, &cmd_pick_audio_file},
    {{"cloud_check_zip", Runs::task}, &cmd_cloud},
    {{"cloud_set_server", Runs::task}, &cmd_cloud},
    {{"cloud_upload_zip", Runs::task}, &cmd_cloud},
    {{"cloud_login_start", Runs::task}, &cmd_cloud},
    {{"remote_set_lyrics", Runs::pool}, &cmd_remote_set_lyrics},
    {{"cloud_login_verify", Runs::task}, &cmd_cloud},
    {{"cloud_login_google", Runs::task}, &cmd_cloud},
    {{"cloud_open_account", Runs::task}, &cmd_cloud},
    {{"cloud_download_zip", Runs::task}, &cmd_cloud},
}};

// Null when nothing matches; otherwise a pointer into the static table, which callers may keep.
// The scan compares text only for equal lengths: host_cal, with 8 letters, is compared with
// waveform alone.
const Route* find_route(std::string_view name)
{
    if (name.size() < kShortest || name.size() > kLongest) return nullptr;
    for (const Route& r : kRoutes) {
        if (r.info.name.size() == name.size() && r.info.name == name) return &r;
    }
    return nullptr;
}

std::array<CommandInfo, 31> infos()
{
    std::array<CommandInfo, 31> out{};
    for (std::size_t i = 0; i < kRoutes.size(); ++i) out[i] = kRoutes[i].info;
    return out;
}

}  // namespace

// Must stay below kRoutes, which infos() reads: statics in one source file are initialised in the
// order they are written.
const std::array<CommandInfo, 31> kCommands = infos();

const CommandInfo* find_command(std::string_view name)
{
    const Route* r = find_route(name);
    return r == nullptr ? nullptr : &r->info;
}

bool invoke_handler(ShellContext& ctx, platform::Call call)
{
    const Route* route = find_route(call.name());
    if (route == nullptr) return false;  // released here: the shell answers "not found"
    // The runtime's jobs are std::function, which needs a copyable closure; a shared pointer gives
    // that without copying the call.
    auto shared = std::make_shared<platform::Call>(std::move(call));
    if (route->info.runs == Runs::inline_) {
        route->body(ctx, std::move(shared));
        return true;
    }
    // A context with its own runtime, as a test may give it, keeps its jobs there; the others
    // share the process's runtime.
    TaskRuntime& runtime = ctx.runtime != nullptr ? *ctx.runtime : shared_runtime();
    auto task = [&ctx, body = route->body, shared = std::move(shared)]() mutable { body(ctx, std::move(shared)); };
    if (route->info.runs == Runs::pool) {
        runtime.spawn_blocking(std::move(task));
    } else {
        runtime.spawn(std::move(task));
    }
    return true;
}

}  // namespace tavrilen::app
