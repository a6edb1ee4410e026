// tavrilen-cloud: the cloud commands without a window, routed as the shell routes them.
//
//   tavrilen-cloud --app-data DIR --base-url URL [--secrets file:PATH] [--read-timeout-s N]
//                  [--browser-cmd PROG] [--google-endpoint URL] [--ca-file F]
//                  [--poll-ms N] [--deadline-s N]
//   tavrilen-cloud sections-zip SONG_FOLDER TRACK...
//
// DIR holds nuvem.json; URL is the cloud service's base address; PATH is the test credential
// file (without --secrets, the desktop keyring); PROG opens addresses in place of xdg-open; F
// adds one trust anchor; --poll-ms and --deadline-s replace the section analysis's wait between
// questions (3000 ms) and its deadline (1200 s). sections-zip writes the section-analysis zip of
// the tracks to standard output ("err <text>" on standard error, exit 1). Standard input, one
// line each:
//
//   NAME [ARGS-JSON]      -> "ok <JSON>" or "err <text>"; events first, as "event NAME <payload>"
//   #dialog PATH|cancel   -> "ok"; the answer of the following dialogs
//   #deep-link PAYLOAD    -> "tickets <JSON array>", the tickets the sign-in handler takes out
//   #sleep MS             -> "ok" after MS milliseconds
//
// Lines run one at a time in order, except cloud_cancel, which is answered at once.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/cloud/cloud_app.h"
#include "app/cloud/commands.h"
#include "app/cloud/deep_link.h"
#include "app/shell/router.h"
#include "app/shell/runtime.h"
#include "platform/json/parse.h"
#include "platform/json/print.h"
#include "platform/shell/call.h"

