// The phone remote under devices that mean harm, while a phone on 127.0.0.2 asks for a snapshot
// every 200 ms. Each attacker reconnects 200 ms after the server closes it, as a device that
// means harm would.
//
//   BM_PhoneUnderAttack/attack:0/addresses:A/keepalive:K   300 silent connections from A (20 or
//                                                           200) addresses
//   BM_PhoneUnderAttack/attack:1/addresses:A/keepalive:K   300 connections from A addresses, each
//                                                           sending its header one byte a second
//   BM_PhoneUnderAttack/attack:2/addresses:20/keepalive:K  300 slow readers from 20 addresses:
//                                                           each asks for the 512 KiB page four
//                                                           times at once with a 2 KiB receive
//                                                           window and reads 256 bytes every
//                                                           500 ms
//
// keepalive:1 keeps the phone's connection (the page's way), keepalive:0 opens one per request.
// One 30 s run each (after 3 s in which the attackers take what they can) against the remote as
// the program runs it: default server limits, a stand-in host answering a 2 KiB snapshot.
// Counters: the phone's answers, failed (no answer within 10 s), p50_ms, p99_ms and max_ms of its
// answer times, attackers_held (attack connections open at the end) and closed (attack
// connections the server closed during the run). The phone must get every answer, p99 under
// 500 ms.
//
// The attackers come from 127.0.0.10 on (127.0.1.x for 200 addresses). The program first moves
// into a network namespace of its own (as root, or through a user namespace), so that other
// programs on the machine share neither its loopback nor its ports, and caps its sockets' send
// buffers at 64 KiB there, so that the server's writes to slow readers stall without pinning
// much of the machine's memory; the context line "network" says whether it could, and why not.
// Without a namespace the slow readers are skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/remote/remote_state.h"
#include "library/host/host.h"
#include "platform/json/value.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrilen;
using Clock = std::chrono::steady_clock;

constexpr int kAttackers = 300;
constexpr auto kSettle = std::chrono::seconds(3);
constexpr auto kRun = std::chrono::seconds(30);
constexpr auto kTrickle = std::chrono::seconds(1);
constexpr auto kReconnect = std::chrono::milliseconds(200);
constexpr int kReaderWindow = 2048;
constexpr std::size_t kReaderBite = 256;
constexpr auto kReaderPause = std::chrono::milliseconds(500);
constexpr std::size_t kPageBytes = 512 * 1024;
constexpr int kPipelined = 4;                // page requests a slow reader sends at once
constexpr int kSendBuffer = 64 * 1024;       // the most a socket buffers for sending
constexpr auto kPhonePoll = std::chrono::milliseconds(200);
constexpr auto kAnswerLimit = std::chrono::seconds(10);
constexpr const char* kPin = "123456";

/** Brings the loopback interface up (a new namespace starts with it down).  */
bool loopback_up(std::string& why)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    if (!ok) why = std::string("lo did not come up: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return ok;
}

/** Caps every socket's send buffer at kSendBuffer in this namespace; false when it cannot.  */
bool small_send_buffers()
{
    std::ofstream f("/proc/sys/net/ipv4/tcp_wmem");
    f << "4096 16384 " << kSendBuffer;
    f.flush();
    return f.good();
}

/** Moves the process (still one thread) into a network namespace of its own, with small send
    buffers; false (and why in `where`) when it cannot.  */
bool enter_private_network(std::string& where)
{
    std::string why;
    const auto settle = [&](const char* how) {
        if (!loopback_up(why)) {
            where = why;
            return false;
        }
        if (!small_send_buffers()) {
            where = std::string(how) + ", but its send buffers could not be made small";
            return false;
        }
        where = std::string(how) + ", send buffers of at most 64 KiB";
        return true;
    };
    if (::unshare(CLONE_NEWNET) == 0) return settle("private namespace");
    const std::string as_root = std::strerror(errno);
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        where = std::string("the machine's own loopback (no namespace: ") + as_root + "; as a user: " +
                std::strerror(errno) + ")";
        return false;
    }
    // The same user inside, so the temporary files stay ours.
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << uid << ' ' << uid << " 1";
    std::ofstream("/proc/self/gid_map") << gid << ' ' << gid << " 1";
    return settle("private namespace (through a user namespace)");
}

