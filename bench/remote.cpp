// The phone remote's per-request costs that do not wait on the host: the status record with its
// QR code (Setup polls it), the code check, and the routing of a refused request.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/remote/code_check.h"
#include "app/remote/remote_state.h"
#include "app/remote/router.h"
#include "app/remote/status.h"

namespace {

using namespace tavrilen::app;

// Fills the settings by hand, so the status and routing benchmarks get a state that reads as
// switched on without a server being started here. The first two constructor arguments are null,
// so only paths that need neither of them may be measured with it.
std::shared_ptr<RemoteState> running_state()
{
    RemoteOptions options;
    options.settings_file = "/nonexistent/remoto.json";
    // A fixed adapter list keeps the result independent of the network interfaces of the machine
    // that runs the benchmark.
    options.adapters = [] {
        return std::vector<AdapterAddress>{{"Wi-Fi", "192.168.0.10"}, {"Ethernet", "10.0.0.5"}, {"docker0", "172.17.0.1"}};
    };
    auto state = std::make_shared<RemoteState>(nullptr, nullptr, options);
    state->settings.on = true;
    state->settings.lyrics = true;
    state->settings.pin = "123456";
    state->settings.token = "00112233445566778899aabbccddeeff";
    state->settings.server = RunningServer{nullptr, std::nullopt, 7878};
    return state;
}

void BM_StatusWithQr(benchmark::State& st)
{
    // Built once outside the loop, so the timing covers only building the status and turning it
    // into JSON.
    auto state = running_state();
    for (auto _ : st) {
        std::string json = remote_status_json(build_remote_status(*state));
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_StatusWithQr)->Unit(benchmark::kMicrosecond);

void BM_CodeCheck(benchmark::State& st)
{
    FailureMap map(nullptr);
    const HeaderList headers{{"Host", "192.168.0.10:7878"}, {"User-Agent", "phone"}, {"X-Tavril-Key", "123456"}};
    for (auto _ : st) {
        // The code is taken from the headers inside the loop, so that lookup is timed too; it
        // equals the PIN passed beside it.
        const CodeCheck c = map.check("192.168.0.20", request_code(headers), "123456", "00112233445566778899aabbccddeeff");
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_CodeCheck);

void BM_WrongCodeWithFullMap(benchmark::State& st)
{
    // Above 1024 records every counted wrong code thins the map: the worst case of the check.
    FailureMap map(nullptr);
    // An hour ahead, so no record reaches its time during the run.
    const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
    // Splitting i by 256 gives each record its own address: i = 1099 becomes 10.1.4.75.
    for (int i = 0; i < 1100; ++i) map.put("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), {0, later});
    for (auto _ : st) {
        const CodeCheck c = map.check("192.168.0.20", "999999", "123456", "00112233445566778899aabbccddeeff");
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_WrongCodeWithFullMap)->Unit(benchmark::kMicrosecond);

void BM_RouteRefusedCall(benchmark::State& st)
{
    auto state = running_state();
    HttpRequest request;
    request.method = "POST";
    request.target = "/api/call";
    // This key matches neither the PIN nor the token set in running_state.
    request.headers = {{"Host", "x"}, {"X-Tavril-Key", "wrong"}};
    for (auto _ : st) {
        HttpResponse r = remote_handle_request(request, *state);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RouteRefusedCall);

}  // namespace
