// The updater's two heavy steps against their peers on the same bytes:
//
//   BM_Verify/{ED,Ed}          verify_minisign of a 200 MB package held in memory
//   BM_PeerMinisign/{ED,Ed}    `minisign -V` of the same package from a file (the peer)
//   BM_Download/{1,0}          http_get of 200 MB from a loopback server, a callback per chunk
//                              holding the package in one buffer as the updater does (1), or
//                              only counting it (0: what the holding costs)
//   BM_PeerCurl                `curl -o /dev/null` of the same address (the peer)
//   BM_PackageMemory/{1,0}     `tavrilen-update install` offered a 3 GiB package, with its
//                              Content-Length (1) or without (0): the whole process's peak
//                              memory ("peak_MiB") while the package limit (512 MiB) refuses it
//   BM_PackageMemoryNoLimit    the same without a length and with a limit above 3 GiB: what an
//                              unbounded download holds (needs 3 GiB of free memory)
//   BM_PeerCurlMemory          `curl -o /dev/null` of the same 3 GiB body: the peer's peak memory
//
// Wall time (UseRealTime); bytes_per_second is the figure to compare. Needs Debian's minisign
// and curl; the package and keys are made in a temporary folder at start.
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "platform/update/http_get.h"
#include "platform/update/minisign.h"
#include "platform/update/package_buffer.h"
#include "platform/update/updater.h"
#include "platform/update/testing/loopback_http.h"
#include "platform/update/testing/update_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrilen::platform;

constexpr std::size_t kPackageBytes = 200u << 20;

struct Fixture {
    testing::TempDir dir;
    std::shared_ptr<const std::string> package;
    std::string key_file;
    std::string sig_ed, sig_legacy;
    testing::LoopbackHttp server;

    Fixture()
    {
        std::string p(kPackageBytes, '\0');
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (std::size_t i = 0; i + 8 <= p.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(p.data() + i, &x, 8);
        }
        package = std::make_shared<const std::string>(std::move(p));
        auto signer = testing::make_signer(dir.path());
        if (!signer) return;
        key_file = signer->public_key_file;
        sig_ed = signer->sign(*package);
        testing::write_text(dir.path() / "data.ED.sig", sig_ed);
        sig_legacy = signer->sign(*package, true);
        testing::write_text(dir.path() / "data.Ed.sig", sig_legacy);
        server.set("/pkg", {200, "OK", package});
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_Verify(benchmark::State& state)
{
    auto& f = fixture();
    const bool legacy = state.range(0) == 1;
    auto sig = read_minisign_signature(legacy ? f.sig_legacy : f.sig_ed);
    auto key = read_minisign_key(f.key_file);
    if (!sig || !key) return state.SkipWithError("no minisign fixture");
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(f.package->data()), f.package->size());
    for (auto _ : state) {
        if (!verify_minisign(bytes, *sig, *key)) state.SkipWithError("verification failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
    state.SetLabel(legacy ? "Ed" : "ED");
}

void BM_PeerMinisign(benchmark::State& state)
{
    auto& f = fixture();
    const char* alg = state.range(0) == 1 ? "Ed" : "ED";
    const std::string cmd = "cd '" + f.dir.path().string() + "' && minisign -V -q -p k.pub -m data -x data." + alg + ".sig";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("minisign -V failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
    state.SetLabel(alg);
}

void BM_Download(benchmark::State& state)
{
    auto& f = fixture();
    const bool hold = state.range(0) == 1;
    std::size_t chunks = 0;
    for (auto _ : state) {
        PackageBuffer held;  // as the updater holds the package
        std::uint64_t done = 0;
        auto r = http_get(f.server.url("/pkg"), {"application/octet-stream", {}},
                          [&](std::span<const std::uint8_t> c, std::optional<std::uint64_t> total) -> tavrilen::Result<void> {
                              if (hold) {
                                  if (held.size() == 0 && total) (void)held.reserve(*total);
                                  if (auto a = held.append(c); !a) return a;
                              }
                              done += c.size();
                              ++chunks;
                              benchmark::DoNotOptimize(done);
                              return tavrilen::ok();
                          });
        if (!r || done != kPackageBytes) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
    state.counters["events"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kAvgIterations);
    state.SetLabel(hold ? "held in memory" : "counted only");
}

void BM_PeerCurl(benchmark::State& state)
{
    auto& f = fixture();
    const std::string cmd = "curl -s -o /dev/null '" + f.server.url("/pkg") + "'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

// ---- Peak memory of a whole process offered a 3 GiB package ----------------------------------

constexpr std::uint64_t kHugeBytes = std::uint64_t{3} << 30;

/** A signed manifest whose package route serves 3 GiB made as they are sent.  */
struct HugeOffer {
    testing::TempDir dir;
    testing::LoopbackHttp server;
    bool ready = false;

    HugeOffer()
    {
        auto signer = testing::make_signer(dir.path() / "keys");
        if (!signer) return;
        testing::write_text(dir.path() / "k.pub", signer->public_key_file);
        const std::string sig = base64_encode(signer->sign("any bytes: the download is refused first"));
        for (const bool announced : {true, false}) {
            const std::string pkg = announced ? "/huge-announced" : "/huge";
            testing::Route route;
            route.generated_bytes = kHugeBytes;
            route.announce_length = announced;
            server.set(pkg, route);
            server.set(pkg + ".json", {200, "OK", std::make_shared<const std::string>(
                                                      R"({"version":"9.0.0","url":")" + server.url(pkg) +
                                                      R"(","signature":")" + sig + R"("})")});
        }
        std::filesystem::create_directories(dir.path() / "app" / "prog");
        ready = true;
    }
};

HugeOffer& huge_offer()
{
    static HugeOffer offer;
    return offer;
}

/** Runs `argv` to its end; its peak resident memory in MiB, or -1 when it could not run.  */
double peak_mib(std::vector<std::string> argv)
{
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void run_update_tool(benchmark::State& state, const std::string& route, std::uint64_t limit)
{
    auto& offer = huge_offer();
    if (!offer.ready) return state.SkipWithError("no minisign fixture");
    double peak = 0;
    for (auto _ : state) {
        peak = peak_mib({TAVRILEN_UPDATE_TOOL, "install", "--endpoint", offer.server.url(route + ".json"), "--pubkey",
                         (offer.dir.path() / "k.pub").string(), "--install-dir", (offer.dir.path() / "app" / "prog").string(),
                         "--max-package-bytes", std::to_string(limit)});
        if (peak < 0) state.SkipWithError("tavrilen-update did not run");
    }
    state.counters["peak_MiB"] = peak;
}

void BM_PackageMemory(benchmark::State& state)
{
    run_update_tool(state, state.range(0) == 1 ? "/huge-announced" : "/huge", tavrilen::platform::kDefaultMaxPackageBytes);
    state.SetLabel(state.range(0) == 1 ? "Content-Length 3 GiB" : "no Content-Length");
}

void BM_PackageMemoryNoLimit(benchmark::State& state)
{
    run_update_tool(state, "/huge", kHugeBytes + 1);
    state.SetLabel("no Content-Length, no limit below the body");
}

void BM_PeerCurlMemory(benchmark::State& state)
{
    auto& offer = huge_offer();
    double peak = 0;
    for (auto _ : state) peak = peak_mib({"curl", "-s", "-o", "/dev/null", offer.server.url("/huge")});
    state.counters["peak_MiB"] = peak;
}

BENCHMARK(BM_PackageMemory)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PackageMemoryNoLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PeerCurlMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK(BM_Verify)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PeerMinisign)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Download)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PeerCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
