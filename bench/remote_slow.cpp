// The phone remote under slow clients: 300 connections from 127.0.0.1 that send their request
// one header byte every 3 s (each reconnecting 200 ms after the server closes it, as a device
// that means harm would), while a phone on 127.0.0.2 asks for a snapshot every 200 ms.
//
//   BM_PhoneUnderSlowClients/keepalive:1   the phone keeps one connection (the page's way)
//   BM_PhoneUnderSlowClients/keepalive:0   a new connection per request
//
// One 30 s run each against the remote as the program runs it (default server limits, a stand-in
// host answering a 2 KiB snapshot). Counters: the phone's answers, failed (no answer within
// 10 s), p50_ms, p99_ms and max_ms of its answer times, and slow_held: the slow connections the
// server held open at the end. The phone must get every answer within 2 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/remote/remote_state.h"
#include "library/host/host.h"
#include "platform/json/value.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrilen;
using Clock = std::chrono::steady_clock;

constexpr int kSlowClients = 300;
constexpr auto kRun = std::chrono::seconds(30);
constexpr auto kTrickle = std::chrono::seconds(3);
constexpr auto kReconnect = std::chrono::milliseconds(200);
constexpr auto kPhonePoll = std::chrono::milliseconds(200);
constexpr auto kAnswerLimit = std::chrono::seconds(10);
constexpr const char* kPin = "123456";

/** A host thread that answers every command with the same small hot snapshot.  */
class StandInHost {
public:
    StandInHost()
    {
        json::Value value = json::Value::object();
        value["cold_rev"] = 17;
        json::Value filler = json::Value::array();
        for (int i = 0; i < 300; ++i) filler.push_back(i * 7919);
        value["peaks"] = std::move(filler);
        auto tree = std::make_shared<const json::Value>(std::move(value));
        auto [tx, rx] = platform::channel<library::HostRequest>();
        handle_ = std::make_shared<library::Host>(std::make_shared<library::Host::Shared>(std::move(tx)));
        thread_ = std::thread([this, rx = std::move(rx), tree = std::move(tree)]() mutable {
            while (!stop_) {
                auto got = rx.recv_for(std::chrono::milliseconds(20));
                if (!got.has_value()) continue;
                (void)std::move(got.value->reply).send(library::HostReply{library::SnapshotHot{tree}});
            }
        });
    }
    ~StandInHost()
    {
        stop_ = true;
        thread_.join();
    }
    [[nodiscard]] std::shared_ptr<library::Host> handle() const { return handle_; }

private:
    std::shared_ptr<library::Host> handle_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

sockaddr_in loopback(const char* address, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

/** A socket bound to `from` and connecting to 127.0.0.1:port (non-blocking when asked).  */
int open_from(const char* from, std::uint16_t port, bool nonblocking)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    const sockaddr_in local = loopback(from, 0);
    (void)::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    const sockaddr_in server = loopback("127.0.0.1", port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/** Keeps kSlowClients connections from 127.0.0.1 sending one header byte every kTrickle.  */
class SlowClients {
public:
    explicit SlowClients(std::uint16_t port) : port_(port)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~SlowClients()
    {
        stop_ = true;
        thread_.join();
    }
    /** Connections the server has not closed.  */
    [[nodiscard]] int held() const { return held_.load(); }

private:
    struct Slot {
        int fd = -1;
        Clock::time_point next;  // the next byte, or the reconnection
    };

    void run()
    {
        std::vector<Slot> slots(kSlowClients);
        const auto start = Clock::now();
        for (std::size_t i = 0; i < slots.size(); ++i) slots[i].next = start + std::chrono::milliseconds(i * 3);
        std::vector<pollfd> fds;
        while (!stop_) {
            const auto now = Clock::now();
            int open = 0;
            for (Slot& s : slots) {
                if (s.fd < 0 && now >= s.next) {
                    s.fd = open_from("127.0.0.1", port_, true);
                    if (s.fd >= 0) {
                        // The request line now; the header then comes one byte at a time.
                        static constexpr char kLine[] = "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Lento: ";
                        pollfd p{s.fd, POLLOUT, 0};
                        (void)::poll(&p, 1, 1000);
                        (void)::send(s.fd, kLine, sizeof kLine - 1, MSG_NOSIGNAL);
                    }
                    s.next = now + kTrickle;
                } else if (s.fd >= 0 && now >= s.next) {
                    if (::send(s.fd, "a", 1, MSG_NOSIGNAL) != 1) drop(s, now);
                    s.next = now + kTrickle;
                }
                if (s.fd >= 0) ++open;
            }
            held_ = open;
            fds.clear();
            for (const Slot& s : slots) {
                if (s.fd >= 0) fds.push_back({s.fd, POLLIN, 0});
            }
            (void)::poll(fds.data(), fds.size(), 50);
            for (const pollfd& p : fds) {
                if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                char sink[512];
                const ssize_t n = ::recv(p.fd, sink, sizeof sink, MSG_DONTWAIT);
                if (n > 0) continue;
                for (Slot& s : slots) {
                    if (s.fd == p.fd) drop(s, Clock::now());
                }
            }
        }
        for (Slot& s : slots) {
            if (s.fd >= 0) ::close(s.fd);
        }
    }

    static void drop(Slot& s, Clock::time_point now)
    {
        ::close(s.fd);
        s.fd = -1;
        s.next = now + kReconnect;
    }

    std::uint16_t port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> held_{0};
    std::thread thread_;
};

/** One request on `fd`; true when a whole answer came within kAnswerLimit.  */
bool ask(int fd)
{
    static const std::string body = R"({"cmd":"snapshot","cold":17})";
    static const std::string request = std::string("POST /api/call HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tavril-Key: ") + kPin +
                                       "\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body;
    const auto until = Clock::now() + kAnswerLimit;
    auto left_ms = [&] {
        return static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
    };
    std::size_t sent = 0;
    while (sent < request.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, left_ms()) <= 0) return false;
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    std::string got;
    std::size_t need = std::string::npos;
    char buf[16384];
    for (;;) {
        const auto head_end = got.find("\r\n\r\n");
        if (need == std::string::npos && head_end != std::string::npos) {
            const auto cl = got.find("Content-Length: ");
            if (cl == std::string::npos || cl > head_end) return false;
            need = head_end + 4 + std::stoul(got.substr(cl + 16));
        }
        if (need != std::string::npos && got.size() >= need) return got.compare(9, 3, "200") == 0;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left_ms()) <= 0) return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
    }
}

