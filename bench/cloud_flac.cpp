// The cloud store's track conversions on a generated 10-minute 44.1 kHz stereo 16-bit WAV,
// each beside Debian's flac program doing the same work with the same settings:
//   encode: flac -f -s -b 4096 -l 10 -q 15 -A "tukey(0.4)" -m
//   decode: flac -d -f -s
// Compare the wall times of the pairs; "x_realtime" is audio seconds per second of work.
//
// BM_encode_programs runs the two whole programs in turn, tavrilen-flac encode and flac, each
// iteration one of each, and reports the medians of their wall and processor times, their
// ratios (ours / flac) and each program's peak resident size.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/cloud/flac.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrilen::app::cloud;

// At 44,100 frames a second this makes 26,460,000 frames, or 105,840,000 bytes of samples, which
// fits the 32-bit size fields of a WAV header. A length that pushes the data past 4 GiB would wrap
// them.
constexpr double kSeconds = 600;
constexpr int kRate = 44100;

/** A folder with song.wav (music-like: chords, a slow tremolo and a little noise).  */
const fs::path& work()
{
    // Never destroyed, so the clean-up at exit can still name it.
    static const fs::path* folder = [] {
        // mkdtemp replaces the X's in place, so the template must be a writable string.
        std::string pattern = (fs::temp_directory_path() / "tavrilen-bench-flac-XXXXXX").string();
        fs::path dir = ::mkdtemp(pattern.data());
        const auto frames = static_cast<std::uint32_t>(kSeconds * kRate);
        std::ofstream out(dir / "song.wav", std::ios::binary);
        // Writes the low `n` bytes of `v`, least significant first, as WAV requires: put(44100, 4)
        // gives 44 AC 00 00 in hex.
        auto put = [&](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) out.put(static_cast<char>(v >> (8 * i)));
        };
        out << "RIFF";
        // The RIFF size counts everything after this field: 36 more header bytes plus 4 bytes per
        // frame, 105,840,036 here.
        put(36 + frames * 4, 4);
        out << "WAVEfmt ";
        // The format chunk in order: its length, PCM, two channels, frame rate, bytes per second
        // (176,400), bytes per frame, bits per sample.
        put(16, 4), put(1, 2), put(2, 2), put(kRate, 4), put(kRate * 4, 4), put(4, 2), put(16, 2);
        out << "data";
        put(frames * 4, 4);
        // A fixed seed makes the same samples in every run, so times and file sizes stay
        // comparable between runs.
        std::uint32_t noise = 1;
        std::string block;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double chord = std::sin(2 * M_PI * 220 * t) + 0.6 * std::sin(2 * M_PI * 277.2 * t) +
                                 0.5 * std::sin(2 * M_PI * 329.6 * t + std::sin(t));
            const double env = 0.5 + 0.4 * std::sin(2 * M_PI * 0.25 * t);
            for (int c = 0; c < 2; ++c) {
                noise = noise * 1664525 + 1013904223;
                // The top 12 bits, 0 to 4095, become a value from -1 to just under 1.
                const double n = (static_cast<int>(noise >> 20) - 2048) / 2048.0;
                // The sum cannot overflow 16 bits: at most 8000 * 0.9 * 2.1 + 300 = 15,420. The
                // second channel is the same chord at nine tenths with its own noise, so the two
                // are alike but not identical.
                const auto s = static_cast<std::int16_t>(8000 * env * chord * (c ? 0.9 : 1.0) + 300 * n);
                block.push_back(static_cast<char>(s));
                block.push_back(static_cast<char>(s >> 8));
            }
            // The comma keeps the clear under the `if`; as a separate statement it would drop
            // samples not yet written.
            if (block.size() >= (1 << 20)) out.write(block.data(), static_cast<std::streamsize>(block.size())), block.clear();
        }
        // The last 982,400 bytes never fill a block; without this write the data would be shorter
        // than the header says.
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        // atexit takes a plain function, so the lambda captures nothing and asks work() for the
        // path again.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(work(), ec);
        });
        return new fs::path(dir);
    }();
    return *folder;
}

// Goes through the shell, so paths and parentheses in `command` must be quoted. A failure is only
// printed; the benchmark carries on.
void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

