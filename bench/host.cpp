// The engine host under polling: call_host round trips and the tick.
//
// Run: build/<dir>/bench/bench_host. The host runs on the process's audio devices (the virtual
// pair unless TAVRILEN_VIRTUAL_DEVICES names others) with a songs folder of three generated
// songs (12 s at 120 bpm with three sections, a click and a stereo backing track) and the first
// one loaded.
//
//   BM_CallSnapshotFull   snapshot without `cold`: built, digested and answered whole
//   BM_CallSnapshotHot    snapshot with the current cold_rev: answered in its hot form
//   BM_CallSetTrack       a mixer command that skips the pending-mix flush
//   BM_CallBaseline       the channel round trip alone (clear_messages, no work)
//     each with 1 and 3 threads polling at once; p50_us / p99_us are the per-call latencies
//     (averaged over the threads), real time per call is the mean.
//   BM_TickInterval       the time between two ticks of an idle host (target 50 ms), seen by the
//                         group gain the tick writes into the loaded song's strips.
//   BM_TickWhilePlaying   one host_tick on the bench thread while an arranged song plays
//                         (/0) and while a held loop plays (/1); as a fraction of the 50 ms period.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "engine/transport.h"
#include "library/host/engine.h"
#include "library/host/host.h"
#include "library/host/library.h"
#include "library/host/live.h"
#include "library/host/tick.h"
#include "library/song/arrangement.h"
#include "library/song/audio_file.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrilen;
using namespace tavrilen::library;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 44100;

