// fetch_chart end to end on a loopback HTTPS page: link check, window built, page loaded, chart
// handed back, window destroyed. Needs a display (run it under xvfb-run); the GTK loop runs on
// its own thread, the fetches on the benchmark's.
//
//   BM_FetchChart   one whole fetch; the goal is under 2 s
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include "app/shell/chart_fetch.h"
#include "app/shell/testing/https_page.h"
#include "app/shell/testing/shell_fixtures.h"
#include "platform/shell/gtk_shell.h"

namespace {

using namespace tavrilen;

void BM_FetchChart(benchmark::State& state)
{
    app::testing::TempDir dir;
    app::testing::HttpsPage page(dir.path());
    if (!page.ready()) return state.SkipWithError("no openssl or python3");
    page.put("/artista/musica", "<!doctype html><meta charset=utf-8><h1>Canção</h1><pre>[Intro] C G\nEu canto a primeira "
                                "linha da letra\nE a segunda linha da letra</pre>");
    std::promise<bool> ready;
    std::thread gtk([&] {
        ready.set_value(platform::gtk_display_available());
        gtk_main();
    });
    if (!ready.get_future().get()) {
        gtk.detach();
        return state.SkipWithError("no display");
    }
    app::ChartFetchSettings settings;
    settings.domain = "localhost";
    settings.ignore_tls_errors = true;
    settings.wait = std::chrono::seconds(20);
    for (auto _ : state) {
        auto got = app::fetch_chart(page.url("/artista/musica/"), settings);
        if (!got) state.SkipWithError(got.error().message().c_str());
    }
    platform::post_to_main([] { gtk_main_quit(); });
    gtk.join();
}

BENCHMARK(BM_FetchChart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
