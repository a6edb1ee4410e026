// update_check and update_install: thin layers over the updater. Each call creates its own
// updater and checks anew; a download sends one "update-progress" per chunk received. After an
// install the log is written out before the new program starts, so the line that says so is
// in the file.
#include "app/shell/update_commands.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <unistd.h>

#include "app/shell/commands.h"
#include "app/shell/startup.h"
#include "engine/logging.h"
#include "platform/read_file.h"

namespace tavrilen::app {

namespace fs = std::filesystem;

namespace {

/** The longest command line read back; the system's own limit on arguments is far below it.  */
constexpr std::uint64_t kCommandLineLimit = std::uint64_t{64} << 20;

/** Writes out every line `log` holds and closes it, so that its file is complete when another
    program takes this one's place, runs `start` (which returns only when that did not happen)
    and opens the log again in the same folder. Loggers held across the gap stay quiet.  */
void with_log_written_out(std::optional<engine::LogGuard>& log, const std::function<void()>& start)
{
    if (!log) {
        start();
        return;
    }
    const fs::path file = log->file_path();
    log.reset();  // the writer empties its queue into the file and stops
    start();
    // "<prefix>.YYYY-MM-DD.log": the same folder and prefix again.
    std::string prefix = file.filename().string();
    prefix.erase(prefix.size() >= 15 ? prefix.size() - 15 : 0);
    if (auto again = engine::init_logging_in(file.parent_path(), prefix)) log.emplace(std::move(*again));
}

}  // namespace

platform::UpdaterConfig default_update_config()
{
    platform::UpdaterConfig c;
    c.endpoint = std::string(kUpdateEndpoint);
    c.public_key_base64 = std::string(kUpdatePublicKey);
    c.current_version = std::string(kProgramVersion);
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) c.install_dir = exe.parent_path();
    return c;
}

std::string update_info_json(const platform::Release& release)
{
    std::string out = "{\"version\":" + json_text_of(release.version) + ",\"current\":" + json_text_of(release.current) +
                      ",\"notes\":";
    out += release.notes ? json_text_of(*release.notes) : std::string("null");
    out += '}';
    return out;
}

Error restart_into(const fs::path& install_dir)
{
    std::vector<std::string> args;
    if (const auto command_line = platform::read_file_bytes("/proc/self/cmdline", kCommandLineLimit)) {
        const std::string& all = *command_line;
        std::size_t at = 0;
        while (at < all.size()) {
            const std::size_t end = all.find('\0', at);
            args.push_back(all.substr(at, end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    const std::string program = (install_dir / "tavrilen").string();
    if (args.empty()) args.push_back(program);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    return Error{std::strerror(errno)}.wrap("nao consegui reiniciar o programa");
}

void cmd_update_check(ShellContext& ctx, CallPtr call)
{
    platform::UpdaterConfig config = ctx.update;
    run_job(ctx, std::move(call), [config = std::move(config)]() -> Result<std::string> {
        auto updater = platform::Updater::create(config);
        if (!updater) return std::move(updater).error();
        auto release = updater->check();
        if (!release) return std::move(release).error();
        if (!*release) return std::string("null");
        return update_info_json(**release);
    });
}

void cmd_update_install(ShellContext& ctx, CallPtr call)
{
    platform::UpdaterConfig config = ctx.update;
    auto events = ctx.events;
    auto restart = ctx.restart_after_update;
    run_job(ctx, std::move(call), [config = std::move(config), events, restart]() -> Result<std::string> {
        auto updater = platform::Updater::create(config);
        if (!updater) return std::move(updater).error();
        auto release = updater->check();
        if (!release) return std::move(release).error();
        if (!*release) return Error{std::string(kNoNewVersion)};
        std::uint64_t done = 0;
        auto installed = updater->download_and_install(**release, [&](std::uint64_t n, std::optional<std::uint64_t> total) {
            done += n;
            events->emit("update-progress", update_progress_json(done, total));
        });
        if (!installed) return std::move(installed).error();
        engine::logger("tavrilen_app_lib")->info("{}", kInstalledRestarting);
        std::optional<Error> failed;
        with_log_written_out(program_log(), [&] {
            if (restart) {
                restart();
            } else {
                failed = restart_into(config.install_dir);
            }
        });
        if (failed) return std::move(*failed);
        return std::string("null");
    });
}

}  // namespace tavrilen::app