/** Runs before main, while the program has a single thread: every later thread inherits it.  */
const bool kPrivateNetwork = [] {
    std::string where;
    const bool ok = enter_private_network(where);
    benchmark::AddCustomContext("network", where);
    return ok;
}();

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

sockaddr_in ipv4(const std::string& address, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

/** A socket bound to `from` and connecting to 127.0.0.1:port; `window` sets its receive buffer
    first (0: the system's).  */
int open_from(const std::string& from, std::uint16_t port, bool nonblocking, int window = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    if (window > 0) (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    const sockaddr_in local = ipv4(from, 0);
    (void)::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    const sockaddr_in server = ipv4("127.0.0.1", port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/** The attackers' address number i of `count`.  */
std::string attacker_address(int i, int count)
{
    if (count > 20) return "127.0.1." + std::to_string(1 + i);
    return "127.0.0." + std::to_string(10 + i);
}

enum class Attack { Silent = 0, Dribbling = 1, SlowReaders = 2 };

/** kAttackers connections spread over `addresses`, all driven by one thread.  */
class Attackers {
public:
    Attackers(std::uint16_t port, Attack kind, int addresses) : port_(port), kind_(kind), addresses_(addresses)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Attackers()
    {
        stop_ = true;
        thread_.join();
    }
    /** Attack connections open now.  */
    [[nodiscard]] int held() const { return held_.load(); }
    /** Attack connections the server closed so far.  */
    [[nodiscard]] long closed() const { return closed_.load(); }

private:
    struct Slot {
        int fd = -1;
        bool connected = false;
        bool silent = false;
        std::string from;
        Clock::time_point next;  // the next byte sent or read, or the reconnection
    };

    void run()
    {
        std::vector<Slot> slots(kAttackers);
        const auto start = Clock::now();
        for (std::size_t i = 0; i < slots.size(); ++i) {
            slots[i].from = attacker_address(static_cast<int>(i) % addresses_, addresses_);
            slots[i].silent = kind_ == Attack::Silent;
            slots[i].next = start + std::chrono::milliseconds(i * 3);
        }
        std::vector<pollfd> fds;
        std::vector<Slot*> of;
        while (!stop_) {
            const auto now = Clock::now();
            int open = 0;
            for (Slot& s : slots) {
                if (s.fd < 0 && now >= s.next) {
                    s.fd = open_from(s.from, port_, true, kind_ == Attack::SlowReaders ? kReaderWindow : 0);
                    s.connected = false;
                    s.next = now + kReconnect;  // a failed connect is tried again
                } else if (s.fd >= 0 && s.connected && now >= s.next) {
                    step(s, now);
                }
                if (s.fd >= 0) ++open;
            }
            held_ = open;
            fds.clear();
            of.clear();
            for (Slot& s : slots) {
                if (s.fd < 0) continue;
                // Readers wait for their next bite by the clock, not for the bytes.
                const short events = !s.connected ? POLLOUT : kind_ == Attack::SlowReaders ? 0 : POLLIN;
                fds.push_back({s.fd, events, 0});
                of.push_back(&s);
            }
            (void)::poll(fds.data(), fds.size(), 20);
            for (std::size_t i = 0; i < fds.size(); ++i) {
                Slot& s = *of[i];
                const short got = fds[i].revents;
                if (got == 0) continue;
                if (!s.connected) {
                    int err = 0;
                    socklen_t len = sizeof err;
                    (void)::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
                    if (err != 0 || (got & (POLLERR | POLLHUP)) != 0) {
                        drop(s, Clock::now(), false);
                        continue;
                    }
                    s.connected = true;
                    begin(s);
                    continue;
                }
                char sink[512];
                const ssize_t n = ::recv(s.fd, sink, sizeof sink, MSG_DONTWAIT);
                if (n <= 0) drop(s, Clock::now(), true);
            }
        }
        for (Slot& s : slots) {
            if (s.fd >= 0) ::close(s.fd);
        }
    }

    /** What a connection sends once connected.  */
    void begin(Slot& s)
    {
        s.next = Clock::now() + (kind_ == Attack::SlowReaders ? kReaderPause : kTrickle);
        if (s.silent) return;
        std::string first = "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Lento: ";
        if (kind_ == Attack::SlowReaders) {
            first.clear();
            for (int i = 0; i < kPipelined; ++i) first += "GET /remoto HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        }
        if (::send(s.fd, first.data(), first.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <= 0) drop(s, Clock::now(), true);
    }

    /** The next header byte, or the next bite of the answer.  */
    void step(Slot& s, Clock::time_point now)
    {
        if (kind_ == Attack::SlowReaders) {
            s.next = now + kReaderPause;
            char bite[kReaderBite];
            const ssize_t n = ::recv(s.fd, bite, sizeof bite, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) drop(s, now, true);
            return;
        }
        s.next = now + kTrickle;
        if (!s.silent && ::send(s.fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) drop(s, now, true);
    }

    void drop(Slot& s, Clock::time_point now, bool by_server)
    {
        ::close(s.fd);
        s.fd = -1;
        s.next = now + kReconnect;
        if (by_server) ++closed_;
    }

    std::uint16_t port_;
    Attack kind_;
    int addresses_;
    std::atomic<bool> stop_{false};
    std::atomic<int> held_{0};
    std::atomic<long> closed_{0};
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
    sockaddr_in a = ipv4("127.0.0.1", 0);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port) > 65000 ? static_cast<std::uint16_t>(ntohs(a.sin_port) - 100) : ntohs(a.sin_port);
}

void BM_PhoneUnderAttack(benchmark::State& state)
{
    const auto kind = static_cast<Attack>(state.range(0));
    const int addresses = static_cast<int>(state.range(1));
    const bool keep_alive = state.range(2) != 0;
    if (kind == Attack::SlowReaders && !kPrivateNetwork) {
        // On the machine's own network the stalled answers would pin 4 MiB of its memory each.
        state.SkipWithError("slow readers run only in a private network namespace (see the context line \"network\")");
        return;
    }
    const fs::path dir = fs::temp_directory_path() / ("tavrilen-bench-slow-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    StandInHost host;
    app::RemoteOptions options;
    options.settings_file = dir / "remoto.json";
    options.first_port = free_port();
    options.adapters = [] { return std::vector<app::AdapterAddress>{{"Wi-Fi", "192.168.0.10"}}; };
    // The page the slow readers ask for, as large as the front end's script.
    const auto page = std::make_shared<const std::vector<std::uint8_t>>(kPageBytes, std::uint8_t{'x'});
    auto assets = [page](std::string_view path) -> std::optional<platform::AssetFile> {
        return platform::AssetFile{std::string(path), "text/html", *page};
    };
    auto remote = app::remote_init(host.handle(), assets, options);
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
    long closed = 0;
    for (auto _ : state) {
        Attackers attackers(port, kind, addresses);
        std::this_thread::sleep_for(kSettle);
        const long closed_before = attackers.closed();
        int fd = -1;
        const auto end = Clock::now() + kRun;
        while (Clock::now() < end) {
            const auto t0 = Clock::now();
            if (fd < 0) fd = open_from("127.0.0.2", port, false);
            const bool answered = fd >= 0 && ask(fd);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!answered) ++failed;
            if (!answered || !keep_alive) {
                if (fd >= 0) ::close(fd);
                fd = -1;
            }
            std::this_thread::sleep_until(t0 + kPhonePoll);
        }
        if (fd >= 0) ::close(fd);
        held = attackers.held();
        closed = attackers.closed() - closed_before;
    }
    state.counters["answers"] = static_cast<double>(ms.size()) - failed;
    state.counters["failed"] = failed;
    state.counters["attackers_held"] = held;
    state.counters["closed"] = static_cast<double>(closed);
    state.counters["p50_ms"] = at(ms, 0.50);
    state.counters["p99_ms"] = at(ms, 0.99);
    state.counters["max_ms"] = ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end());
    (void)app::remote_apply(remote, false, false, false);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_PhoneUnderAttack)
    ->ArgNames({"attack", "addresses", "keepalive"})
    ->ArgsProduct({{0, 1}, {20, 200}, {1, 0}})
    ->Args({2, 20, 1})
    ->Args({2, 20, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