namespace {

using namespace tavrilen;

constexpr std::string_view kUsage =
    "uso: tavrilen-cloud --app-data PASTA --base-url URL [--secrets file:CAMINHO] [--read-timeout-s N]\n"
    "                    [--browser-cmd PROGRAMA] [--google-endpoint URL] [--ca-file ARQUIVO]\n"
    "                    [--poll-ms N] [--deadline-s N]\n"
    "     tavrilen-cloud sections-zip PASTA_DA_MUSICA FAIXA...\n";

std::mutex g_out;

void print_line(const std::string& line)
{
    std::lock_guard lock(g_out);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class PrintedEvents final : public platform::EventSink {
public:
    void emit(std::string_view name, std::string_view payload) override
    {
        print_line("event " + std::string(name) + " " + std::string(payload));
    }
};

class ScriptedDialogs final : public platform::DialogProvider {
public:
    std::optional<std::string> pick(const platform::DialogRequest&) override
    {
        std::lock_guard lock(mutex_);
        return answer_;
    }
    void set(std::optional<std::string> answer)
    {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }

private:
    std::mutex mutex_;
    std::optional<std::string> answer_;
};

/** Runs one command through the router and waits for its answer.  */
std::string run_command(app::ShellContext& ctx, const std::string& name, const std::string& args_text)
{
    json::Value args = json::Value::object();
    if (!args_text.empty()) {
        auto parsed = json::parse(args_text);
        if (!parsed) return "err argumentos invalidos: " + parsed.error().message();
        args = std::move(*parsed);
    }
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    auto responder = std::make_shared<platform::FunctionResponder>(
        [answer](std::string json) { answer->set_value("ok " + json); },
        [answer](std::string text) { answer->set_value("err " + text); });
    (void)app::invoke_handler(ctx, platform::Call(name, std::move(args), responder));
    return future.get();
}

}  // namespace

namespace tavrilen::tools {
int sections_zip_main(int argc, char** argv);
}

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string_view(argv[1]) == "sections-zip") return tavrilen::tools::sections_zip_main(argc, argv);
    std::optional<std::string> data, base_url, secrets, browser, google, ca_file;
    std::optional<long> read_timeout, poll_ms, deadline_s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--app-data") {
            data = value;
        } else if (flag == "--base-url") {
            base_url = value;
        } else if (flag == "--secrets") {
            secrets = value;
        } else if (flag == "--browser-cmd") {
            browser = value;
        } else if (flag == "--google-endpoint") {
            google = value;
        } else if (flag == "--ca-file") {
            ca_file = value;
        } else if (flag == "--read-timeout-s") {
            read_timeout = std::strtol(value.c_str(), nullptr, 10);
        } else if (flag == "--poll-ms") {
            poll_ms = std::strtol(value.c_str(), nullptr, 10);
        } else if (flag == "--deadline-s") {
            deadline_s = std::strtol(value.c_str(), nullptr, 10);
        } else {
            std::fputs(kUsage.data(), stderr);
            return 2;
        }
    }
    if (argc % 2 == 0 || !data || !base_url) {
        std::fputs(kUsage.data(), stderr);
        return 2;
    }
    auto store = platform::secret_store_from_setting(secrets.value_or(""));
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().message().c_str());
        return 2;
    }

    app::TaskRuntime runtime;
    auto ctx = std::make_shared<app::ShellContext>();
    ctx->runtime = &runtime;
    auto dialogs = std::make_shared<ScriptedDialogs>();
    ctx->dialogs = dialogs;
    ctx->events->set_page(std::make_shared<PrintedEvents>());

    auto cloud_app = std::make_shared<app::cloud::CloudApp>();
    cloud_app->app_data_folder = [folder = std::filesystem::path(*data)]() -> Result<std::filesystem::path> { return folder; };
    cloud_app->secrets = *store;
    cloud_app->events = ctx->events;
    cloud_app->dialogs = dialogs;
    cloud_app->cancel = &ctx->cloud_cancel;
    cloud_app->settings.default_cloud_server = *base_url;
    if (read_timeout && *read_timeout > 0) cloud_app->settings.agent.read_timeout = std::chrono::seconds(*read_timeout);
    if (browser) cloud_app->settings.browser_program = *browser;
    if (google) cloud_app->settings.google_authorization_endpoint = *google;
    if (ca_file) cloud_app->settings.agent.extra_ca_file = *ca_file;
    if (poll_ms && *poll_ms >= 0) cloud_app->settings.sections_poll = std::chrono::milliseconds(*poll_ms);
    if (deadline_s && *deadline_s >= 0) cloud_app->settings.sections_deadline = std::chrono::seconds(*deadline_s);
    ctx->cloud = [cloud_app](std::string_view name, const json::Value& args) {
        return app::cloud::run_cloud_command(*cloud_app, name, args);
    };

    // The reader answers cloud_cancel at once; every other line waits its turn on the runner.
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> queue;
    bool done = false;
    std::thread runner([&] {
        while (true) {
            std::string line;
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return done || !queue.empty(); });
                if (queue.empty()) return;
                line = std::move(queue.front());
                queue.pop_front();
            }
            const auto space = line.find(' ');
            const std::string name = line.substr(0, space);
            const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
            if (name == "#dialog") {
                dialogs->set(rest == "cancel" ? std::nullopt : std::optional(rest));
                print_line("ok");
            } else if (name == "#sleep") {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(rest.c_str(), nullptr, 10)));
                print_line("ok");
            } else if (name == "#deep-link") {
                app::cloud::TicketSlot slot;
                json::Value tickets = json::Value::array();
                slot.sender = [&tickets](std::string t) {
                    tickets.push_back(std::move(t));
                    return true;
                };
                app::cloud::deliver_login_tickets(rest, slot);
                print_line("tickets " + json::to_compact_text(tickets));
            } else if (name.starts_with("#")) {
                print_line("ok");
            } else {
                print_line(run_command(*ctx, name, rest));
            }
        }
    });
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line == "cloud_cancel" || line.starts_with("cloud_cancel ")) {
            print_line(run_command(*ctx, "cloud_cancel", line.size() > 13 ? line.substr(13) : std::string()));
            continue;
        }
        std::lock_guard lock(mutex);
        queue.push_back(std::move(line));
        cv.notify_one();
    }
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    cv.notify_one();
    runner.join();
    std::fflush(stdout);
    std::quick_exit(0);
}
