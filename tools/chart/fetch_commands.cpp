// tavrilen-chart check, decode and fetch.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <gtk/gtk.h>

#include "app/shell/chart_fetch.h"
#include "app/shell/chart_link.h"
#include "platform/json/parse.h"
#include "platform/shell/gtk_shell.h"
#include "tools/chart/commands.h"

namespace tavrilen::tools::chart {

namespace {

// Goes to standard error with status 2, which keeps it apart from the answer lines on standard
// output.
int usage(const char* text)
{
    std::fprintf(stderr, "uso: tavrilen-chart %s\n", text);
    return 2;
}

// Flushed per line so a program reading through a pipe gets each answer at once, not when the
// buffer fills.
void print_line(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// getline removes only the newline, so input with CRLF endings would keep a trailing carriage
// return.
std::string strip_cr(std::string line)
{
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

// Answers each input line with one output line, in order. A refused link or bad JSON is an answer,
// not a failure, so the status stays 0.
int cmd_check(const std::vector<std::string>& args)
{
    if (args.size() != 2 || args[0] != "--domain") return usage("check --domain D");
    const std::string& domain = args[1];
    std::string line;
    while (std::getline(std::cin, line)) {
        auto value = json::parse(strip_cr(line));
        if (!value || !value->is_string()) {
            print_line("err a linha nao e um texto JSON");
            continue;
        }
        auto r = app::check_chart_link(value->get<std::string>(), domain);
        print_line(r ? std::string("ok") : "err " + r.error().message());
    }
    return 0;
}

int cmd_decode(const std::vector<std::string>& args)
{
    if (!args.empty()) return usage("decode");
    std::string line;
    while (std::getline(std::cin, line)) print_line(app::chart_answer_json(app::decode_hand_back(strip_cr(line))));
    return 0;
}

int cmd_fetch(const std::vector<std::string>& args)
{
    app::ChartFetchSettings settings;
    std::vector<std::string> urls;
    bool have_domain = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--domain" && i + 1 < args.size()) {
            settings.domain = args[++i];
            have_domain = true;
        } else if (args[i] == "--wait-s" && i + 1 < args.size()) {
            char* end = nullptr;
            const double s = std::strtod(args[++i].c_str(), &end);
            // Text left after the number is refused, and !(s >= 0) catches NaN as well as
            // negatives. The upper bound is an hour; 1.5 becomes 1500 ms.
            if (end == nullptr || *end != '\0' || !(s >= 0) || s > 3600) return usage("fetch: --wait-s N");
            settings.wait = std::chrono::milliseconds(static_cast<long long>(s * 1000));
        } else if (args[i] == "--ignore-tls-errors") {
            settings.ignore_tls_errors = true;
        } else {
            urls.push_back(args[i]);
        }
    }
    if (!have_domain || urls.empty()) return usage("fetch --domain D [--wait-s N] [--ignore-tls-errors] URL...");
    // Checked before the worker starts, since the GTK loop below cannot run without a display.
    if (!platform::gtk_display_available()) {
        print_line("err sem tela: o fetch precisa de um display (use xvfb-run)");
        return 1;
    }
    // Fetching runs on a worker because the main thread is taken by the GTK loop. The lambda
    // captures urls and settings by reference, which holds because the thread is joined before
    // they go out of scope.
    std::thread worker([&] {
        for (const std::string& url : urls) {
            auto chart = app::fetch_chart(url, settings, [](const std::string& label, std::uint64_t) {
                print_line("window " + label);
            });
            // A failed address prints its error and the loop goes on to the next, without changing
            // the exit status.
            print_line(chart ? "ok " + app::chart_answer_json(*chart) : "err " + chart.error().message());
        }
        // Posted to the main thread, where the loop runs, after the last address; without it
        // gtk_main would never return.
        platform::post_to_main([] { gtk_main_quit(); });
    });
    gtk_main();
    worker.join();
    return 0;
}

}  // namespace tavrilen::tools::chart
