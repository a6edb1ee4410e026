// Polling the host at library scale: call_host round trips with 200, 2,000 and 5,000 songs, each
// with its reply encoded as the JSON text `host_call` answers (write_reply_json): what the page
// and `tavrilen-hostctl` wait for, short of the transport.
//
// Run: build/<dir>/bench/bench_host_scale. Each size gets its own host without an engine (as
// `tavrilen-hostctl --no-engine`) over a songs folder of generated songs (two small WAV tracks
// each, a loops folder beside them) and a setlist of ten of them (scaled_library.h).
//
//   BM_PollBaseline/S   clear_messages: the channel round trip alone ({"type":"ok"})
//   BM_PollHot/S        snapshot with the current cold_rev (the page's and phones' steady poll)
//   BM_PollFull/S       snapshot without cold_rev: the whole record
//     p50_us / p99_us are per-call latencies, encoding included; bytes is the reply's size.
//     Targets at 2,000 songs: hot p50 about 1.1x the baseline, full p50 < 2,000 us, and neither
//     growing with S beyond the bytes it returns.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/codec/encode.h"
#include "bench/scaled_library.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::library;
using bench::ScaledHost;
using Clock = std::chrono::steady_clock;

ScaledHost& scaled(int songs)
{
    static std::map<int, std::unique_ptr<ScaledHost>> hosts;
    auto& h = hosts[songs];
    if (!h) h = std::make_unique<ScaledHost>(songs);
    return *h;
}

double percentile(std::vector<double>& v, double q)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

template <class MakeCmd>
void round_trips(benchmark::State& state, MakeCmd make)
{
    ScaledHost& h = scaled(static_cast<int>(state.range(0)));
    std::vector<double> us;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto reply = call_host(*h.host, make(h));
        std::string text;
        text.reserve(128);
        if (!reply || !app::write_reply_json(*reply, text)) {
            state.SkipWithError("no reply");
            return;
        }
        benchmark::DoNotOptimize(text.data());
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        bytes = text.size();
    }
    state.counters["p50_us"] = percentile(us, 0.50);
    state.counters["p99_us"] = percentile(us, 0.99);
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_PollBaseline(benchmark::State& state)
{
    round_trips(state, [](ScaledHost&) { return Cmd{cmd::ClearMessages{}}; });
}
void BM_PollHot(benchmark::State& state)
{
    round_trips(state, [](ScaledHost& h) { return Cmd{cmd::Snapshot{h.cold}}; });
}
void BM_PollFull(benchmark::State& state)
{
    round_trips(state, [](ScaledHost&) { return Cmd{cmd::Snapshot{}}; });
}

BENCHMARK(BM_PollBaseline)->Arg(200)->Arg(2000)->Arg(5000)->UseRealTime();
BENCHMARK(BM_PollHot)->Arg(200)->Arg(2000)->Arg(5000)->UseRealTime();
BENCHMARK(BM_PollFull)->Arg(200)->Arg(2000)->Arg(5000)->UseRealTime();

}  // namespace
