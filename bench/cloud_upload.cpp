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
#include "bench/cloud_service.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrilen::app::cloud;

using tavrilen::bench::peak_rss_kib;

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
    tavrilen::bench::CloudService service = tavrilen::bench::start_cloud_service();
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
    tavrilen::bench::stop_cloud_service(service);
}

// The small one first: its peak growth must not hide under the large one's peak.
void BM_upload_60MiB_whole(benchmark::State& state) { upload(state, 60ULL << 20); }
BENCHMARK(BM_upload_60MiB_whole)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_upload_1GiB_in_parts(benchmark::State& state) { upload(state, 1ULL << 30); }
BENCHMARK(BM_upload_1GiB_in_parts)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