fs::path make_temp_dir()
{
    std::string pattern = (fs::temp_directory_path() / "tavrilen-bench-host-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

void write_song(const fs::path& folder)
{
    const std::uint64_t frames = 12 * kRate;
    fs::create_directories(folder);
    std::vector<float> click(frames, 0.0F);
    for (std::uint64_t at = 0; at < frames; at += kRate / 2) {
        for (std::uint64_t k = 0; k < 400 && at + k < frames; ++k) click[at + k] = 0.5F;
    }
    std::vector<float> vs(frames * 2);
    for (std::uint64_t i = 0; i < vs.size(); ++i) vs[i] = 0.1F * static_cast<float>((i * 7919) % 200) / 200.0F;
    (void)save_wav_file(folder / "Click.wav", click, 1, kRate);
    (void)save_wav_file(folder / "VS.wav", vs, 2, kRate);
    SongConfig cfg;
    cfg.map.grid = BeatGrid{120.0, 4, 0, kRate, {}};
    cfg.map.sections = {{1, "A", 0, 2}, {2, "B", 2, 2}, {3, "C", 4, 2}};
    ensure_original_arrangement(cfg.map);
    (void)write_song_config(folder, cfg);
}

/** A data folder and a songs folder for the whole run.  */
struct Folders {
    fs::path root = make_temp_dir();
    Folders()
    {
        ::setenv("APPDATA", (root / "appdata").c_str(), 1);
        for (const char* name : {"A", "B", "C"}) write_song(root / "songs" / name);
        AppConfig cfg;
        cfg.root = root / "songs";
        (void)save_config(cfg, root / "config.json");
    }
    ~Folders()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Folders& folders()
{
    static Folders f;
    return f;
}

void load_first_row(HostState& s)
{
    s.setlist.songs = {"A", "B", "C"};
    setlist_fit_rows(s.setlist);
    rebuild_player_list(s);
    (void)open_setlist_row(s, 0);
}

/** The polled host, shared by the benchmark threads.  */
struct PolledHost {
    std::optional<Host> host;
    std::shared_ptr<engine::StripControls> strip;  // of the loaded song, for the tick interval
    std::uint64_t cold = 0;

    PolledHost()
    {
        HostOptions o;
        o.config_path = folders().root / "config.json";
        o.setlists_dir = folders().root / "setlists";
        o.after_start = [this](HostState& s) {
            load_first_row(s);
            if (s.player && s.player->loaded && !s.player->loaded->strips.empty()) strip = s.player->loaded->strips[0];
        };
        auto spawned = spawn_host(std::move(o));
        if (!spawned) std::abort();
        host = std::move(*spawned);
        auto first = call_host(*host, cmd::Snapshot{});
        if (first && std::holds_alternative<Snapshot>(*first)) cold = std::get<Snapshot>(*first).cold_rev;
    }
};

PolledHost& polled()
{
    static PolledHost h;
    return h;
}

double percentile(std::vector<double>& v, double q)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// Runs first: it opens the default device itself, before the polled host holds it.
void BM_TickWhilePlaying(benchmark::State& state)
{
    HostState s;
    init_host_state(s, folders().root / "config-tick.json", folders().root / "setlists");
    s.config.root = folders().root / "songs";
    reload_library(s);
    start_engine_at_startup(s, true);
    if (!s.engine) {
        state.SkipWithError("no engine");
        return;
    }
    load_first_row(s);
    if (!s.player || !s.player->loaded || !s.player->loaded->is_arranged()) {
        state.SkipWithError("no arranged song");
        return;
    }
    start_transport(*s.engine);
    while (s.engine->transport->position.load() < kRate / 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (state.range(0) == 1) {
        EngineSwitchTarget target(*s.engine);
        (void)live_loop_on(*s.player->loaded->arranged, target);
    }
    double worst = 0.0;
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        host_tick(s);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        worst = std::max(worst, us);
        total += us;
    }
    state.counters["worst_us"] = worst;
    // The mean tick as a fraction of the 50 ms tick period.
    state.counters["of_period"] = total / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)) / 50000.0;
    engine::stop_playback(*s.engine->transport);
    shutdown_host_state(s);
}
BENCHMARK(BM_TickWhilePlaying)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

template <class MakeCmd>
void round_trips(benchmark::State& state, MakeCmd make)
{
    static std::once_flag once;
    std::call_once(once, [] { (void)polled(); });
    PolledHost& h = polled();
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto reply = call_host(*h.host, make(h));
        benchmark::DoNotOptimize(reply);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    state.counters["p50_us"] = benchmark::Counter(percentile(us, 0.50), benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(percentile(us, 0.99), benchmark::Counter::kAvgThreads);
}

void BM_CallSnapshotFull(benchmark::State& state)
{
    round_trips(state, [](PolledHost&) { return Cmd{cmd::Snapshot{}}; });
}
void BM_CallSnapshotHot(benchmark::State& state)
{
    round_trips(state, [](PolledHost& h) { return Cmd{cmd::Snapshot{h.cold}}; });
}
void BM_CallSetTrack(benchmark::State& state)
{
    round_trips(state, [](PolledHost&) { return Cmd{cmd::SetTrack{1, 0.8F, std::nullopt, std::nullopt, std::nullopt}}; });
}
void BM_CallBaseline(benchmark::State& state)
{
    round_trips(state, [](PolledHost&) { return Cmd{cmd::ClearMessages{}}; });
}

BENCHMARK(BM_CallBaseline)->Threads(1)->Threads(3)->UseRealTime();
BENCHMARK(BM_CallSnapshotFull)->Threads(1)->Threads(3)->UseRealTime();
BENCHMARK(BM_CallSnapshotHot)->Threads(1)->Threads(3)->UseRealTime();
BENCHMARK(BM_CallSetTrack)->Threads(1)->Threads(3)->UseRealTime();

void BM_TickInterval(benchmark::State& state)
{
    PolledHost& h = polled();
    if (!h.strip) {
        state.SkipWithError("no song loaded");
        return;
    }
    std::vector<double> ms;
    const auto overwritten = [&] {
        h.strip->group_gain.store(0.25F);
        while (h.strip->group_gain.load() == 0.25F) std::this_thread::sleep_for(std::chrono::microseconds(100));
        return Clock::now();
    };
    auto last = overwritten();
    for (auto _ : state) {
        const auto now = overwritten();
        ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}
BENCHMARK(BM_TickInterval)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);


}  // namespace
