// The engine through a run of song changes: the host plays a setlist of generated 24-track songs
// on a real-time dummy JACK server at 128 frames (jackd -R -d dummy -r 44100 -p 128, without -R
// where the system refuses it) and, on every song, jumps twice, moves the mixer four times and
// changes the key of the song two rows on (prepared in the background), then goes on with
// `next`. A twin server in a process of its own runs only a trivial client; the same trivial
// client on our server counts our server's xruns beside it.
//
// Printed:
//   the resident size (VmRSS, and its anonymous part) read just before each song change and
//   after the last song, with what the allocator holds in use and free (mallinfo2), in MiB;
//   the engine's callback time per period (p50, p99, p99.9, max, periods over half the period
//   and over the whole of it, with what was going on), and xruns ours beside the control's;
//   the host's answer times (all commands, and the jumps alone).
//
// The heap is set up as the program sets it. Run: build/default/bench/bench_engine_soak [--changes=N] [--tracks=N] [--song-seconds=S]
//      [--play-seconds=S] (20 changes of 24-track songs, 9 s of each: about 4 minutes).
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>

#include "engine/callback_timing.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "library/host/host.h"
#include "library/host/state.h"
#include "library/song/app_config.h"
#include "library/song/audio_file.h"
#include "platform/audio/jack_clients.h"
#include "platform/audio/testing/jack_test_server.h"
#include "bench/soak_rig.h"
#include "platform/heap.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrilen;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using bench::ControlTwin;
using bench::kBarSeconds;     // 120 bpm in 4/4
using bench::kControlFlag;
using bench::SoakServer;
using bench::XrunCounter;
constexpr std::uint32_t kRate = bench::kSoakRate;
constexpr std::size_t kTrackSets = 6;      // songs r and r + 6 share their files

struct Options {
    std::size_t changes = 20;
    std::size_t tracks = 24;
    double song_s = 56.0;
    double play_s = 9.0;
};
Options g_options;

// ---- the songs ----------------------------------------------------------------------------------

/** The tracks of kTrackSets songs: a mono click and `tracks - 1` stereo backing tracks, each of
    its own pitch, under dir/set-<k>. The songs of the setlist take them in turn as hard links
    (so the disk holds a few sets, while every track of a song is its own file, opened, decoded,
    buffered and prepared on its own).  */
void write_track_set(const fs::path& folder, std::size_t set, double seconds, std::size_t tracks)
{
    const auto frames = static_cast<std::uint64_t>(seconds * kRate);
    fs::create_directories(folder);
    if (!library::save_wav_file(folder / "Click.wav", bench::soak_click(frames), 1, kRate)) std::abort();
    std::vector<float> vs(frames * 2);
    for (std::size_t t = 1; t < tracks; ++t) {
        const double hz = 55.0 * static_cast<double>(2 + (set * 5 + t) % 23);
        for (std::uint64_t i = 0; i < frames; ++i) {
            const auto v = static_cast<float>(0.02 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kRate));
            vs[2 * i] = v;
            vs[2 * i + 1] = -v;
        }
        if (!library::save_wav_file(folder / ("VS " + std::to_string(t) + ".wav"), vs, 2, kRate)) std::abort();
    }
}

/** A song folder of hard links to a track set, with a beat grid and sections of four bars.  */
void write_song(const fs::path& folder, const fs::path& set, double seconds)
{
    fs::create_directories(folder);
    for (const auto& f : fs::directory_iterator(set)) fs::create_hard_link(f.path(), folder / f.path().filename());
    (void)bench::write_soak_map(folder, static_cast<std::uint32_t>(seconds / kBarSeconds));
}

// ---- the servers --------------------------------------------------------------------------------

/** The periods the server found a client late in, from its log: still running its callback at
    the period's end, or not yet started.  */
struct LateCounts {
    std::uint64_t running = 0;
    std::uint64_t triggered = 0;
};

