// The inline bodies (log_dir, remote_status, cloud_cancel), the shared job helpers, and the cloud
// commands: their arguments are read here, in the order of kCloudCommands, and their bodies run
// through the cloud seam on the blocking pool.
#include <array>
#include <exception>
#include <utility>

#include "app/shell/args.h"
#include "app/shell/commands.h"
#include "platform/json/print.h"
#include "platform/utf8.h"

namespace tavrilen::app {

namespace {

enum class Kind { text, optional_text, texts };

struct Key {
    std::string_view name;
    Kind kind;
};

struct CloudCommand {
    std::string_view name;
    std::array<Key, 3> keys;  // in the order they are read; empty names end the list
    // When true, cmd_cloud clears an earlier cancel before it queues the command.
    bool starts_upload = false;
};

// An entry with no keys goes on without any argument check. Key order decides which error is
// reported when several are missing: cloud_login_verify without arguments complains about "email",
// not "code".
constexpr std::array<CloudCommand, 18> kCloudCommands{{
    {"cloud_status", {}},
    {"cloud_login_start", {{{"email", Kind::text}}}},
    {"cloud_login_verify", {{{"email", Kind::text}, {"code", Kind::text}}}},
    {"cloud_login_google", {}},
    {"cloud_logout", {}},
    {"cloud_token", {}},
    {"cloud_songs", {}},
    {"cloud_jobs", {}},
    {"cloud_upload", {{{"name", Kind::text}, {"root", Kind::text}}}, true},
    {"cloud_upload_zip", {{{"path", Kind::text}, {"name", Kind::text}}}, true},
    {"cloud_pick_zip", {}},
    {"cloud_check_zip", {{{"path", Kind::text}}}},
    {"cloud_download", {{{"name", Kind::text}, {"root", Kind::text}}}},
    {"cloud_download_zip", {{{"name", Kind::text}}}},
    {"cloud_delete", {{{"name", Kind::text}}}},
    {"cloud_sections", {{{"name", Kind::text}, {"root", Kind::text}, {"files", Kind::texts}}}},
    {"cloud_open_account", {{{"page", Kind::optional_text}}}},
    {"cloud_set_server", {{{"server", Kind::text}}}},
}};

// Checks presence and type only and drops the value; the cloud function gets the call's raw
// arguments and reads them itself.
Result<void> read_key(const Args& args, const Key& key)
{
    switch (key.kind) {
    case Kind::text:
        if (auto r = args.text(key.name); !r) return std::move(r).error();
        break;
    case Kind::optional_text:
        if (auto r = args.optional_text(key.name); !r) return std::move(r).error();
        break;
    case Kind::texts:
        if (auto r = args.texts(key.name); !r) return std::move(r).error();
        break;
    }
    return ok();
}

}  // namespace

std::string job_failed_text(std::string_view what)
{
    return "a tarefa terminou de forma inesperada: " + std::string(what);
}

std::string json_text_of(std::string_view text) { return json::to_compact_text(json::Value(std::string(text))); }

// Answers the call once for every way the job can end: its JSON on success, the message on an
// error, and a job_failed_text on an exception. An exception that escaped the pool work would
// leave the page without an answer, hence the catch-all.
void run_job(ShellContext& ctx, CallPtr call, std::function<Result<std::string>()> job)
{
    auto work = [call = std::move(call), job = std::move(job)] {
        Result<std::string> outcome = Error{job_failed_text("sem resposta")};
        try {
            outcome = job();
        } catch (const std::exception& e) {
            outcome = Error{job_failed_text(e.what())};
        } catch (...) {
            outcome = Error{job_failed_text("erro desconhecido")};
        }
        if (outcome) {
            call->resolve_json(std::move(*outcome));
        } else {
            call->reject(outcome.error().message());
        }
    };
    // On a pool thread the job runs in place and the caller waits for it; from other threads this
    // function returns as soon as the job is queued.
    if (TaskRuntime::on_blocking_pool()) return work();  // started on the pool already
    TaskRuntime& runtime = ctx.runtime != nullptr ? *ctx.runtime : shared_runtime();
    runtime.spawn_blocking(std::move(work));
}

void cmd_log_dir(ShellContext& ctx, CallPtr call) { call->resolve_json(json_text_of(platform::path_text(ctx.logs_dir))); }

void cmd_remote_status(ShellContext& ctx, CallPtr call)
{
    // Fetched once into a local, so the check and the status call use the same remote.
    auto remote = ctx.remote();
    if (!remote) return call->reject(std::string(kRemoteNotStarted));
    call->resolve_json(remote->status());
}

void cmd_cloud_cancel(ShellContext& ctx, CallPtr call)
{
    // Only raises the flag and answers at once, without waiting for a transfer to stop. Relaxed
    // order is enough because no other data is published through it. It stays raised until an
    // upload command clears it.
    ctx.cloud_cancel.store(true, std::memory_order_relaxed);
    call->resolve_json("null");
}

// Arguments are checked before the cloud function is looked for, so a bad call gets its argument
// error even in a program without a cloud.
void cmd_cloud(ShellContext& ctx, CallPtr call)
{
    const Args args(call->name(), call->args());
    for (const CloudCommand& c : kCloudCommands) {
        if (c.name != call->name()) continue;
        for (const Key& k : c.keys) {
            if (k.name.empty()) break;
            if (auto r = read_key(args, k); !r) return call->reject(r.error().message());
        }
        // Cleared before the job is queued, so a cancel that arrives while the upload waits for a
        // thread still counts; clearing it inside the job would lose that cancel. An upload
        // refused for its arguments does not get here and leaves the flag alone.
        if (c.starts_upload) ctx.cloud_cancel.store(false, std::memory_order_relaxed);
        break;
    }
    // A name missing from the table skips the checks above but still goes through if it has the
    // prefix; without the prefix it gets the no-cloud text.
    if (ctx.cloud && call->name().starts_with("cloud_")) {
        // The job holds its own copy of the function and a share of the call, whose name and
        // arguments it reads later on the pool.
        return run_job(ctx, call, [cloud = ctx.cloud, call] { return cloud(call->name(), call->args()); });
    }
    call->reject(std::string(kNoCloud));
}

}  // namespace tavrilen::app