double at(std::vector<double>& v, double q)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

std::uint16_t free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback("127.0.0.1", 0);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port) > 65000 ? static_cast<std::uint16_t>(ntohs(a.sin_port) - 100) : ntohs(a.sin_port);
}

void BM_PhoneUnderSlowClients(benchmark::State& state)
{
    const bool keep_alive = state.range(0) != 0;
    const fs::path dir = fs::temp_directory_path() / ("tavrilen-bench-slow-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    StandInHost host;
    app::RemoteOptions options;
    options.settings_file = dir / "remoto.json";
    options.first_port = free_port();
    options.adapters = [] { return std::vector<app::AdapterAddress>{{"Wi-Fi", "192.168.0.10"}}; };
    auto remote = app::remote_init(host.handle(), nullptr, options);
    {
        std::lock_guard lock(remote->settings_mutex);
        remote->settings.pin = kPin;
    }
    const std::uint16_t port = app::remote_apply(remote, true, false, false).port.value_or(0);
    if (port == 0) {
        state.SkipWithError("the remote did not start");
        return;
    }

    std::vector<double> ms;
    int failed = 0;
    int held = 0;
    for (auto _ : state) {
        SlowClients slow(port);
        std::this_thread::sleep_for(std::chrono::seconds(2));  // let them take what they can
        int fd = -1;
        const auto end = Clock::now() + kRun;
        while (Clock::now() < end) {
            const auto t0 = Clock::now();
            if (fd < 0) fd = open_from("127.0.0.2", port, false);
            const bool answered = fd >= 0 && ask(fd);
            const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            if (answered) {
                ms.push_back(took);
            } else {
                ++failed;
                ms.push_back(took);
            }
            if (!answered || !keep_alive) {
                if (fd >= 0) ::close(fd);
                fd = -1;
            }
            std::this_thread::sleep_until(t0 + kPhonePoll);
        }
        if (fd >= 0) ::close(fd);
        held = slow.held();
    }
    state.counters["answers"] = static_cast<double>(ms.size()) - failed;
    state.counters["failed"] = failed;
    state.counters["slow_held"] = held;
    state.counters["p50_ms"] = at(ms, 0.50);
    state.counters["p99_ms"] = at(ms, 0.99);
    state.counters["max_ms"] = ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end());
    (void)app::remote_apply(remote, false, false, false);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_PhoneUnderSlowClients)->ArgName("keepalive")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