LateCounts count_late(const fs::path& log, const std::string& client, std::uintmax_t from)
{
    LateCounts c;
    std::FILE* f = std::fopen(log.c_str(), "r");
    if (f == nullptr) return c;
    std::fseek(f, static_cast<long>(from), SEEK_SET);
    const std::string head = "client = " + client + " was not finished, state = ";
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        const char* at = std::strstr(line, head.c_str());
        if (at == nullptr) continue;
        if (std::strncmp(at + head.size(), "Running", 7) == 0) ++c.running;
        if (std::strncmp(at + head.size(), "Triggered", 9) == 0) ++c.triggered;
    }
    std::fclose(f);
    return c;
}

std::uintmax_t log_size(const fs::path& p)
{
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// ---- figures ------------------------------------------------------------------------------------


/** Page faults and involuntary switches of this process's real-time threads (the callbacks).  */
struct RtThreads {
    std::uint64_t minor_faults = 0;
    std::uint64_t major_faults = 0;
    std::uint64_t preempted = 0;  // involuntary context switches
    std::size_t threads = 0;
};

RtThreads read_rt_threads()
{
    RtThreads out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        const pid_t tid = std::atoi(task.path().filename().c_str());
        if (::sched_getscheduler(tid) != SCHED_FIFO) continue;
        ++out.threads;
        if (std::FILE* f = std::fopen((task.path() / "stat").c_str(), "r")) {
            char buf[1024];
            const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
            buf[n] = 0;
            std::fclose(f);
            // After the name's closing parenthesis: state, ppid, ... minflt is the 8th, majflt the 10th.
            const char* p = std::strrchr(buf, ')');
            unsigned long long v[10] = {};
            if (p != nullptr && std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %llu %*u %llu", &v[0], &v[1]) == 2) {
                out.minor_faults += v[0];
                out.major_faults += v[1];
            }
        }
        if (std::FILE* f = std::fopen((task.path() / "status").c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f) != nullptr) {
                if (std::strncmp(line, "nonvoluntary_ctxt_switches:", 27) == 0) out.preempted += std::strtoull(line + 27, nullptr, 10);
            }
            std::fclose(f);
        }
    }
    return out;
}

struct Reading {
    std::size_t song = 0;  // the row playing, 1-based
    double rss = 0, anon = 0, in_use = 0, held_free = 0;
};

