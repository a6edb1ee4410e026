// Song files going up to the stand-in cloud service on loopback, the service in a child process
// so that the memory figures are the uploader's alone:
//   - a 1 GiB file: create, 16 parts of 64 MiB, complete; "enviando" events and peak RSS;
//   - a 60 MiB file in one streamed PUT: growth of the peak RSS (well below the file's size).
// The files are sparse (zeros), so they cost no disk.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/cloud/testing/standin_server.h"
#include "app/cloud/transfer.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrilen::app::cloud;

struct Service {
    pid_t pid = -1;
    int release_fd = -1;
    CloudAuth auth;
};

/** Starts the stand-in in a child; it runs until the returned pipe end is closed.  */
Service start_service()
{
    int info[2];
    int release[2];
    if (::pipe(info) != 0 || ::pipe(release) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(info[0]);
        ::close(release[1]);
        testing::StandinOptions options;
        options.keep_bodies = false;
        auto server = testing::StandinServer::start(options);
        const std::string line = server->base_url() + " " + server->add_account("b@example.com", "B") + "\n";
        (void)!::write(info[1], line.data(), line.size());
        char c;
        while (::read(release[0], &c, 1) > 0) {
        }
        server.reset();
        ::_exit(0);
    }
    ::close(info[1]);
    ::close(release[0]);
    std::string line;
    char c;
    while (::read(info[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(info[0]);
    Service s;
    s.pid = pid;
    s.release_fd = release[1];
    s.auth.server = line.substr(0, line.find(' '));
    s.auth.token = line.substr(line.find(' ') + 1);
    return s;
}

void stop_service(Service& s)
{
    ::close(s.release_fd);
    ::waitpid(s.pid, nullptr, 0);
}

long peak_rss_kib()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

class Counter final : public tavrilen::platform::EventSink {
public:
    void emit(std::string_view, std::string_view payload) override
    {
        if (payload.find("\"enviando\"") != std::string_view::npos) ++sent;
    }
    std::atomic<int> sent{0};
};

fs::path sparse_file(std::uint64_t size)
{
    std::string pattern = (fs::temp_directory_path() / "tavrilen-bench-upload-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
    ::close(fd);
    return pattern;
}

void upload(benchmark::State& state, std::uint64_t size)
{
    Service service = start_service();
    const fs::path file = sparse_file(size);
    auto counter = std::make_shared<Counter>();
    std::atomic<bool> cancel{false};
    CloudApp app;
    app.events = counter;
    app.cancel = &cancel;
    const long before = peak_rss_kib();
    for (auto _ : state) {
        auto r = upload_song_file(app, service.auth, "Bench", {file, "big.bin"}, {0, size, size});
        if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    }
    state.counters["enviando_events"] = counter->sent.load() / static_cast<double>(state.iterations());
    state.counters["peak_rss_MiB"] = peak_rss_kib() / 1024.0;
    state.counters["peak_rss_growth_MiB"] = (peak_rss_kib() - before) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(size * state.iterations()));
    fs::remove(file);
    stop_service(service);
}

// The small one first: its peak growth must not hide under the large one's peak.
void BM_upload_60MiB_whole(benchmark::State& state) { upload(state, 60ULL << 20); }
BENCHMARK(BM_upload_60MiB_whole)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_upload_1GiB_in_parts(benchmark::State& state) { upload(state, 1ULL << 30); }
BENCHMARK(BM_upload_1GiB_in_parts)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
