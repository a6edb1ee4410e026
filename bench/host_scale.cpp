// Polling the host at library scale: call_host round trips with 200, 2,000 and 5,000 songs.
//
// Run: build/<dir>/bench/bench_host_scale. Each size gets its own host without an engine (as
// `tavrilen-hostctl --no-engine`) over a songs folder of generated songs (two small WAV tracks
// each, a loops folder beside them) and a setlist of ten of them.
//
//   BM_PollBaseline/S   clear_messages: the channel round trip alone
//   BM_PollHot/S        snapshot with the current cold_rev (the page's and phones' steady poll)
//   BM_PollFull/S       snapshot without cold_rev: the whole record
//     p50_us / p99_us are per-call latencies. Targets at 2,000 songs: hot p50 < 300 us,
//     full p50 < 1,000 us, and neither growing with S beyond the bytes it returns.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "library/host/host.h"
#include "library/song/app_config.h"
#include "library/song/audio_file.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrilen;
using namespace tavrilen::library;
using Clock = std::chrono::steady_clock;

fs::path make_temp_dir()
{
    std::string pattern = (fs::temp_directory_path() / "tavrilen-bench-scale-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

/** A data folder and a songs folder of `songs` songs, and a host polling them.  */
struct ScaledHost {
    fs::path root = make_temp_dir();
    std::optional<Host> host;
    std::uint64_t cold = 0;

    explicit ScaledHost(int songs)
    {
        ::setenv("APPDATA", (root / "appdata").c_str(), 1);
        const std::vector<float> click(441, 0.25F);
        const std::vector<float> vs(882, 0.1F);
        for (int i = 0; i < songs; ++i) {
            const fs::path folder = root / "songs" / ("Cancao " + std::to_string(i));
            fs::create_directories(folder);
            (void)save_wav_file(folder / "Click.wav", click, 1, 44100);
            (void)save_wav_file(folder / "VS.wav", vs, 2, 44100);
        }
        fs::create_directories(root / "songs" / "Loops");
        AppConfig cfg;
        cfg.root = root / "songs";
        (void)save_config(cfg, root / "config.json");

        HostOptions o;
        o.config_path = root / "config.json";
        o.setlists_dir = root / "setlists";
        o.start_engine = false;
        o.auto_setup = false;
        o.after_start = [](HostState& s) {
            for (int i = 0; i < 10; ++i) s.setlist.songs.push_back("Cancao " + std::to_string(i * 7));
            setlist_fit_rows(s.setlist);
        };
        auto spawned = spawn_host(std::move(o));
        if (!spawned) std::abort();
        host = std::move(*spawned);
        auto first = call_host(*host, cmd::Snapshot{});
        if (first && std::holds_alternative<Snapshot>(*first)) cold = std::get<Snapshot>(*first).cold_rev;
    }
    ~ScaledHost()
    {
        host.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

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
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto reply = call_host(*h.host, make(h));
        benchmark::DoNotOptimize(reply);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    state.counters["p50_us"] = percentile(us, 0.50);
    state.counters["p99_us"] = percentile(us, 0.99);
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