Reading read_memory(std::size_t song)
{
    const struct mallinfo2 m = ::mallinfo2();
    constexpr double kMib = 1024.0 * 1024.0;
    return {song, bench::self_status_mib("VmRSS"), bench::self_status_mib("RssAnon"), static_cast<double>(m.uordblks + m.hblkhd) / kMib,
            static_cast<double>(m.fordblks) / kMib};
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// ---- the run ------------------------------------------------------------------------------------

class Run {
public:
    library::Host* host = nullptr;
    engine::Engine* engine = nullptr;  // set on the host thread at start-up
    std::vector<std::string> failures;
    std::vector<double> answers_ms;
    std::vector<double> jump_ms;

    bool call(library::Cmd cmd, std::vector<double>* also = nullptr)
    {
        const std::string name{library::kCmdKindNames[cmd.index()]};
        const auto asked = Clock::now();
        auto reply = library::call_host(*host, std::move(cmd));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        answers_ms.push_back(ms);
        if (also != nullptr) also->push_back(ms);
        if (!reply) failures.push_back(name + ": " + reply.error().message());
        return reply.ok();
    }

    [[nodiscard]] double position_s() const
    {
        return static_cast<double>(engine->transport->position.load()) / static_cast<double>(kRate);
    }
    [[nodiscard]] bool playing() const
    {
        return engine->transport->state.load() == static_cast<std::uint8_t>(engine::TransportState::Playing);
    }

    /** Waits until the song plays from its start (at most 30 s); false when it never does.  */
    bool wait_playing(double from_s)
    {
        const auto until = Clock::now() + 30s;
        while (Clock::now() < until) {
            if (playing() && position_s() >= from_s) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

fs::path make_temp_dir()
{
    std::string pattern = (fs::temp_directory_path() / "tavrilen-bench-engine-soak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

std::string song_name(std::size_t i)
{
    char name[32];
    std::snprintf(name, sizeof name, "Musica %02zu", i + 1);
    return name;
}

/** Adds a window's periods into `sum` (counts and histogram; the longest kept).  */
void accumulate(engine::CallbackTimes& sum, const engine::CallbackTimes& window)
{
    sum.periods += window.periods;
    sum.over_half += window.over_half;
    sum.overruns += window.overruns;
    sum.period_ns = window.period_ns;
    for (std::size_t i = 0; i < window.histogram.size(); ++i) sum.histogram[i] += window.histogram[i];
    if (window.max_ns > sum.max_ns) {
        sum.max_ns = window.max_ns;
        sum.worst = window.worst;
    }
}

/** The callback's periods from a song change to its first move, and the rest of each song.  */
struct Windows {
    engine::CallbackTimes change;
    engine::CallbackTimes rest;
};

/** One song's moves over play_s seconds (counted from `began`, just before the song change):
    two jumps, four mixer moves, a key change two rows on.  */
void play_song(Run& run, std::size_t row, std::size_t songs, Clock::time_point began,
               const engine::CallbackTimes& at_change, Windows& windows)
{
    const auto at = [&](double s) { std::this_thread::sleep_until(began + std::chrono::duration<double>(s)); };
    const double step = g_options.play_s / 9.0;
    at(1 * step);
    const engine::CallbackTimes first_move = engine::engine_callback_times(*run.engine);
    accumulate(windows.change, engine::callback_times_between(at_change, first_move));
    run.call(library::cmd::JumpToSection{3}, &run.jump_ms);
    for (std::size_t i = 0; i < 4; ++i) {
        at(static_cast<double>(2 + i) * step);
        const float volume = (row + i) % 2 == 0 ? 0.7F : 0.9F;
        run.call(library::cmd::SetTrack{(row + i) % g_options.tracks, volume, std::nullopt, std::nullopt, std::nullopt});
    }
    at(6 * step);
    run.call(library::cmd::JumpToSection{2}, &run.jump_ms);
    if (row + 2 < songs) {
        at(7 * step);
        // Never the key a song sharing the files had, so every change has copies to render.
        const auto semitones = static_cast<int>(1 + (row + 2) % 5) * (row % 2 == 0 ? 1 : -1);
        run.call(library::cmd::SetTranspose{row + 2, static_cast<std::int8_t>(semitones)});
    }
    at(9 * step);
    accumulate(windows.rest, engine::callback_times_between(first_move, engine::engine_callback_times(*run.engine)));
}

/** One line of window figures: quantiles and the longest in microseconds, long periods.  */
void print_window(const char* what, const engine::CallbackTimes& sum)
{
    const engine::CallbackTimes w = engine::callback_times_between(engine::CallbackTimes{}, sum);
    std::printf("  %-26s %8llu periods: p50 %6.1f, p99 %7.1f, p99.9 %7.1f, max %8.1f us; over half %llu, over the "
                "whole %llu\n",
                what, static_cast<unsigned long long>(sum.periods), static_cast<double>(w.p50_ns) / 1000.0,
                static_cast<double>(w.p99_ns) / 1000.0, static_cast<double>(w.p999_ns) / 1000.0,
                static_cast<double>(sum.max_ns) / 1000.0, static_cast<unsigned long long>(sum.over_half),
                static_cast<unsigned long long>(sum.overruns));
}

void BM_EngineSoak(benchmark::State& state)
{
    const fs::path dir = make_temp_dir();
    const fs::path control_log = dir / "jackd-controle.log";
    const fs::path our_log = dir / "jackd-nosso.log";
    ControlTwin control("bench_engine_soak", control_log);  // first: a process of its own, before this one holds any JACK client
    if (!control.ready()) {
        state.SkipWithError(("control server: " + control.why()).c_str());
        return;
    }
    SoakServer ours(our_log);
    if (!ours.server->available()) {
        state.SkipWithError(("server: " + ours.server->why()).c_str());
        return;
    }
    XrunCounter counter(ours.server->name());
    if (!counter.ok()) {
        state.SkipWithError("the counting client did not start");
        return;
    }
    ::setenv("APPDATA", (dir / "appdata").c_str(), 1);
    ::setenv("JACK_DEFAULT_SERVER", ours.server->name().c_str(), 1);
    ::unsetenv("TAVRILEN_VIRTUAL_DEVICES");

    const std::size_t songs = g_options.changes + 1;
    for (std::size_t k = 0; k < std::min(kTrackSets, songs); ++k) {
        write_track_set(dir / ("set-" + std::to_string(k)), k, g_options.song_s, g_options.tracks);
    }
    for (std::size_t i = 0; i < songs; ++i) {
        write_song(dir / "songs" / song_name(i), dir / ("set-" + std::to_string(i % kTrackSets)), g_options.song_s);
    }
    library::AppConfig cfg;
    cfg.root = dir / "songs";
    cfg.engine = engine::settings_for_master(
        engine::InterfaceProfile{"JACK (" + ours.server->name() + ")", engine::Backend::Asio, 30, 0.0});
    if (!library::save_config(cfg, dir / "config.json")) std::abort();

    Run run;
    library::HostOptions o;
    o.config_path = dir / "config.json";
    o.setlists_dir = dir / "setlists";
    o.auto_setup = false;
    o.after_start = [&run](library::HostState& s) { run.engine = s.engine.get(); };
    auto spawned = library::spawn_host(std::move(o));
    if (!spawned) std::abort();
    std::optional<library::Host> host(std::move(*spawned));
    run.host = &*host;
    (void)run.call(library::cmd::ClearMessages{});  // answered after the start-up hook ran
    if (run.engine == nullptr) {
        state.SkipWithError("the engine did not start");
        return;
    }

    std::vector<Reading> readings;
    for (auto _ : state) {
        const std::uint64_t ours_before = counter.xruns();
        const std::uint64_t control_before = control.xruns();
        const std::uintmax_t our_log_from = log_size(our_log);
        const std::uintmax_t control_log_from = log_size(control_log);
        const RtThreads rt_before = read_rt_threads();
        const auto began = Clock::now();
        run.call(library::cmd::SetlistNew{"Soak"});
        for (std::size_t i = 0; i < songs; ++i) run.call(library::cmd::SetlistAdd{song_name(i)});
        run.call(library::cmd::SetAutoAdvance{false});
        readings.push_back(read_memory(0));
        Windows windows;
        for (std::size_t row = 0; row < songs; ++row) {
            const auto change_began = Clock::now();
            const engine::CallbackTimes at_change = engine::engine_callback_times(*run.engine);
            if (row == 0) {
                run.call(library::cmd::Select{0, song_name(0)});
                run.call(library::cmd::Play{});
            } else {
                run.call(library::cmd::Next{});
            }
            if (!run.wait_playing(0.2)) {
                run.failures.push_back(song_name(row) + " did not play");
                break;
            }
            play_song(run, row, songs, change_began, at_change, windows);
            readings.push_back(read_memory(row + 1));
        }
        run.call(library::cmd::Stop{});
        const double minutes = std::chrono::duration<double>(Clock::now() - began).count() / 60.0;
        const std::uint64_t ours_xruns = counter.xruns() - ours_before;
        const std::uint64_t control_xruns = control.xruns() - control_before;
        const engine::CallbackTimes times = engine::engine_callback_times(*run.engine);
        const RtThreads rt_after = read_rt_threads();
        const LateCounts ours_late = count_late(our_log, "tavrilen", our_log_from);
        const LateCounts counter_late = count_late(our_log, "contador", our_log_from);
        const LateCounts control_late = count_late(control_log, "contador", control_log_from);

        std::printf("\nengine soak: %zu songs of %zu tracks, %.0f s of each, %.1f min\n", songs, g_options.tracks,
                    g_options.play_s, minutes);
        std::printf("memory (MiB)   rss   anon  in use  held free\n");
        for (const Reading& r : readings) {
            const std::string label = r.song == 0 ? "start" : "song " + std::to_string(r.song);
            std::printf("  %-8s %6.1f %6.1f %7.1f %9.1f\n", label.c_str(), r.rss, r.anon, r.in_use, r.held_free);
        }
        if (readings.size() >= 3) {
            // From song 2 on: the most the size rose above its value after song 2.
            const double base = readings[2].rss;
            double rise = 0.0;
            for (std::size_t i = 2; i < readings.size(); ++i) rise = std::max(rise, readings[i].rss - base);
            std::printf("  from song 2 on at most %+.1f %% above its %.1f MiB; the last song %.1f MiB against %.1f "
                        "after song 1; peak %.1f MiB\n",
                        100.0 * rise / base, base, readings.back().rss, readings[1].rss, bench::self_status_mib("VmHWM"));
        }
        std::printf("%s", engine::describe_callback_times(times).c_str());
        print_window("from a change to its move", windows.change);
        print_window("the rest of each song", windows.rest);
        std::printf("xruns: ours %llu (server %s), control %llu (server %s)\n",
                    static_cast<unsigned long long>(ours_xruns), ours.realtime ? "-R" : "without -R",
                    static_cast<unsigned long long>(control_xruns), control.realtime() ? "-R" : "without -R");
        std::printf("periods the server found a client late in (still running / not started): ours %llu / %llu "
                    "(the counting client beside it %llu / %llu), control %llu / %llu\n",
                    static_cast<unsigned long long>(ours_late.running), static_cast<unsigned long long>(ours_late.triggered),
                    static_cast<unsigned long long>(counter_late.running),
                    static_cast<unsigned long long>(counter_late.triggered),
                    static_cast<unsigned long long>(control_late.running),
                    static_cast<unsigned long long>(control_late.triggered));
        std::printf("real-time threads of this process: %zu; over the run %llu minor and %llu major page faults, %llu "
                    "preemptions\n",
                    rt_after.threads, static_cast<unsigned long long>(rt_after.minor_faults - rt_before.minor_faults),
                    static_cast<unsigned long long>(rt_after.major_faults - rt_before.major_faults),
                    static_cast<unsigned long long>(rt_after.preempted - rt_before.preempted));
        std::printf("host answers (ms): %zu, p50 %.1f, p99 %.1f, max %.1f; jumps: %zu, max %.1f\n",
                    run.answers_ms.size(), quantile(run.answers_ms, 0.5), quantile(run.answers_ms, 0.99),
                    quantile(run.answers_ms, 1.0), run.jump_ms.size(), quantile(run.jump_ms, 1.0));
        std::printf("failed commands: %zu\n", run.failures.size());
        for (std::size_t i = 0; i < run.failures.size() && i < 10; ++i) std::printf("  %s\n", run.failures[i].c_str());
        std::fflush(stdout);

        state.counters["rss_first_MiB"] = readings.size() > 1 ? readings[1].rss : 0.0;
        state.counters["rss_last_MiB"] = readings.back().rss;
        state.counters["cb_p99_us"] = static_cast<double>(times.p99_ns) / 1000.0;
        state.counters["cb_p999_us"] = static_cast<double>(times.p999_ns) / 1000.0;
        state.counters["cb_max_us"] = static_cast<double>(times.max_ns) / 1000.0;
        state.counters["cb_overruns"] = static_cast<double>(times.overruns);
        state.counters["xruns_ours"] = static_cast<double>(ours_xruns);
        state.counters["xruns_control"] = static_cast<double>(control_xruns);
        state.counters["late_ours"] = static_cast<double>(ours_late.running);
        state.counters["late_control"] = static_cast<double>(control_late.running);
    }
    run.host = nullptr;
    host.reset();  // the host thread stops its engine and ends
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_EngineSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

/** Takes this program's own flags out of argv; false on a malformed one.  */
bool take_flags(int& argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--changes=", 0) == 0) {
            g_options.changes = static_cast<std::size_t>(std::max(1, std::atoi(a.c_str() + 10)));
        } else if (a.rfind("--tracks=", 0) == 0) {
            g_options.tracks = static_cast<std::size_t>(std::max(2, std::atoi(a.c_str() + 9)));
        } else if (a.rfind("--song-seconds=", 0) == 0) {
            g_options.song_s = std::max(24.0, std::atof(a.c_str() + 15));
        } else if (a.rfind("--play-seconds=", 0) == 0) {
            g_options.play_s = std::max(4.5, std::atof(a.c_str() + 15));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], kControlFlag) == 0) return bench::run_control_process(argv[2]);
    if (!take_flags(argc, argv)) return 2;
    tavrilen::platform::set_program_heap_policy();  // the heap as the program sets it
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
