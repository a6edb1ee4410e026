// The program's memory while it plays one song: tavrilen-hostctl on a virtual device loads a
// 4-minute song of 24 stereo 16-bit WAV tracks, plays it, stops, plays and stops again. The
// resident size of that process (VmRSS of /proc/PID/status, in MiB) is read at each step:
//
//   idle_MiB          the library scanned, no song loaded
//   loaded_MiB        the song loaded and its rings filled (the size settled)
//   playing_MiB       the highest reading over 20 s of playing
//   stopped_MiB       after the first stop, once the song is ready again at its start
//   stopped2_MiB      after a second play of 10 s and a stop
//   peak_MiB          the process's peak (VmHWM) at the end
//   rings_MiB         what the 24 tracks' read-ahead rings can hold
//   budget_MiB        idle_MiB + 1.5 x rings_MiB
//
// The virtual device runs at real time; one run takes about a minute. TAVRILEN_BENCH_TRACKS and
// TAVRILEN_BENCH_SONG_S change the song (24 tracks, 240 s); TAVRILEN_BENCH_HOSTCTL names another
// build of the program to measure.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/piped_child.h"
#include "engine/feeder.h"
#include "engine/testing/audio_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 44100;

std::size_t env_number(const char* name, std::size_t fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? static_cast<std::size_t>(std::atoi(v)) : fallback;
}

/** A scratch folder removed when the benchmark ends.  */
class Scratch {
public:
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "tavrilen-bench-memory-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

/** The song folder: one stereo track written, the others hard links to it (each track is still
    opened, decoded and buffered on its own; only the disk is spared).  */
void write_song(const fs::path& folder, std::size_t tracks, double seconds)
{
    fs::create_directories(folder);
    const auto frames = static_cast<std::uint64_t>(seconds * kRate);
    tavrilen::engine::testing::write_wav(folder / "Faixa 01.wav", tavrilen::engine::testing::WavFormat::Pcm16, 2,
                                         kRate, tavrilen::engine::testing::sine(frames, 2, kRate, 220.0, 0.2F));
    for (std::size_t t = 2; t <= tracks; ++t) {
        char name[32];
        std::snprintf(name, sizeof name, "Faixa %02zu.wav", t);
        fs::create_hard_link(folder / "Faixa 01.wav", folder / name);
    }
}

/** tavrilen-hostctl as a child process, fed one command line at a time.  */
class Hostctl {
public:
    Hostctl(const fs::path& data, const fs::path& devices)
        : child_(
              [&] {
                  ::setenv("TAVRILEN_VIRTUAL_DEVICES", devices.c_str(), 1);
                  const char* other = std::getenv("TAVRILEN_BENCH_HOSTCTL");
                  const char* program = other != nullptr ? other : TAVRILEN_HOSTCTL;
                  ::execl(program, program, "--data", data.c_str(), static_cast<char*>(nullptr));
              },
              true)
    {
    }

    [[nodiscard]] bool running() const { return child_.running(); }

    /** Sends one command and returns its answer line (the end of the input shuts the host down).  */
    std::string call(const std::string& command)
    {
        child_.send(command);
        return child_.line();
    }

    /** A field of /proc/PID/status in MiB ("VmRSS", "VmHWM").  */
    [[nodiscard]] double status_mib(const std::string& field) const
    {
        std::ifstream in("/proc/" + std::to_string(child_.pid()) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(field + ":", 0) == 0) return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
        }
        return 0.0;
    }

private:
    tavrilen::bench::PipedChild child_;
};

/** The transport's position in seconds from a snapshot line; none when it has none.  */
std::optional<double> position_s(const std::string& snapshot)
{
    const auto at = snapshot.find("\"position_s\":");
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(snapshot.c_str() + at + 13, nullptr);
}

bool is_playing(const std::string& snapshot) { return snapshot.find(R"("state":"playing")") != std::string::npos; }

/** Polls the snapshot every 100 ms until `done` says so or `limit` passes; the highest resident
    size seen meanwhile.  */
