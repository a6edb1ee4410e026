// update_check and update_install: thin layers over the updater. Each call creates its own
// updater and checks anew; a download sends one "update-progress" per chunk received.
#include "app/shell/update_commands.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "app/shell/commands.h"
#include "engine/logging.h"
#include "platform/read_file.h"

namespace tavrilen::app {

namespace fs = std::filesystem;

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
    if (const auto command_line = platform::read_file_bytes("/proc/self/cmdline")) {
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
        if (restart) {
            restart();
            return std::string("null");
        }
        return restart_into(config.install_dir);
    });
}

}  // namespace tavrilen::app
