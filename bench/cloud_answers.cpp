// The whole cloud program's peak memory when the service sends more than any answer needs:
//
//   BM_AnswerMemory/answer:0   `cloud_songs` answered with a 300 MB song list
//   BM_AnswerMemory/answer:1   `cloud_songs` answered with a gzip body of under 1 MB that inflates
//                              to 858 MB
//   BM_AnswerMemory/answer:2   `cloud_songs` answered with a list of one song: the program's own
//                              floor, to compare the others with
//   BM_AnswerMemory/answer:3   `cloud_songs` answered with a list just under the 16 MiB an
//                              answer may hold: the most a song list read whole costs
//   BM_AnswerUnderLimit        the 300 MB list again, with the program's address space limited to
//                              TAVRILEN_BENCH_AS_MIB (2048 unless set): "died" is 1 when the
//                              process ended by a signal rather than with an answer
//
// Each run starts `tavrilen-cloud` (TAVRILEN_BENCH_CLOUD_TOOL names another build's program, to
// measure an older one side by side) signed in to a loopback server in this process, which makes
// the answers as it sends them, sends it the one command and waits for it to end. "peak_MiB" is
// the program's peak resident memory as /usr/bin/time reports it (a process of its own, so none
// of this one's memory counts); the address space limit is set by prlimit. The label is the start
// of the program's answer line. Wall time (UseRealTime).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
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
#include "platform/testing/read_back.h"
#include "platform/secrets/secret_store.h"
#include "platform/update/testing/loopback_http.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tavrilen::platform::testing::LoopbackHttp;
using tavrilen::platform::testing::Route;

constexpr std::size_t kListBytes = 300'000'000;
constexpr std::size_t kInflatedBytes = 858u << 20;

/** One song of the list, and the last one with the closing bracket.  */
const std::string kSong =
    R"({"name":"Música","files":[{"path":"Click.flac","size":1234567},{"path":"Guia PT.flac","size":7654321}]},)";
const std::string kLastSong = R"({"name":"Hino","files":[]}])";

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
        // "[" and whole songs up to 300 MB, made as they are sent.
        Route list{200, "OK"};
        list.head = "[";
        list.piece = kSong;
        list.tail = kLastSong;
        list.generated_bytes = 1 + kListBytes / kSong.size() * kSong.size() + kLastSong.size();
        server.set("/songs", list);
        gzip_bytes = gzip_of_blanks(kInflatedBytes);
        Route bomb{200, "OK", std::make_shared<const std::string>(gzip_bytes)};
        bomb.extra_headers = "Content-Encoding: gzip\r\n";
        server.set("/bomb/songs", bomb);
        server.set("/small/songs", {200, "OK", std::make_shared<const std::string>("[" + kLastSong)});
        Route largest = list;
        largest.generated_bytes = 1 + ((16u << 20) - 1024) / kSong.size() * kSong.size() + kLastSong.size();
        server.set("/largest/songs", largest);
        for (const char* base : {"", "/bomb", "/small", "/largest"}) sign_in(server.url(base));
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
    const std::string tool = other != nullptr && *other != '\0' ? other : TAVRILEN_CLOUD_TOOL;
    const fs::path measured = s.dir / "time.txt";
    std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", measured.string()};
    if (as_mib > 0) {
        for (std::string a : {std::string("prlimit"), "--as=" + std::to_string(as_mib << 20), std::string("--")}) argv.push_back(a);
    }
    for (std::string a : {tool, std::string("--app-data"), (s.dir / "data").string(), std::string("--base-url"), base_url,
                          std::string("--secrets"), "file:" + (s.dir / "secrets.json").string()}) {
        argv.push_back(std::move(a));
    }
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const fs::path out = s.dir / "out.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (s.dir / "in.txt").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome;
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid) return outcome;
    // "%M" on the last line; a line before it when the program ended by a signal.
    const std::string report = tavrilen::platform::testing::read_back(measured).value_or("");
    outcome.died = report.find("terminated by signal") != std::string::npos;
    const std::size_t last = report.find_last_of('\n', report.size() >= 2 ? report.size() - 2 : 0);
    const std::string kib = report.substr(last == std::string::npos ? 0 : last + 1);
    if (!kib.empty() && std::isdigit(static_cast<unsigned char>(kib[0]))) outcome.peak_mib = std::stod(kib) / 1024.0;
    const std::string text = tavrilen::platform::testing::read_back(out).value_or("");
    outcome.answer = outcome.died ? report.substr(0, report.find('\n')) : text.substr(0, std::min<std::size_t>(text.find('\n'), 70));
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
    static const char* const kBases[] = {"", "/bomb", "/small", "/largest"};
    const std::string base = service().server.url(kBases[state.range(0)]);
    Outcome o;
    for (auto _ : state) o = run_cloud(base, 0);
    report(state, o);
}

void BM_AnswerUnderLimit(benchmark::State& state)
{
    const char* set = std::getenv("TAVRILEN_BENCH_AS_MIB");
    const std::uint64_t as_mib = set != nullptr ? std::strtoull(set, nullptr, 10) : 2048;
    const std::string base = service().server.url("");
    Outcome o;
    for (auto _ : state) o = run_cloud(base, as_mib);
    report(state, o);
    state.counters["limit_MiB"] = static_cast<double>(as_mib);
}

BENCHMARK(BM_AnswerMemory)->ArgName("answer")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AnswerUnderLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
