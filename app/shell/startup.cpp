/*
 * Brings the program up and down: run hands links to a running instance or builds the core,
 * prepares the window's hooks and enters the window loop. start_core makes the log, the host and
 * the context, while setup_app connects link listening and the remote later, from the window's
 * setup hook. Exits go through quick_exit, which runs no static destructors, so the log and the
 * output streams are flushed by hand where needed. The context is deliberately kept alive to the
 * end, because jobs and hooks refer to it from other threads.
 */
#include "app/shell/startup.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/router.h"
#include "engine/data_folder.h"
#include "engine/logging.h"
#include "library/song/app_config.h"
#include "library/song/setlist.h"
#include "platform/json/print.h"
#include "platform/open_files.h"
#include "platform/shell/deep_links.h"
#include "platform/shell/gtk_shell.h"
#include "platform/shell/stack_thread.h"

namespace tavrilen::app {

namespace {

// Held until the process ends; never destroyed by a static destructor.
std::optional<engine::LogGuard>* g_log = new std::optional<engine::LogGuard>();

// A variable set to the empty string counts as unset, so callers need only one test.
std::optional<std::string> env(const char* name)
{
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

/** Dialogs: the system's, or a fixed answer when the test setting TAVRILEN_TEST_PICK is set
    (a path, or "cancel").  */
std::shared_ptr<platform::DialogProvider> window_dialogs()
{
    if (auto pick = env("TAVRILEN_TEST_PICK")) {
        return std::make_shared<platform::FixedDialogs>(*pick == "cancel" ? std::nullopt : std::optional(*pick));
    }
    return std::make_shared<platform::GtkDialogs>();
}

/** The opener: the system's, or a file of opened links under the test setting
    TAVRILEN_TEST_OPENER_LOG.  */
std::shared_ptr<platform::Opener> window_opener()
{
    if (auto log = env("TAVRILEN_TEST_OPENER_LOG")) return std::make_shared<platform::RecordingOpener>(*log);
    return std::make_shared<platform::SystemOpener>();
}

std::string deep_links_payload(int argc, char** argv)
{
    json::Value list = json::Value::array();
    for (int i = 1; i < argc; ++i) {
        // The scheme in any letter case, as a URL reader takes it.
        std::string head(std::string_view(argv[i]).substr(0, 11));
        // tolower is undefined for negative values, which plain char can give for bytes above 127;
        // hence the cast.
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head == "tavrilen://") list.push_back(argv[i]);
    }
    return list.empty() ? std::string() : json::to_compact_text(list);
}

}  // namespace

// The log comes first so that the later steps can write to it, and the open-file limit is raised
// before the host starts. Neither is required: if one fails the start goes on, and only a host
// that cannot be spawned gives an Error. The remote is stored as a starter here and not yet
// started.
Result<std::shared_ptr<ShellContext>> start_core(const CoreOptions& options)
{
    if (auto log = engine::init_logging("app")) g_log->emplace(std::move(*log));
    engine::logger("tavrilen_app_lib")->info("app iniciado");
    // A song of thousands of tracks holds two files open per track.
    if (const auto files = platform::raise_open_file_limit()) {
        engine::logger("tavrilen_app_lib")->info("limite de arquivos abertos: {}", files->soft);
    }

    library::HostOptions host_options;
    host_options.config_path = library::config_path();
    host_options.setlists_dir = library::setlists_path();
    host_options.auto_setup = true;
    host_options.start_engine = options.start_engine;
    auto host = library::spawn_host(std::move(host_options));
    if (!host) return Error{"thread do host"};

    auto ctx = std::make_shared<ShellContext>();
    ctx->host = std::make_shared<library::Host>(std::move(*host));
    ctx->runtime = options.runtime;
    ctx->dialogs = options.dialogs;
    ctx->remote_starter = options.remote;
    ctx->logs_dir = engine::logs_folder();
    return ctx;
}

// Runs once the context has its final fields. run calls it before emitting the links from the
// command line, because a listener added after that would miss them.
void setup_app(ShellContext& ctx)
{
    if (ctx.on_deep_link) ctx.events->listen(std::string(kDeepLinkEvent), ctx.on_deep_link);
    if (ctx.remote_starter) ctx.set_remote(ctx.remote_starter(ctx.host, &embedded_file));
}

// Finds one embedded file by exact path, after reducing any number of leading slashes to one:
// index.html, /index.html and //index.html all look up /index.html. An unknown path and a file
// that fails to decompress both give nullopt.
std::optional<platform::AssetFile> embedded_file(std::string_view path)
{
    while (path.starts_with('/')) path.remove_prefix(1);
    const std::string key = "/" + std::string(path);
    const platform::AssetEntry* entry = platform::find_asset(platform::app_asset_table(), key);
    if (entry == nullptr) return std::nullopt;
    auto bytes = platform::decompress_asset(*entry);
    if (!bytes) return std::nullopt;
    platform::AssetFile file;
    file.path = key;
    // The type is worked out from the bytes as well as the name, so this has to come before they
    // are moved away.
    file.content_type = std::string(platform::asset_content_type(key, *bytes));
    file.bytes = std::move(*bytes);
    return file;
}

std::optional<platform::AssetFile> asset_lookup(std::string_view path)
{
    return platform::asset_lookup(platform::app_asset_table(), path);
}

std::optional<engine::LogGuard>& program_log() { return *g_log; }

void stop_program(std::string_view text)
{
    // A string_view need not end in a zero byte, so the length is passed along with the pointer.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    std::quick_exit(kStopExitCode);
}

// The one exit that closes the log. quick_exit neither destroys the guard nor flushes the C
// streams, so both happen here first, the log before the streams.
void flush_log_and_exit(int code)
{
    g_log->reset();  // writes out what is queued and stops the writer
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(code);
}

// The first usable base wins: LOCALAPPDATA, then XDG_DATA_HOME if it is absolute, then HOME, then
// the temporary folder. With XDG_DATA_HOME=data and HOME=/home/u, the relative value is passed
// over and the result is /home/u/.local/share/app.tavrilen.player.
std::filesystem::path app_local_data_folder()
{
    std::filesystem::path base;
    if (auto v = env("LOCALAPPDATA")) {
        base = *v;
    } else if (auto x = env("XDG_DATA_HOME"); x && std::filesystem::path(*x).is_absolute()) {
        base = *x;
    } else if (auto home = env("HOME")) {
        base = std::filesystem::path(*home) / ".local" / "share";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return base / "app.tavrilen.player";
}

// Unlike the local folder above, this has no temporary fallback: with no base, or an empty one,
// the caller gets an Error to handle.
Result<std::filesystem::path> app_data_folder()
{
    auto roaming = engine::roaming_app_data(engine::process_env());
    if (!roaming || roaming->empty()) return Error{"nao encontrei a pasta de dados do usuario (APPDATA, XDG_CONFIG_HOME ou HOME)"};
    return std::filesystem::path(*roaming) / "app.tavrilen.player";
}

void run(int argc, char** argv, RemoteStarter remote, const Installer& install)
{
    // A start that only opens links hands them to the program already running, and ends.
    const std::string deep_links = deep_links_payload(argc, argv);
    // Done before the core starts, so a start that only delivers links opens no log and no host.
    // If the hand-off fails, this process carries on as the main one and emits the links itself in
    // on_setup.
    if (!deep_links.empty() && platform::hand_off_links(platform::hand_off_socket_path(), deep_links)) {
        std::quick_exit(0);
    }

    CoreOptions options;
    options.remote = std::move(remote);
    options.dialogs = window_dialogs();
    auto started = start_core(options);
    if (!started) stop_program(started.error().message());
    std::shared_ptr<ShellContext> ctx = std::move(*started);
    // Routed jobs hold the context by plain reference, so dropping the last owner while one is
    // still queued would leave it dangling.
    new std::shared_ptr<ShellContext>(ctx);  // the state lives as long as the process
    // Comes after the context is built and before the hooks can fire, so whatever it sets, such as
    // on_deep_link, is in place when setup_app reads it.
    if (install) install(*ctx);

    auto opener = window_opener();
    // The scheme is registered with the desktop off the main thread.
    std::thread([] {
        // The error_code form does not throw; an exception leaving this detached thread would end
        // the program. If the path cannot be read, registration is skipped.
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return;
        if (auto r = platform::register_url_scheme(exe, platform::user_applications_folder()); !r) {
            engine::logger("tavrilen_app_lib")->warn("registro do endereco tavrilen://: {}", r.error().message());
        }
    }).detach();

    platform::ShellHooks hooks;
    // The false result needs no handling, because the call has been released by then and the shell
    // answers it.
    hooks.on_call = [ctx](platform::Call call) { (void)invoke_handler(*ctx, std::move(call)); };
    hooks.on_setup = [ctx, deep_links] {
        setup_app(*ctx);
        if (!deep_links.empty()) ctx->events->emit(kDeepLinkEvent, deep_links);
        // Links opened while the program runs arrive from later starts.
        auto links = platform::LinkListener::start(
            platform::hand_off_socket_path(), [ctx](std::string payload) { ctx->events->emit(kDeepLinkEvent, payload); });
        if (links) {
            new std::unique_ptr<platform::LinkListener>(std::move(*links));  // lives as long as the process
        } else {
            // Not fatal: the window works as usual, without links from later starts.
            engine::logger("tavrilen_app_lib")->warn("links tavrilen:// de outras janelas: {}", links.error().message());
        }
    };
    // Closing the window ends the process from inside this hook.
    hooks.on_closed = [] { flush_log_and_exit(0); };

    platform::WindowSettings settings;
    std::span<const platform::AssetEntry> assets;
    // The lambda fills settings and assets by reference and both are read below, so this relies on
    // the work being finished when the call returns.
    auto built = platform::run_on_stack_thread(platform::kContextStackBytes, [&] {
        settings.website_data_dir = app_local_data_folder() / "webview";
#ifdef TAVRILEN_DEVELOPMENT
        // Development builds may show the front end's development server on port 1420.
        if (auto dev = env("TAVRILEN_DEV_URL")) {
            settings.development = true;
            settings.development_url = *dev;
        }
#endif
        assets = platform::app_asset_table();
    });
    if (!built) stop_program(built.error().message());

    // Checked before the shell is created, so a missing display gets its own message instead of a
    // general creation error.
    if (!platform::gtk_display_available()) {
        stop_program("erro ao executar o app: nao ha tela para abrir a janela (DISPLAY ou WAYLAND_DISPLAY)");
    }
    auto shell = platform::GtkShell::create(std::move(settings), assets, std::move(hooks), opener);
    if (!shell) stop_program("erro ao executar o app: " + shell.error().message());
    // The deleter does nothing because shell keeps ownership; the events object only borrows the
    // page. It is connected before the loop starts, so events emitted during setup have somewhere
    // to go.
    ctx->events->set_page(std::shared_ptr<platform::EventSink>(shell->get(), [](platform::EventSink*) {}));
    (*shell)->run();
}

}  // namespace tavrilen::app
