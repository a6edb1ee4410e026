// Hostile files in a song folder and the host thread: each case runs in a child process of its
// own (address space capped at 8 GB, ended after TAVRILEN_BENCH_TIMEOUT_S seconds, 90 unless
// set). The child starts the host (spawn_host, on a virtual device) on an empty songs folder,
// then points it at a songs folder of one song ("Musica", two short tracks) holding the case's
// file (set_root), opens the song (open_song) and asks for the lyrics feed until it carries the
// chart's parts; a second thread sends the no-work command clear_messages all along.
//
//   /0  cifra.txt of 1 MiB, the slowest shape to parse (section headers alone, a block a line)
//   /1  cifra.txt of 200 MB (a mix of chart lines)
//   /2  song.json a FIFO that nobody writes
//   /3  song.json a symbolic link to /dev/zero
//   /4  letra.json a FIFO
//   /5  tavril-id.txt a symbolic link to /dev/zero
//   /6  cifra.txt of 1 MiB of stanzas that share a line
//   /7  cifra.txt of 4.6 MB (a mix of chart lines, 38,629 blocks): a long chart past the limit
//
// Counters: stall_ms (the longest the host left a clear_messages unanswered: the longest it was
// held by one piece of work, as the clock on the wall sees it), busy_ms (the most processor time
// the host thread spent between two answers to clear_messages: the same without the time a
// loaded machine gives to other programs), root_ms and open_ms (the set_root and open_song round trips),
// ready_ms (from open_song until the lyrics feed carries the chart's parts; -1 when it never
// does within 3 s), peak_mb (the child's peak resident memory), answered (1 when every command
// was answered before the end).
//
//   build/default/bench/bench_song_files
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/chart_texts.h"
#include "engine/testing/audio_fixtures.h"
#include "engine/settings.h"
#include "platform/audio/testing/audio_test_support.h"
#include "platform/audio/virtual_host.h"
#include "library/host/engine.h"
#include "library/host/host.h"
#include "library/song/app_config.h"
#include "platform/utf8.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrilen;
using namespace tavrilen::library;
using Clock = std::chrono::steady_clock;

/** What the child reports, in memory shared with the parent (read also after a kill).  */
struct Figures {
    std::atomic<double> stall_ms{0};
    std::atomic<std::int64_t> probe_since_ns{0};  // the probe call in flight; 0 between calls
    std::atomic<double> root_ms{-1};
    std::atomic<double> open_ms{-1};
    std::atomic<double> ready_ms{-1};
    std::atomic<int> answered{0};
    std::atomic<double> peak_mb{0};  // written by the child as it ends
    std::atomic<double> busy_ms{0};  // the most processor time the host spent between two probe answers
};

/** The processor-time clock of the host thread, taken on it at start-up.  */
std::atomic<clockid_t> g_host_clock{0};
std::atomic<bool> g_host_clock_set{false};

