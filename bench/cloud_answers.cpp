// The whole cloud program's peak memory when the service sends more than any answer needs:
//
//   BM_AnswerMemory/songs      `cloud_songs` answered with a 300 MB song list
//   BM_AnswerMemory/gzip       `cloud_songs` answered with a gzip body of under 1 MB that inflates
//                              to 858 MB
//   BM_AnswerUnderLimit        the 300 MB list again, with the program's address space limited to
//                              TAVRILEN_BENCH_AS_MIB (2048 unless set): "died" is 1 when the
//                              process ended by a signal rather than with an answer
//
// Each run starts `tavrilen-cloud` (TAVRILEN_BENCH_CLOUD_TOOL names another build's program, to
// measure an older one side by side) signed in to a loopback server in this process, sends it the
// one command and waits for it to end. "peak_MiB" is the child's peak resident memory; the label
// is the start of its answer line. Wall time (UseRealTime).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/cloud/cloud_app.h"
#include "app/cloud/session.h"
#include "platform/read_file.h"
#include "platform/secrets/secret_store.h"
#include "platform/update/testing/loopback_http.h"

namespace {

namespace fs = std::filesystem;
using tavrilen::platform::testing::LoopbackHttp;
using tavrilen::platform::testing::Route;

constexpr std::size_t kListBytes = 300'000'000;
constexpr std::size_t kInflatedBytes = 858u << 20;

/** A JSON song list of about `bytes` bytes.  */
std::string song_list(std::size_t bytes)
{
    std::string out = "[";
    out.reserve(bytes + 200);
    for (unsigned i = 0; out.size() < bytes; ++i) {
        if (i > 0) out += ',';
        out += R"({"name":"Música )" + std::to_string(i) +
               R"(","files":[{"path":"Click.flac","size":1234567},{"path":"Guia PT.flac","size":7654321}]})";
    }
    return out + "]";
}

/** "[", `n` blanks and "]", compressed with gzip piece by piece: the bomb, without holding it.  */
std::string gzip_of_blanks(std::size_t n)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    const std::string blanks(1 << 20, ' ');
    std::vector<char> buffer(1 << 16);
    const auto feed = [&](const char* p, std::size_t len, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
        z.avail_in = static_cast<uInt>(len);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.append(buffer.data(), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed("[", 1, Z_NO_FLUSH);
    for (std::size_t left = n; left > 0;) {
        const std::size_t len = std::min(left, blanks.size());
        feed(blanks.data(), len, Z_NO_FLUSH);
        left -= len;
    }
    feed("]", 1, Z_FINISH);
    deflateEnd(&z);
    return out;
}

struct Service {
    LoopbackHttp server;
    fs::path dir;
    std::string gzip_bytes;

    Service()
    {
        char pattern[] = "/tmp/tavrilen-bench-answers-XXXXXX";
        dir = ::mkdtemp(pattern);
        server.set("/songs", {200, "OK", std::make_shared<const std::string>(song_list(kListBytes))});
        gzip_bytes = gzip_of_blanks(kInflatedBytes);
        Route bomb{200, "OK", std::make_shared<const std::string>(gzip_bytes)};
        bomb.extra_headers = "Content-Encoding: gzip\r\n";
        server.set("/bomb/songs", bomb);
        for (const char* base : {"", "/bomb"}) sign_in(server.url(base));
        std::ofstream(dir / "in.txt") << "cloud_songs\n";
    }
    ~Service()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void sign_in(const std::string& base_url) const
    {
        tavrilen::app::cloud::CloudApp app;
        app.app_data_folder = [d = dir / "data"]() -> tavrilen::Result<fs::path> { return d; };
        app.secrets = tavrilen::platform::make_file_store(dir / "secrets.json");
        app.settings.default_cloud_server = base_url;
        tavrilen::app::cloud::Session session = tavrilen::app::cloud::load_cloud_session(app);
        (void)tavrilen::app::cloud::store_cloud_token(app, session, "bench-token");
    }
};

Service& service()
{
    static Service s;
    return s;
}

struct Outcome {
    double peak_mib = -1;
    bool died = false;
    std::string answer;
};

/** Runs the cloud program on one command against `base_url`, its address space limited to
    `as_mib` when not 0.  */
Outcome run_cloud(const std::string& base_url, std::uint64_t as_mib)
{
    Service& s = service();
    const char* other = std::getenv("TAVRILEN_BENCH_CLOUD_TOOL");
    std::string tool = other != nullptr && *other != '\0' ? other : TAVRILEN_CLOUD_TOOL;
    std::vector<std::string> argv = {tool, "--app-data", (s.dir / "data").string(), "--base-url", base_url,
                                     "--secrets", "file:" + (s.dir / "secrets.json").string()};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // Everything the child needs is made before the fork: between fork and exec it only calls
    // what is safe in a copy of a process with threads.
    const std::string out = (s.dir / "out.txt").string();
    const std::string in_file = (s.dir / "in.txt").string();
    const rlimit limit{as_mib << 20, as_mib << 20};
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (as_mib > 0) ::setrlimit(RLIMIT_AS, &limit);
        const int in = ::open(in_file.c_str(), O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(null, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    Outcome outcome;
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return outcome;
    outcome.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    outcome.died = WIFSIGNALED(status);
    const std::string text = tavrilen::platform::read_file_bytes(out).value_or("");
    outcome.answer = text.substr(0, std::min<std::size_t>(text.find('\n'), 70));
    if (outcome.died) outcome.answer = "killed by signal " + std::to_string(WTERMSIG(status));
    return outcome;
}

void report(benchmark::State& state, const Outcome& o)
{
    if (o.peak_mib < 0) state.SkipWithError("tavrilen-cloud did not run");
    state.counters["peak_MiB"] = o.peak_mib;
    state.counters["died"] = o.died ? 1 : 0;
    state.SetLabel(o.answer);
}

void BM_AnswerMemory(benchmark::State& state)
{
    const bool bomb = state.range(0) == 1;
    Outcome o;
    for (auto _ : state) o = run_cloud(service().server.url(bomb ? "/bomb" : ""), 0);
    report(state, o);
    state.counters["sent_MiB"] = static_cast<double>(bomb ? service().gzip_bytes.size() : kListBytes) / (1 << 20);
}

void BM_AnswerUnderLimit(benchmark::State& state)
{
    const char* set = std::getenv("TAVRILEN_BENCH_AS_MIB");
    const std::uint64_t as_mib = set != nullptr ? std::strtoull(set, nullptr, 10) : 2048;
    Outcome o;
    for (auto _ : state) o = run_cloud(service().server.url(""), as_mib);
    report(state, o);
    state.counters["limit_MiB"] = static_cast<double>(as_mib);
}

BENCHMARK(BM_AnswerMemory)->ArgName("gzip")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AnswerUnderLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