template <class Done>
double poll_until(Hostctl& host, Done done, std::chrono::seconds limit)
{
    double highest = 0.0;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        highest = std::max(highest, host.status_mib("VmRSS"));
        if (done(host.call(R"({"cmd":"snapshot"})"))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::max(highest, host.status_mib("VmRSS"));
}

/** Plays from the start for `seconds` of song and stops; the highest resident size while playing. */
double play_for(Hostctl& host, double seconds)
{
    host.call(R"({"cmd":"play"})");
    const double highest = poll_until(
        host, [&](const std::string& s) { return position_s(s).value_or(0.0) >= seconds; },
        std::chrono::seconds(static_cast<int>(seconds) + 30));
    host.call(R"({"cmd":"stop"})");
    return highest;
}

/** Waits for the resident size to settle (less than 0.5 MiB of change over one second, at most
    20 s); the last reading.  */
double settle(Hostctl& host)
{
    double last = host.status_mib("VmRSS");
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        (void)host.call(R"({"cmd":"snapshot"})");
        const double now = host.status_mib("VmRSS");
        if (std::abs(now - last) < 0.5) break;
        last = now;
    }
    return host.status_mib("VmRSS");
}

/** After a stop: waits until the song stands at its start again, then settles.  */
double settle_after_stop(Hostctl& host)
{
    poll_until(host, [](const std::string& s) { return !is_playing(s) && position_s(s).value_or(1.0) == 0.0; },
               std::chrono::seconds(30));
    return settle(host);
}

void BM_PlayOneSongMemory(benchmark::State& state)
{
    const std::size_t tracks = env_number("TAVRILEN_BENCH_TRACKS", 24);
    const auto seconds = static_cast<double>(env_number("TAVRILEN_BENCH_SONG_S", 240));
    Scratch dir;
    write_song(dir.path() / "songs" / "Show", tracks, seconds);
    std::ofstream(dir.path() / "devices.json") << R"({"devices": [{"name": "Placa", "id": "placa",
        "backends": ["WasapiShared"], "outputs": 2, "rates": [44100], "formats": ["F32"],
        "buffer_frames": [32, 8192], "default": true}]})";
    const std::string settings = R"({"version":1,"mode":"SingleInterface","master":{"name":"Placa",)"
                                 R"("backend":"WasapiShared"},"routing":{"routes":[]},"vs_fold":"Sum"})";

    const std::uint64_t timeline = static_cast<std::uint64_t>(seconds * kRate);
    const std::uint64_t ring_samples = tavrilen::engine::track_ring_samples(
        2, timeline, tavrilen::engine::read_ahead_frames(tavrilen::engine::kReadAheadSeconds, kRate));
    const double rings = static_cast<double>(tracks * ring_samples * sizeof(float)) / (1024.0 * 1024.0);

    double idle = 0, loaded = 0, playing = 0, stopped = 0, stopped2 = 0, peak = 0;
    for (auto _ : state) {
        Hostctl host(dir.path() / "data", dir.path() / "devices.json");
        if (!host.running()) {
            state.SkipWithError("tavrilen-hostctl did not start");
            return;
        }
        host.call(R"({"cmd":"set_root","root":")" + (dir.path() / "songs").string() + R"("})");
        host.call(R"({"cmd":"apply_engine_settings","settings":)" + settings + "}");
        host.call(R"({"cmd":"setlist_add","song":"Show"})");
        (void)host.call(R"({"cmd":"snapshot"})");
        idle = host.status_mib("VmRSS");
        const std::string selected = host.call(R"({"cmd":"select","index":0,"expect":"Show"})");
        if (selected.rfind("ok", 0) != 0) {
            state.SkipWithError(("select: " + selected).c_str());
            return;
        }
        loaded = settle(host);
        playing = play_for(host, 20.0);
        stopped = settle_after_stop(host);
        (void)play_for(host, 10.0);
        stopped2 = settle_after_stop(host);
        peak = host.status_mib("VmHWM");
    }
    state.counters["idle_MiB"] = idle;
    state.counters["loaded_MiB"] = loaded;
    state.counters["playing_MiB"] = playing;
    state.counters["stopped_MiB"] = stopped;
    state.counters["stopped2_MiB"] = stopped2;
    state.counters["peak_MiB"] = peak;
    state.counters["rings_MiB"] = rings;
    state.counters["budget_MiB"] = idle + 1.5 * rings;
}
BENCHMARK(BM_PlayOneSongMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
