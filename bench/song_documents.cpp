// Song documents that hold stale track settings: a songs folder of one song (two short tracks)
// whose song.json names thousands of files no longer in the folder, each a warning when the
// library loads. For documents of 1, 15 and 100 MB (/1, /15, /100) the library is loaded and
// one full snapshot answered and encoded, in a child process of its own so that its peak memory
// is the case's alone. Counters: load_ms (library load), snapshot_mb (the full snapshot's JSON),
// peak_mb (the child's peak resident memory), warnings (the song's).
//
// Documents over the song-document limit (16 MB unless TAVRILEN_SONG_JSON_MAX_MB says
// otherwise) are not read: the song is listed with the defaults and one warning.
//
//   build/default/bench/bench_song_documents
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/codec/encode.h"
#include "engine/testing/audio_fixtures.h"
#include "library/host/dispatch.h"
#include "library/host/library.h"
#include "library/host/state.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrilen;
using namespace tavrilen::library;

/** A song.json of about `mb` MB: its track map names files that are not in the folder.  */
std::string stale_document(std::size_t mb)
{
    std::string out = "{\n  \"version\": 1,\n  \"vs_master\": 1.0,\n  \"tracks\": {\n";
    for (std::size_t i = 0; out.size() < (mb << 20); ++i) {
        if (i > 0) out += ",\n";
        out += "    \"faixa antiga " + std::to_string(1000000 + i) +
               ".wav\": {\"volume\": 1.0, \"pan\": 0.0, \"mute\": false, \"solo\": false}";
    }
    out += "\n  }\n}";
    return out;
}

struct Songs {
    engine::testing::TempDir dir;
    std::map<std::size_t, fs::path> roots;  // by document size in MB

    fs::path root(std::size_t mb)
    {
        if (auto it = roots.find(mb); it != roots.end()) return it->second;
        const fs::path root = dir / ("musicas-" + std::to_string(mb));
        const fs::path song = root / "Velha";
        fs::create_directories(song);
        for (const char* name : {"Click.wav", "VS.wav"}) {
            engine::testing::write_wav(song / name, engine::testing::WavFormat::Pcm16, 1, 44100,
                                       engine::testing::staircase(4410, 1));
        }
        std::ofstream(song / "song.json", std::ios::binary) << stale_document(mb);
        roots.emplace(mb, root);
        return root;
    }
};

Songs& songs()
{
    static Songs s;
    return s;
}

struct Figures {
    double load_ms = 0;
    double snapshot_bytes = 0;
    double peak_kb = 0;
    double warnings = 0;
    double ok = 0;
};

/** Loads the library of `root` and answers one full snapshot, in this process.  */
Figures measure(const fs::path& root, const fs::path& data)
{
    Figures f;
    HostState s;
    init_host_state(s, data / "config.json", data / "setlists");
    s.config.root = root;
    const auto start = std::chrono::steady_clock::now();
    reload_library(s);
    f.load_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (s.library && !s.library->songs.empty()) f.warnings = static_cast<double>(s.library->songs[0].warnings.size());
    Cmd c = cmd::Snapshot{};
    HostOutcome reply = host_handle_command(s, c);
    std::string text;
    if (reply.ok() && app::write_reply_json(*reply, text).ok()) {
        f.snapshot_bytes = static_cast<double>(text.size());
        f.ok = 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    f.peak_kb = static_cast<double>(usage.ru_maxrss);
    return f;
}

/** `measure` in a child process (its memory capped at 8 GB, so a runaway case ends alone).  */
Figures measure_in_child(const fs::path& root, const fs::path& data)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        rlimit cap{8ULL << 30, 8ULL << 30};
        ::setrlimit(RLIMIT_AS, &cap);
        const Figures f = measure(root, data);
        (void)!::write(pipe_fds[1], &f, sizeof f);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    Figures f;
    const bool got = ::read(pipe_fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!got) f = Figures{};
    return f;
}

void BM_stale_song_document(benchmark::State& state)
{
    const auto mb = static_cast<std::size_t>(state.range(0));
    const fs::path root = songs().root(mb);
    const fs::path data = songs().dir / ("dados-" + std::to_string(mb));
    fs::create_directories(data);
    Figures f;
    for (auto _ : state) {
        f = measure_in_child(root, data);
        state.SetIterationTime(f.load_ms / 1000.0);
    }
    if (f.ok == 0) state.SkipWithError("the child did not answer (out of memory?)");
    state.counters["load_ms"] = f.load_ms;
    state.counters["snapshot_mb"] = f.snapshot_bytes / (1024.0 * 1024.0);
    state.counters["peak_mb"] = f.peak_kb / 1024.0;
    state.counters["warnings"] = f.warnings;
}
BENCHMARK(BM_stale_song_document)->Arg(1)->Arg(15)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
