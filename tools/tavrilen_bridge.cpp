// tavrilen-bridge: the program without its window. Runs the same start-up, command router and
// command bodies as `tavrilen`, and serves the page and the commands over HTTP on 127.0.0.1.
//
//   tavrilen-bridge --data DIR --port P [--plain] [--pick PATH]
//                   [--cloud-base-url URL] [--secrets file:PATH] [--remote-port R]
//
// DIR is the data folder (as for tavrilen-hostctl); the audio devices are the process's (the
// virtual ones named by TAVRILEN_VIRTUAL_DEVICES). P = 0 picks a free port. When ready it prints
//
//   tavrilen-bridge: http://127.0.0.1:P/
//
// and serves until it is stopped: POST /invoke, GET /events and the embedded page with the
// bridge script in its head (--plain: the files as they are, so the page runs its demo). There is
// no window, so every dialog answers null, or PATH with --pick. URL replaces the cloud service's
// base address; --secrets names the test credential file (without it, the desktop keyring); R is
// the first of the ten ports the phone remote probes when switched on (default 7878).
//
// Standard input stands in for files dragged onto the window; each line reaches the page as the
// window's own drag-and-drop events and is answered "ok" (or "err ...") on standard output:
//
//   over PATH[<TAB>PATH...]   files are dragged in and held over the page
//   drop PATH[<TAB>PATH...]   they are dropped
//   leave                     the drag leaves the window
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/cloud/cloud_app.h"
#include "app/cloud/commands.h"
#include "app/cloud/deep_link.h"
#include "app/remote/commands.h"
#include "app/shell/bridge_server.h"
#include "engine/data_folder_redirect.h"
#include "app/shell/router.h"
#include "app/shell/startup.h"
#include "platform/secrets/secret_store.h"
#include "platform/shell/dialogs.h"
#include "platform/shell/events.h"

namespace {

using namespace tavrilen;

constexpr std::string_view kUsage =
    "uso: tavrilen-bridge --data PASTA --port PORTA [--plain] [--pick CAMINHO]\n"
    "                     [--cloud-base-url URL] [--secrets file:CAMINHO] [--remote-port PORTA]\n";

int usage()
{
    std::fputs(kUsage.data(), stderr);
    return 2;
}

std::optional<std::uint16_t> parse_port(std::string_view s)
{
    if (s.empty() || s.size() > 5) return std::nullopt;
    unsigned v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

std::vector<std::string> split_tabs(std::string_view s)
{
    std::vector<std::string> out;
    for (std::size_t at = 0;;) {
        const std::size_t tab = s.find('\t', at);
        out.emplace_back(s.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos) return out;
        at = tab + 1;
    }
}

void reply(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

/** Reads the drag lines of standard input until it ends (see the top of this file).  */
void take_drags_from_stdin(std::shared_ptr<app::BridgeServer> server)
{
    using platform::DragKind;
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::string_view l = line;
        if (l.starts_with("over ")) {
            const auto paths = split_tabs(l.substr(5));
            server->emit(platform::kDragDropEvent, platform::drag_drop_payload(DragKind::enter, paths));
            server->emit(platform::kDragDropEvent, platform::drag_drop_payload(DragKind::over));
        } else if (l.starts_with("drop ")) {
            server->emit(platform::kDragDropEvent, platform::drag_drop_payload(DragKind::drop, split_tabs(l.substr(5))));
        } else if (l == "leave") {
            server->emit(platform::kDragDropEvent, platform::drag_drop_payload(DragKind::leave));
        } else {
            if (!l.empty()) reply("err linha desconhecida: " + line);
            continue;
        }
        reply("ok");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::optional<std::string> data;
    std::optional<std::uint16_t> port;
    std::optional<std::string> pick;
    std::optional<std::string> cloud_base_url;
    std::optional<std::string> secrets;
    std::optional<std::uint16_t> remote_port;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--data" && i + 1 < argc) {
            data = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            port = parse_port(argv[++i]);
            if (!port) return usage();
        } else if (arg == "--pick" && i + 1 < argc) {
            pick = argv[++i];
        } else if (arg == "--cloud-base-url" && i + 1 < argc) {
            cloud_base_url = argv[++i];
        } else if (arg == "--secrets" && i + 1 < argc) {
            secrets = argv[++i];
        } else if (arg == "--remote-port" && i + 1 < argc) {
            remote_port = parse_port(argv[++i]);
            if (!remote_port || *remote_port == 0 || *remote_port > 65535 - 9) return usage();
        } else if (arg == "--plain") {
            plain = true;
        } else {
            return usage();
        }
    }
    if (!data || !port) return usage();
    std::shared_ptr<platform::SecretStore> secret_store;
    if (secrets) {
        auto store = platform::secret_store_from_setting(*secrets);
        if (!store) {
            std::fprintf(stderr, "%s\n", store.error().message().c_str());
            return 2;
        }
        secret_store = *store;
    }

    // SIGINT/SIGTERM end the process through quick_exit after writing out the log.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    app::keep_request_memory_mapped();

    auto redirect = engine::DataFolderRedirect::make(*data);
    if (!redirect) {
        std::fprintf(stderr, "nao consegui usar a pasta de dados %s\n", data->c_str());
        return 2;
    }

    app::CoreOptions options;
    options.dialogs = std::make_shared<platform::FixedDialogs>(pick);
    options.remote = [remote_port](std::shared_ptr<library::Host> host, app::EmbeddedFileLookup lookup) {
        auto remote_options = app::program_remote_options();
        if (remote_port) remote_options.first_port = *remote_port;
        return app::remote_command_table<app::RemoteCommands>(
            app::remote_init(std::move(host), std::move(lookup), std::move(remote_options)));
    };
    auto started = app::start_core(options);
    if (!started) app::stop_program(started.error().message());
    std::shared_ptr<app::ShellContext> ctx = std::move(*started);
    auto cloud_app = app::cloud::desktop_cloud_app(&app::app_data_folder, ctx->events, ctx->dialogs, &ctx->cloud_cancel);
    if (cloud_base_url) cloud_app->settings.default_cloud_server = *cloud_base_url;
    if (secret_store) cloud_app->secrets = secret_store;
    ctx->cloud = [cloud_app](std::string_view name, const json::Value& args) {
        return app::cloud::run_cloud_command(*cloud_app, name, args);
    };
    ctx->on_deep_link = &app::cloud::on_deep_link_login;
    app::setup_app(*ctx);

    auto server = app::BridgeServer::start({*port, plain}, platform::app_asset_table(),
                                           [ctx](platform::Call call) { (void)app::invoke_handler(*ctx, std::move(call)); });
    if (!server) app::stop_program("erro ao executar o app: " + server.error().message());
    ctx->events->set_page(*server);

    std::printf("tavrilen-bridge: http://127.0.0.1:%u/\n", static_cast<unsigned>((*server)->port()));
    std::fflush(stdout);
    std::thread(take_drags_from_stdin, *server).detach();

    int signal = 0;
    sigwait(&signals, &signal);
    app::flush_log_and_exit(0);
}
