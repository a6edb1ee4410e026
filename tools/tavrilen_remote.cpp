// tavrilen-remote: the engine host and the phone remote without a window, driven on standard
// input; for tests, the front end's browser tests and the load benchmark.
//
//   tavrilen-remote --data DIR [--no-engine] [--port P] [--adapters FILE] [--test-clock]
//                   [--fake-snapshot KIB [--fake-delay MS]] [--max-per-address N]
//
// Starts the host as tavrilen-hostctl does (DIR is the data folder: config.json, setlists,
// remoto.json, logs) and the remote as the program does, serving the embedded page.
//   --port P          the first of the ten ports probed (default 7878)
//   --adapters FILE   the network adapters from FILE, one "display name<TAB>address" line per
//                     address, instead of the system's
//   --test-clock      the lock-out clock moves only with "#advance MS"
//   --fake-snapshot K no engine host: every command is answered at once with a snapshot_hot of
//                     about K KiB (the load benchmark)
//   --fake-delay MS   with --fake-snapshot, answer each command only after MS milliseconds
//   --max-per-address N  the connections one client address may hold (default 32); the load
//                     benchmark's connections all come from 127.0.0.1 and stand for many phones
//
// Standard input, one line each, answered "ok <JSON>" or "err <text>" exactly as the shell
// answers the page:
//   remote_status | remote_set {"on":…,"newCode":…} | remote_set_lyrics {"on":…} | host_call {"cmd":{…}}
// Test lines, answered "ok": "#sleep MS", "#advance MS", "#stop-host" (the host thread ends, the
// server stays). The program ends when standard input ends.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/remote/commands.h"
#include "app/remote/remote_state.h"
#include "app/remote/settings_file.h"
#include "app/shell/context.h"
#include "app/shell/router.h"
#include "app/shell/startup.h"
#include "engine/data_folder_redirect.h"
#include "engine/logging.h"
#include "library/host/host.h"
#include "platform/json/parse.h"
#include "platform/open_files.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrilen;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUsage =
    "uso: tavrilen-remote --data PASTA [--no-engine] [--port PORTA] [--adapters ARQUIVO] [--test-clock]\n"
    "                     [--fake-snapshot KIB [--fake-delay MS]] [--max-per-address N]\n";

int usage()
{
    std::fputs(kUsage.data(), stderr);
    return 2;
}

