// The shell's command path: `host_call` snapshot through the router and the reply path against
// call_host alone (the difference is what the shell adds), and the asset lookup of the page's
// script with its decompression.
//
//   BM_CallHost/{full,hot}        call_host(snapshot) + write_reply_json, on the calling thread
//   BM_HostCallRouted/{full,hot}  invoke_handler -> worker -> pool -> call_host -> JSON -> answer
//   BM_AssetLookupScript          asset_lookup of a 425 KB script stored with Brotli (best)
//
// Latency counters p50_us and p99_us come from every iteration's own time. The host runs without
// an engine on an empty library.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <brotli/encode.h>

#include "app/codec/encode.h"
#include "app/shell/router.h"
#include "app/shell/runtime.h"
#include "library/host/host.h"
#include "platform/json/parse.h"
#include "platform/shell/assets.h"

namespace {

using namespace tavrilen;
using Clock = std::chrono::steady_clock;

// Owns a host and the temporary directory its config and setlists paths point into. The
// constructor also takes one snapshot, because a hot request can only be built from a cold_rev the
// host has already reported.
struct HostFixture {
    std::filesystem::path dir;
    std::shared_ptr<library::Host> host;
    std::uint64_t cold_rev = 0;

    HostFixture()
    {
        // The process id in the name keeps two runs at the same time out of each other's
        // directory.
        dir = std::filesystem::temp_directory_path() / ("tavrilen-bench-shell-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        library::HostOptions o;
        o.config_path = dir / "config.json";
        o.setlists_dir = dir / "setlists";
        o.start_engine = false;
        host = std::make_shared<library::Host>(*library::spawn_host(std::move(o)));
        // This untimed snapshot goes through the same JSON writer as the timed ones; cold_rev is
        // then read back from data.cold_rev in the reply text.
        auto reply = library::call_host(*host, library::Cmd{library::cmd::Snapshot{}});
        std::string text;
        (void)app::write_reply_json(*reply, text);
        cold_rev = (*json::parse(text))["data"]["cold_rev"].get<std::uint64_t>();
    }
    ~HostFixture()
    {
        // The fixture lets go of its host before the directory that host was configured with is
        // removed. The error_code overload below reports a failed removal without throwing out of
        // the destructor.
        host.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    library::Cmd snapshot(bool hot) const
    {
        library::cmd::Snapshot s;
        // A full request leaves cold unset; a hot one carries the revision read at construction.
        if (hot) s.cold = cold_rev;
        return library::Cmd{s};
    }
};

HostFixture& fixture()
{
    // Built on the first call and shared by both host benchmarks. They call it ahead of their
    // loops, so starting the host falls in no sample.
    static HostFixture f;
    return f;
}

// Sorts the caller's samples in place, so their order in time is lost afterwards.
void report(benchmark::State& state, std::vector<double>& us)
{
    // Without samples, size() - 1 would wrap around and the indexing below would read past the
    // end.
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    // With 1000 samples this is index 990, and p50 is index 500; a single sample gives index 0 for
    // both.
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_CallHost(benchmark::State& state)
{
    const bool hot = state.range(0) == 1;
    auto& f = fixture();
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto reply = library::call_host(*f.host, f.snapshot(hot));
        std::string text;
        text.reserve(128);
        (void)app::write_reply_json(*reply, text);
        benchmark::DoNotOptimize(text.data());
        // The clock is read before push_back runs, so a growing vector doesn't lengthen this
        // sample.
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    report(state, us);
}
BENCHMARK(BM_CallHost)->ArgName("hot")->Arg(0)->Arg(1)->UseRealTime();

void BM_HostCallRouted(benchmark::State& state)
{
    const bool hot = state.range(0) == 1;
    auto& f = fixture();
    app::ShellContext ctx;
    ctx.host = f.host;
    ctx.runtime = &app::shared_runtime();
    const std::string args = hot ? R"({"cmd":{"cmd":"snapshot","cold":)" + std::to_string(f.cold_rev) + "}}"
                                 : R"({"cmd":{"cmd":"snapshot"}})";
    // Parsed once ahead of the loop, so the samples leave out parsing the request.
    const json::Value parsed = *json::parse(args);
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::promise<std::string> answer;
        auto done = answer.get_future();
        // Both callbacks fulfil the same promise, so an error ends the wait just as an answer does
        // and is timed like one. A promise takes one value only: a second call would throw.
        auto responder = std::make_shared<platform::FunctionResponder>(
            [&](std::string j) { answer.set_value(std::move(j)); }, [&](std::string e) { answer.set_value(std::move(e)); });
        (void)app::invoke_handler(ctx, platform::Call("host_call", parsed, responder));
        // Blocks until a callback has run, which puts the whole round trip inside the sample.
        benchmark::DoNotOptimize(done.get());
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    report(state, us);
}
// Wall time matters here: the calling thread mostly waits, and its CPU time would miss work done
// on other threads.
BENCHMARK(BM_HostCallRouted)->ArgName("hot")->Arg(0)->Arg(1)->UseRealTime();

/** A minified-looking script of `size` bytes: identifiers, punctuation and numbers.  */
std::vector<std::uint8_t> script_like(std::size_t size)
{
    static const char* kWords[] = {"function", "return", "const", "let", "this", "props", "state", "useEffect",
                                   "useState", "createElement", "children", "className", "onClick", "null", "true",
                                   "false", "snapshot", "transport", "position_s", "invoke", "setlist", "rows"};
    // The fixed seed yields the same script on every run, so the compressed size stays comparable.
    std::mt19937 rng(42);
    std::string out;
    while (out.size() < size) {
        out += kWords[rng() % std::size(kWords)];
        switch (rng() % 6) {
        case 0: out += "("; break;
        case 1: out += "){"; break;
        case 2: out += "}"; break;
        case 3: out += "=" + std::to_string(rng() % 1000) + ";"; break;
        case 4: out += "."; break;
        default: out += ","; break;
        }
        if (rng() % 5 == 0) out += static_cast<char>('a' + rng() % 26);
    }
    // The last token may overshoot the requested size; this cuts the text to exactly that length.
    out.resize(size);
    return {out.begin(), out.end()};
}

void BM_AssetLookupScript(benchmark::State& state)
{
    const auto plain = script_like(425'642);
    std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(plain.size()));
    // Passed in as the buffer's capacity, and overwritten by the encoder with the length it wrote.
    std::size_t packed_size = packed.size();
    BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, plain.size(), plain.data(),
                          &packed_size, packed.data());
    // Has to come before the table is built, so that the entry covers just the compressed bytes.
    packed.resize(packed_size);
    const platform::AssetEntry table[] = {{"/assets/index-eMB96wqL.js", packed, plain.size()},
                                          {"/index.html", {}, 0}};
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto file = platform::asset_lookup(table, "/assets/index-eMB96wqL.js");
        benchmark::DoNotOptimize(file->bytes.data());
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    state.counters["stored_bytes"] = static_cast<double>(packed.size());
    // Throughput counts decompressed bytes: 10 iterations report 4,256,420, whatever stored_bytes
    // says.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
    report(state, us);
}
// The unit changes only the benchmark's own time columns; the p50_us and p99_us counters stay in
// microseconds.
BENCHMARK(BM_AssetLookupScript)->Unit(benchmark::kMillisecond);

}  // namespace