double cpu_ms(clockid_t clock)
{
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double timeout_s()
{
    const char* v = std::getenv("TAVRILEN_BENCH_TIMEOUT_S");
    return v != nullptr && std::atof(v) > 0 ? std::atof(v) : 90.0;
}

/** The text cut after its last whole line within `bytes`: a chart at the limit, not past it.  */
std::string within(std::string text, std::size_t bytes)
{
    if (text.size() > bytes) text.resize(text.rfind('\n', bytes - 1) + 1);
    return text;
}

/** The case's data folder (config.json naming an empty songs folder) and songs folder.  */
struct CaseFolders {
    fs::path data;
    fs::path songs;
};

CaseFolders make_case(const engine::testing::TempDir& dir, int which)
{
    const fs::path base = dir / ("caso-" + std::to_string(which));
    CaseFolders f{base / "dados", base / "musicas"};
    const fs::path song = f.songs / "Musica";
    fs::create_directories(song);
    fs::create_directories(base / "vazia");
    fs::create_directories(f.data);
    for (const char* name : {"Click.wav", "VS.wav"}) {
        engine::testing::write_wav(song / name, engine::testing::WavFormat::Pcm16, 1, 44100,
                                   engine::testing::staircase(2 * 44100, 1));
    }
    AppConfig cfg;
    cfg.root = base / "vazia";
    (void)save_config(cfg, f.data / "config.json");
    switch (which) {
    case 0: std::ofstream(song / "cifra.txt", std::ios::binary) << within(bench::header_lines(1U << 20), 1U << 20); break;
    case 1: std::ofstream(song / "cifra.txt", std::ios::binary) << bench::mixed_chart(200U << 20); break;
    case 2: ::mkfifo((song / "song.json").c_str(), 0644); break;
    case 3: fs::create_symlink("/dev/zero", song / "song.json"); break;
    case 4: ::mkfifo((song / "letra.json").c_str(), 0644); break;
    case 5: fs::create_symlink("/dev/zero", song / "tavril-id.txt"); break;
    case 6: std::ofstream(song / "cifra.txt", std::ios::binary) << within(bench::shared_line_stanzas(0, 2, 1U << 20), 1U << 20); break;
    default: std::ofstream(song / "cifra.txt", std::ios::binary) << bench::mixed_chart(4600U * 1000U); break;
    }
    return f;
}

bool has_parts(const Result<HostReply>& reply)
{
    return reply && std::holds_alternative<LyricsSong>(*reply) && !std::get<LyricsSong>(*reply).partes.empty();
}

double peak_mb_of(const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

/** The child's whole run.  */
void run_case(const CaseFolders& f, Figures& out)
{
    rlimit cap{8ULL << 30, 8ULL << 30};
    ::setrlimit(RLIMIT_AS, &cap);
    ::setenv("APPDATA", (f.data / "appdata").c_str(), 1);
    auto devices = audio::VirtualHost::create({audio::testing::device_spec("Virtual A", "virtual-a", 2, 0, 44100)});
    if (!devices) return;
    audio::set_process_audio_host(*devices);
    HostOptions o;
    o.config_path = f.data / "config.json";
    o.setlists_dir = f.data / "setlists";
    o.start_engine = false;
    o.after_start = [](HostState& s) {
        clockid_t clock{};
        if (::pthread_getcpuclockid(::pthread_self(), &clock) == 0) {
            g_host_clock.store(clock);
            g_host_clock_set.store(true);
        }
        s.config.engine = engine::settings_for_master(
            engine::InterfaceProfile{"Virtual A", engine::Backend::WasapiShared, 30, 0.0});
        (void)start_engine_from_config(s);
    };
    auto host = spawn_host(std::move(o));
    if (!host || !call_host(*host, cmd::ClearMessages{})) return;

    std::atomic<bool> stop{false};
    std::thread probe([&] {
        const bool cpu = g_host_clock_set.load();
        double last_cpu = cpu ? cpu_ms(g_host_clock.load()) : 0.0;
        while (!stop.load()) {
            const auto t0 = Clock::now();
            out.probe_since_ns.store(now_ns());
            (void)call_host(*host, cmd::ClearMessages{});
            out.probe_since_ns.store(0);
            const double ms = ms_since(t0);
            if (ms > out.stall_ms.load()) out.stall_ms.store(ms);
            if (cpu) {
                const double now = cpu_ms(g_host_clock.load());
                if (now - last_cpu > out.busy_ms.load()) out.busy_ms.store(now - last_cpu);
                last_cpu = now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto t0 = Clock::now();
    const bool rooted = call_host(*host, cmd::SetRoot{platform::path_text(f.songs)}).ok();
    out.root_ms.store(ms_since(t0));
    t0 = Clock::now();
    const bool opened = rooted && call_host(*host, cmd::OpenSong{"Musica"}).ok();
    out.open_ms.store(ms_since(t0));
    while (opened && ms_since(t0) < 3000.0) {
        if (has_parts(call_host(*host, cmd::Lyrics{true}))) {
            out.ready_ms.store(ms_since(t0));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool snapshot = call_host(*host, cmd::Snapshot{}).ok();
    stop.store(true);
    probe.join();
    out.answered.store(rooted && opened && snapshot ? 1 : 0);
    out.peak_mb.store(peak_mb_of("self"));
}

void BM_hostile_song_file(benchmark::State& state)
{
    static engine::testing::TempDir dir;
    const int which = static_cast<int>(state.range(0));
    const CaseFolders folders = make_case(dir, which);
    void* shared = ::mmap(nullptr, sizeof(Figures), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) std::abort();
    auto* figures = new (shared) Figures;
    double peak_mb = 0;
    for (auto _ : state) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            run_case(folders, *figures);
            ::_exit(0);
        }
        const auto t0 = Clock::now();
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            // The zombie's memory figures are gone once reaped: read them while it runs.
            peak_mb = std::max(peak_mb, peak_mb_of(std::to_string(pid)));
            if (ms_since(t0) > timeout_s() * 1000.0) {
                if (const std::int64_t since = figures->probe_since_ns.load(); since != 0) {
                    figures->stall_ms.store(std::max(figures->stall_ms.load(), (now_ns() - since) / 1e6));
                }
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        state.SetIterationTime(ms_since(t0) / 1000.0);
    }
    state.counters["stall_ms"] = figures->stall_ms.load();
    state.counters["busy_ms"] = figures->busy_ms.load();
    state.counters["root_ms"] = figures->root_ms.load();
    state.counters["open_ms"] = figures->open_ms.load();
    state.counters["ready_ms"] = figures->ready_ms.load();
    state.counters["peak_mb"] = std::max(peak_mb, figures->peak_mb.load());
    state.counters["answered"] = figures->answered.load();
    ::munmap(shared, sizeof(Figures));
}
BENCHMARK(BM_hostile_song_file)->DenseRange(0, 7)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