std::optional<long> number(std::string_view s)
{
    if (s.empty() || s.size() > 9) return std::nullopt;
    long v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

/** The remote's host handle: forwards to the real host, or plays a fake one, until #stop-host.  */
class Relay {
public:
    struct Fake {
        std::shared_ptr<const json::Value> snapshot;  // handed out as it is, as the host hands out an unchanged hot tree
        std::chrono::milliseconds delay{0};
    };

    Relay(std::optional<library::Host> real, std::optional<Fake> fake) : real_(std::move(real)), fake_(std::move(fake))
    {
        auto [tx, rx] = platform::channel<library::HostRequest>();
        handle_ = std::make_shared<library::Host>(std::make_shared<library::Host::Shared>(std::move(tx)));
        thread_ = std::thread([this, rx = std::move(rx)]() mutable { run(std::move(rx)); });
    }

    [[nodiscard]] std::shared_ptr<library::Host> handle() const { return handle_; }

    /** Ends the host: every later command answers "o motor foi encerrado".  */
    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    ~Relay() { stop(); }

private:
    void run(platform::Receiver<library::HostRequest> rx)
    {
        std::deque<std::pair<Clock::time_point, library::HostRequest>> held;
        while (!stop_) {
            auto got = rx.recv_for(std::chrono::milliseconds(held.empty() ? 20 : 2));
            const auto now = Clock::now();
            while (!held.empty() && held.front().first <= now) {
                answer_fake(std::move(held.front().second));
                held.pop_front();
            }
            if (!got.has_value()) continue;
            if (!fake_) {
                if (real_) (void)real_->sender().send(std::move(*got.value));
            } else if (fake_->delay.count() > 0) {
                held.emplace_back(now + fake_->delay, std::move(*got.value));
            } else {
                answer_fake(std::move(*got.value));
            }
        }
        real_.reset();  // the real host thread shuts down as the program's does
        // `rx` and `held` die here: queued and held commands go unanswered
    }

    void answer_fake(library::HostRequest request)
    {
        library::HostReply reply{library::SnapshotHot{fake_->snapshot}};
        (void)std::move(request.reply).send(std::move(reply));
    }

    std::optional<library::Host> real_;
    std::optional<Fake> fake_;
    std::shared_ptr<library::Host> handle_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

json::Value fake_snapshot(long kib)
{
    json::Value v = json::Value::object();
    v["playing"] = true;
    v["position"] = 12.5;
    v["meters"] = json::Value::array();
    json::Value filler = json::Value::array();
    const std::size_t target = static_cast<std::size_t>(kib) * 1024;
    std::size_t size = 0;
    for (std::uint64_t i = 0; size < target; ++i) {
        filler.push_back(i * 7919);
        size += std::to_string(i * 7919).size() + 1;
    }
    v["peaks"] = std::move(filler);
    return v;
}

/** Runs one shell command as the page's call would and waits for its answer line.  */
std::string shell_answer(app::ShellContext& ctx, const std::string& name, json::Value args)
{
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    auto responder = std::make_shared<platform::FunctionResponder>(
        [promise](std::string json) { promise->set_value("ok " + json); },
        [promise](std::string text) { promise->set_value("err " + text); });
    (void)app::invoke_handler(ctx, platform::Call(name, std::move(args), responder));
    return future.get();
}

}  // namespace

int main(int argc, char** argv)
{
    (void)platform::raise_open_file_limit();  // a song of many tracks holds two files per track
    std::optional<fs::path> data;
    bool start_engine = true;
    bool test_clock = false;
    std::optional<long> fake_kib;
    long fake_delay = 0;
    app::RemoteOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--data" && has_value) {
            data = argv[++i];
        } else if (arg == "--no-engine") {
            start_engine = false;
        } else if (arg == "--port" && has_value) {
            auto p = number(argv[++i]);
            if (!p || *p < 1 || *p > 65535 - 9) return usage();
            options.first_port = static_cast<std::uint16_t>(*p);
        } else if (arg == "--adapters" && has_value) {
            options.adapters = [file = std::string(argv[++i])] { return app::adapters_from_file(file); };
        } else if (arg == "--test-clock") {
            test_clock = true;
        } else if (arg == "--fake-snapshot" && has_value) {
            fake_kib = number(argv[++i]);
            if (!fake_kib) return usage();
        } else if (arg == "--max-per-address" && has_value) {
            auto n = number(argv[++i]);
            if (!n || *n < 1) return usage();
            options.server.slots.max_per_address = static_cast<std::size_t>(*n);
        } else if (arg == "--fake-delay" && has_value) {
            auto ms = number(argv[++i]);
            if (!ms) return usage();
            fake_delay = *ms;
        } else {
            return usage();
        }
    }
    if (!data) return usage();
    app::keep_request_memory_mapped();

    auto redirect = engine::DataFolderRedirect::make(*data);
    if (!redirect) {
        std::fprintf(stderr, "nao consegui usar a pasta de dados %s\n", data->c_str());
        return 2;
    }
    auto log_guard = engine::init_logging_in(*data / "logs", "app");
    engine::logger("tavrilen_app_lib")->info("app iniciado");

    std::optional<library::Host> real;
    std::optional<Relay::Fake> fake;
    if (fake_kib) {
        fake = Relay::Fake{std::make_shared<const json::Value>(fake_snapshot(*fake_kib)),
                           std::chrono::milliseconds(fake_delay)};
    } else {
        library::HostOptions host_options;
        host_options.config_path = *data / "config.json";
        host_options.setlists_dir = *data / "setlists";
        host_options.auto_setup = true;
        host_options.start_engine = start_engine;
        auto host = library::spawn_host(std::move(host_options));
        if (!host) {
            std::fprintf(stderr, "%s\n", host.error().message().c_str());
            return 1;
        }
        real = std::move(*host);
    }
    auto relay = std::make_unique<Relay>(std::move(real), std::move(fake));

    // The test clock starts at a fixed point and moves only with #advance.
    auto advanced = std::make_shared<std::atomic<long long>>(0);
    if (test_clock) {
        const auto start = Clock::now();
        options.clock = [start, advanced] { return start + std::chrono::milliseconds(advanced->load()); };
    }
    options.settings_file = *data / app::kRemoteFileName;

    auto ctx = std::make_shared<app::ShellContext>();
    ctx->host = relay->handle();
    ctx->logs_dir = *data / "logs";
    ctx->set_remote(app::remote_command_table<app::RemoteCommands>(
        app::remote_init(relay->handle(), &app::embedded_file, std::move(options))));

    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const auto space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        std::string out;
        if (word == "#sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(number(rest).value_or(0)));
            out = "ok";
        } else if (word == "#advance") {
            *advanced += number(rest).value_or(0);
            out = "ok";
        } else if (word == "#stop-host") {
            relay->stop();
            out = "ok";
        } else {
            json::Value args = json::Value::object();
            if (!rest.empty()) {
                auto parsed = json::parse(rest);
                if (!parsed) {
                    out = "err " + parsed.error().message();
                } else {
                    args = std::move(*parsed);
                }
            }
            if (out.empty()) out = shell_answer(*ctx, word, std::move(args));
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    // The host and the server end with the process, as the program's do.
    std::fflush(stdout);
    std::quick_exit(0);
}