void BM_wav_to_flac(benchmark::State& state)
{
    const fs::path dir = work();
    for (auto _ : state) {
        auto r = wav_to_flac(dir / "song.wav", dir / "ours.flac");
        if (!r.ok() || !*r) state.SkipWithError("not converted");
    }
    // kIsRate divides by the measured time: three iterations are 1800 seconds of audio, so 9
    // seconds of work would show as 200.
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(fs::file_size(dir / "ours.flac"));
}
BENCHMARK(BM_wav_to_flac)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_flac_program_encode(benchmark::State& state)
{
    const fs::path dir = work();
    const std::string cmd = "flac -f -s -b 4096 -l 10 -q 15 -A \"tukey(0.4)\" -m -o '" + (dir / "peer.flac").string() +
                            "' '" + (dir / "song.wav").string() + "'";
    for (auto _ : state) run(cmd);
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(fs::file_size(dir / "peer.flac"));
}
// The work happens in another process, so real time is needed: this process's own processor time
// would leave it out.
BENCHMARK(BM_flac_program_encode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

/** What one run of a whole program cost: wall and processor seconds, peak resident MiB.  */
struct ProgramRun {
    double wall = 0;
    double cpu = 0;
    double peak_mib = 0;
};

ProgramRun run_program(std::vector<std::string> args)
{
    // These pointers lead into `args`, which must stay unchanged until the exec.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    // The child leaves by exec or _exit, never exit, which would run the inherited clean-up and
    // delete the parent's folder.
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // wait4 fills this for the one child waited for, where RUSAGE_CHILDREN would add up earlier
    // runs too.
    rusage use{};
    ::wait4(pid, &status, 0, &use);
    ProgramRun run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
              static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    // Linux gives ru_maxrss in KiB.
    run.peak_mib = static_cast<double>(use.ru_maxrss) / 1024.0;
    // A program that could not be started shows up here as exit status 127; its figures are still
    // returned.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "failed: %s\n", args[0].c_str());
    return run;
}

// Sorts its own copy. Seven values give the fourth; an even count gives the upper of the middle
// two.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_encode_programs(benchmark::State& state)
{
    const fs::path dir = work();
    const std::string wav = (dir / "song.wav").string();
    std::vector<double> ours_wall, ours_cpu, peer_wall, peer_cpu, wall_ratio, cpu_ratio;
    double ours_peak = 0;
    double peer_peak = 0;
    for (auto _ : state) {
        const ProgramRun ours = run_program({TAVRILEN_FLAC_TOOL, "encode", wav, (dir / "ours.flac").string()});
        const ProgramRun peer = run_program({"flac", "-f", "-s", "-b", "4096", "-l", "10", "-q", "15", "-A", "tukey(0.4)",
                                             "-m", "-o", (dir / "peer.flac").string(), wav});
        ours_wall.push_back(ours.wall), ours_cpu.push_back(ours.cpu);
        peer_wall.push_back(peer.wall), peer_cpu.push_back(peer.cpu);
        // Ratios are taken pair by pair, so their median can differ from the ratio of the medians:
        // runs of 2/4, 3/3 and 8/5 give 1, while the medians give 3/4.
        wall_ratio.push_back(ours.wall / peer.wall), cpu_ratio.push_back(ours.cpu / peer.cpu);
        ours_peak = std::max(ours_peak, ours.peak_mib);
        peer_peak = std::max(peer_peak, peer.peak_mib);
    }
    state.counters["ours_wall_s"] = median(ours_wall);
    state.counters["flac_wall_s"] = median(peer_wall);
    state.counters["ours_cpu_s"] = median(ours_cpu);
    state.counters["flac_cpu_s"] = median(peer_cpu);
    state.counters["wall_ratio"] = median(wall_ratio);
    state.counters["cpu_ratio"] = median(cpu_ratio);
    state.counters["ours_peak_MiB"] = ours_peak;
    state.counters["flac_peak_MiB"] = peer_peak;
}
BENCHMARK(BM_encode_programs)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

void BM_flac_folder_to_wav(benchmark::State& state)
{
    const fs::path dir = work();
    // Makes the input untimed if no earlier benchmark left it, so this one can run alone. Both
    // decoders read this same file.
    if (!fs::exists(dir / "ours.flac")) (void)wav_to_flac(dir / "song.wav", dir / "ours.flac");
    fs::create_directories(dir / "back");
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration starts from a fresh copy, whatever the last conversion did to the folder,
        // and the copying is not timed.
        fs::copy_file(dir / "ours.flac", dir / "back/song.flac", fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        if (!flac_folder_to_wav(dir / "back").ok()) state.SkipWithError("not decoded");
    }
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_flac_folder_to_wav)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_flac_program_decode(benchmark::State& state)
{
    const fs::path dir = work();
    if (!fs::exists(dir / "ours.flac")) (void)wav_to_flac(dir / "song.wav", dir / "ours.flac");
    const std::string cmd = "flac -d -f -s -o '" + (dir / "peer.wav").string() + "' '" + (dir / "ours.flac").string() + "'";
    for (auto _ : state) run(cmd);
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_flac_program_decode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
