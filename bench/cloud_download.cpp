// A song coming down from the stand-in cloud service on loopback into a library folder, the
// service in a child process so that the memory figures are the downloader's alone: a 1 GiB
// song file (sparse on the service's side) streamed to disk. Reports the growth of the peak RSS
// and the "baixando" events per second of transfer.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/cloud/bodies.h"
#include "app/cloud/session.h"
#include "app/cloud/testing/standin_server.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrilen;
using namespace tavrilen::app::cloud;

constexpr std::uint64_t kSongBytes = 1ULL << 30;

struct Service {
    pid_t pid = -1;
    int release_fd = -1;
    std::string base_url;
    std::string token;
};

/** Starts the stand-in in a child serving `disk` as the song "Bench"; it runs until the
    returned pipe end is closed.  */
Service start_service(const fs::path& disk)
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
        server->serve_file("Bench", "big.bin", {.disk = disk.string()});
        server->set_songs_answer(R"([{"name":"Bench","files":[{"path":"big.bin","size":)" + std::to_string(kSongBytes) + "}]}]");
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
    return {pid, release[1], line.substr(0, line.find(' ')), line.substr(line.find(' ') + 1)};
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

class Counter final : public platform::EventSink {
public:
    void emit(std::string_view, std::string_view payload) override
    {
        if (payload.find("\"baixando\"") != std::string_view::npos) ++downloading;
    }
    std::atomic<int> downloading{0};
};

fs::path temp_folder()
{
    std::string pattern = (fs::temp_directory_path() / "tavrilen-bench-download-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

void BM_download_1GiB(benchmark::State& state)
{
    const fs::path work = temp_folder();
    const fs::path disk = work / "served.bin";
    {
        const int fd = ::open(disk.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kSongBytes)) != 0) std::abort();
        ::close(fd);
    }
    Service service = start_service(disk);
    auto counter = std::make_shared<Counter>();
    CloudApp app;
    app.app_data_folder = [dir = work / "config"]() -> Result<fs::path> { return dir; };
    app.secrets = platform::make_file_store(work / "secrets.json");
    app.events = counter;
    app.settings.default_cloud_server = service.base_url;
    Session session = load_cloud_session(app);
    if (!store_cloud_token(app, session, service.token)) std::abort();

    const long before = peak_rss_kib();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto r = cloud_download(app, "Bench", (work / "songs").string());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!r.ok()) state.SkipWithError(r.error().message().c_str());
        if (fs::file_size(work / "songs" / "Bench" / "big.bin") != kSongBytes) state.SkipWithError("short file");
        fs::remove_all(work / "songs");
    }
    // The closing "baixando" event after the swap is not one of the transfer's.
    const double during = counter->downloading.load() - static_cast<double>(state.iterations());
    state.counters["baixando_per_s"] = during / seconds;
    state.counters["baixando_events"] = during / static_cast<double>(state.iterations());
    state.counters["peak_rss_growth_MiB"] = (peak_rss_kib() - before) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(kSongBytes * state.iterations()));
    stop_service(service);
    fs::remove_all(work);
}
BENCHMARK(BM_download_1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
