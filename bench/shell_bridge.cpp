// POST /invoke snapshot through the windowless bridge, with 1 and 3 pollers asking at once (each
// its own kept-alive connection, as the page's poller does). Counters p50_us and p99_us are the
// measured poller's request latencies. The host runs without an engine on an empty library.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/shell/bridge_server.h"
#include "app/shell/router.h"
#include "app/shell/testing/http_client.h"
#include "library/host/host.h"

namespace {

using namespace tavrilen;
using Clock = std::chrono::steady_clock;

void BM_InvokeSnapshot(benchmark::State& state)
{
    const int pollers = static_cast<int>(state.range(0));
    const auto dir = std::filesystem::temp_directory_path() / ("tavrilen-bench-bridge-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    library::HostOptions o;
    o.config_path = dir / "config.json";
    o.setlists_dir = dir / "setlists";
    o.start_engine = false;
    auto ctx = std::make_shared<app::ShellContext>();
    ctx->host = std::make_shared<library::Host>(*library::spawn_host(std::move(o)));
    ctx->runtime = &app::shared_runtime();
    auto server = *app::BridgeServer::start({0, false}, {}, [ctx](platform::Call c) { (void)app::invoke_handler(*ctx, std::move(c)); });

    const std::string body = R"({"name":"host_call","args":{"cmd":{"cmd":"snapshot"}}})";
    std::atomic<bool> stop{false};
    std::vector<std::thread> others;
    for (int i = 1; i < pollers; ++i) {
        others.emplace_back([&] {
            app::testing::HttpClient c(server->port());
            while (!stop.load()) (void)c.post("/invoke", body);
        });
    }
    app::testing::HttpClient client(server->port());
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto r = client.post("/invoke", body);
        benchmark::DoNotOptimize(r.body.data());
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    stop = true;
    for (auto& t : others) t.join();
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    server->stop();
    ctx->host.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_InvokeSnapshot)->ArgName("pollers")->Arg(1)->Arg(3)->UseRealTime();

}  // namespace
