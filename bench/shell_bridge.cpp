// POST /invoke host_call through the windowless bridge, as the page's poller sends it on its
// kept-alive connection. Counters p50_us and p99_us are the measured poller's request latencies,
// bytes the answer's size. The host runs without an engine; the client is a plain socket that
// reads the answer in large blocks, as a browser does, so the times are the bridge's.
//
//   BM_InvokeSnapshot/pollers:P      full snapshot of an empty library, with 1 and 3 pollers
//                                    asking at once (each its own connection)
//   BM_InvokeBare/songs:S            clear_messages: the bridge, router and host round trip alone
//   BM_InvokeHot/songs:S             snapshot with the current cold_rev: the steady poll
//   BM_InvokeFull/songs:S            snapshot without cold_rev: the whole record, library included
//     at 0 and 2,000 songs (scaled_library.h). Targets at 2,000 songs: full p50 < 2,000 us, hot
//     p50 about 1.1x bare.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/shell/bridge_server.h"
#include "app/shell/router.h"
#include "bench/scaled_library.h"
#include "library/host/host.h"

namespace {

using namespace tavrilen;
using Clock = std::chrono::steady_clock;

/** A bridge over a host (its own, or the scaled one's) serving POST /invoke.  */
struct Bridge {
    std::shared_ptr<app::ShellContext> ctx = std::make_shared<app::ShellContext>();
    std::shared_ptr<app::BridgeServer> server;

    explicit Bridge(std::shared_ptr<library::Host> host)
    {
        ctx->host = std::move(host);
        ctx->runtime = &app::shared_runtime();
        server = *app::BridgeServer::start({0, false}, {},
                                           [c = ctx](platform::Call call) { (void)app::invoke_handler(*c, std::move(call)); });
    }
    ~Bridge()
    {
        server->stop();
        ctx->host.reset();
    }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;
};

struct Scaled {
    bench::ScaledHost host;
    Bridge bridge;
    explicit Scaled(int songs) : host(songs), bridge(std::make_shared<library::Host>(*host.host)) {}
};

Scaled& scaled(int songs)
{
    static std::map<int, std::unique_ptr<Scaled>> made;
    auto& s = made[songs];
    if (!s) s = std::make_unique<Scaled>(songs);
    return *s;
}

/** One kept-alive connection to the bridge; post() answers the status and the body.  */
class Client {
public:
    explicit Client(std::uint16_t port) : port_(port), fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        (void)::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) std::abort();
        in_.resize(4 << 20);
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    struct Reply {
        int status = 0;
        std::string body;
    };

    Reply post(const std::string& target, const std::string& body)
    {
        const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
        std::size_t have = 0;
        std::size_t need = 0;
        std::size_t head = 0;
        for (;;) {
            if (have == in_.size()) in_.resize(in_.size() * 2);
            const ssize_t n = ::recv(fd_, in_.data() + have, in_.size() - have, 0);
            if (n <= 0) return {};
            have += static_cast<std::size_t>(n);
            if (head == 0) {
                const std::string_view got(in_.data(), have);
                const auto end = got.find("\r\n\r\n");
                if (end == std::string_view::npos) continue;
                head = end + 4;
                const auto length = got.find("Content-Length: ");
                if (length == std::string_view::npos || length > end) return {};
                need = head + std::stoul(std::string(got.substr(length + 16, 20)));
            }
            if (have >= need) break;
        }
        Reply r;
        r.status = std::stoi(std::string(in_.data() + 9, 3));
        r.body.assign(in_.data() + head, need - head);
        return r;
    }

private:
    std::uint16_t port_;
    int fd_;
    std::vector<char> in_;
};

std::string host_call(const std::string& cmd) { return R"({"name":"host_call","args":{"cmd":)" + cmd + "}}"; }

/** Times the measured poller's requests; counters p50_us, p99_us and bytes.  */
void time_posts(benchmark::State& state, Client& client, const std::string& body)
{
    std::vector<double> us;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto r = client.post("/invoke", body);
        benchmark::DoNotOptimize(r.body.data());
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (r.status != 200) {
            state.SkipWithError("not answered");
            return;
        }
        bytes = r.body.size();
    }
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_InvokeSnapshot(benchmark::State& state)
{
    const int pollers = static_cast<int>(state.range(0));
    const auto dir = std::filesystem::temp_directory_path() / ("tavrilen-bench-bridge-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    library::HostOptions o;
    o.config_path = dir / "config.json";
    o.setlists_dir = dir / "setlists";
    o.start_engine = false;
    {
        Bridge bridge(std::make_shared<library::Host>(*library::spawn_host(std::move(o))));
        const std::string body = host_call(R"({"cmd":"snapshot"})");
        std::atomic<bool> stop{false};
        std::vector<std::thread> others;
        for (int i = 1; i < pollers; ++i) {
            others.emplace_back([&] {
                Client c(bridge.server->port());
                while (!stop.load()) (void)c.post("/invoke", body);
            });
        }
        Client client(bridge.server->port());
        time_posts(state, client, body);
        stop = true;
        for (auto& t : others) t.join();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_InvokeSnapshot)->ArgName("pollers")->Arg(1)->Arg(3)->UseRealTime();

void BM_InvokeBare(benchmark::State& state)
{
    Scaled& s = scaled(static_cast<int>(state.range(0)));
    Client client(s.bridge.server->port());
    time_posts(state, client, host_call(R"({"cmd":"clear_messages"})"));
}
void BM_InvokeHot(benchmark::State& state)
{
    Scaled& s = scaled(static_cast<int>(state.range(0)));
    Client client(s.bridge.server->port());
    time_posts(state, client, host_call(R"({"cmd":"snapshot","cold":)" + std::to_string(s.host.cold) + "}"));
}
void BM_InvokeFull(benchmark::State& state)
{
    Scaled& s = scaled(static_cast<int>(state.range(0)));
    Client client(s.bridge.server->port());
    time_posts(state, client, host_call(R"({"cmd":"snapshot"})"));
}
BENCHMARK(BM_InvokeBare)->ArgName("songs")->Arg(0)->Arg(2000)->UseRealTime();
BENCHMARK(BM_InvokeHot)->ArgName("songs")->Arg(0)->Arg(2000)->UseRealTime();
BENCHMARK(BM_InvokeFull)->ArgName("songs")->Arg(0)->Arg(2000)->UseRealTime();

}  // namespace
