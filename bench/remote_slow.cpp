// The phone remote under devices that mean harm, while two phones, on 127.0.0.2 and 127.0.0.3,
// each ask for a snapshot every 200 ms, 150 times: one keeps its connection (the page's way), the
// other opens one per request. Neither retries. Each attacker reconnects 200 ms after the server
// closes it, as a device that means harm would.
//
//   attack:0/addresses:A     300 silent connections from A (20 or 200) addresses
//   attack:1/addresses:A     300 connections from A addresses, each sending its header one byte
//                            a second
//   attack:2/addresses:20    300 slow readers from 20 addresses: each asks for the 512 KiB page
//                            four times at once with a 2 KiB receive window and reads 256 bytes
//                            every 500 ms, its first answers sitting in the socket buffers
//   attack:3/addresses:12    40 connections from each of 12 addresses that get one quick answer
//                            (GET /icone.svg) and then sit idle
//   attack:4/addresses:8     40 connections from each of 8 addresses, each asking GET / every
//                            50 ms on its kept-alive connection
//   attack:5/addresses:A     A (1,000 or 4,000) addresses, each guessing the code once a second
//                            on a new connection
//   attack:6/addresses:4     20 connections from 4 addresses that send, with the right code, a
//                            chunked body whose trailer holds one field of 64 KiB
//   attack:7/addresses:1     one connection that sends, with the right code, a chunked body whose
//                            trailer holds 8,000 fields of 60 KB at 20 MB a second
//
// One 30 s run each (after 3 s in which the attackers take what they can; the phones asked once
// before the attackers came, as phones in use) against the remote as the program runs it:
// default server limits, a stand-in host answering a 2 KiB snapshot. Counters, for the kept-alive
// phone (ka_) and the new-connection one (nc_): failed (no whole answer within 10 s), p50_ms,
// p99_ms and max_ms of the answer times; peak_mb, the program's peak resident memory during the
// run (the server's, beside the attackers' few buffers) and base_mb before it; attackers_held
// (attack connections open at the end) and closed (those the server closed during the run); for
// the guessers, wrong_401 (answers "codigo errado"), locked_429 and most_401 (the most one
// address got). The phones must lose none, p99 under 500 ms; the guessers no more than 5 answers
// 401 an address.
//
// The attackers come from 127.0.0.10 on (127.1.x.y for more than 20 addresses). The program first
// moves into a network namespace of its own (as root, or through a user namespace), so that other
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

constexpr auto kSettle = std::chrono::seconds(3);
constexpr int kPhoneAsks = 150;
constexpr auto kTrickle = std::chrono::seconds(1);
constexpr auto kReconnect = std::chrono::milliseconds(200);
constexpr int kReaderWindow = 2048;
constexpr std::size_t kReaderBite = 256;
constexpr auto kReaderPause = std::chrono::milliseconds(500);
constexpr std::size_t kPageBytes = 512 * 1024;
constexpr std::size_t kIconBytes = 1024;
constexpr int kPipelined = 4;                // page requests a slow reader sends at once
constexpr int kSendBuffer = 64 * 1024;       // the most a socket buffers for sending
constexpr auto kPhonePoll = std::chrono::milliseconds(200);
constexpr auto kPollerPoll = std::chrono::milliseconds(50);
constexpr auto kGuessEvery = std::chrono::seconds(1);
constexpr std::size_t kLongField = 64 * 1024;
constexpr int kManyFields = 8000;
constexpr std::size_t kManyFieldBytes = 60'000;
constexpr auto kManyFieldGap = std::chrono::milliseconds(3);  // 20 MB a second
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
    if (count > 20) return "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
    return "127.0.0." + std::to_string(10 + i);
}

enum class Attack { Silent, Dribbling, SlowReaders, IdleAnswered, Pollers, Guessers, LongTrailer, ManyTrailers };

/** How many connections an attack opens from `addresses` addresses.  */
int connections_of(Attack kind, int addresses)
{
    switch (kind) {
    case Attack::IdleAnswered:
    case Attack::Pollers: return 40 * addresses;
    case Attack::Guessers:
    case Attack::ManyTrailers: return addresses;
    case Attack::LongTrailer: return 20;
    default: return 300;
    }
}

/** The head of a chunked request with the right code and a first chunk, up to its trailer.  */
std::string chunked_head()
{
    return std::string("POST /api/call HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tavril-Key: ") + kPin +
           "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"cmd\r\n0\r\n";
}

/** The attack connections, all driven by one thread.  */
class Attackers {
public:
    Attackers(std::uint16_t port, Attack kind, int addresses)
        : port_(port), kind_(kind), addresses_(addresses), wrong_by_address_(static_cast<std::size_t>(addresses))
    {
        for (auto& w : wrong_by_address_) w = 0;
        thread_ = std::thread([this] { run(); });
    }
    ~Attackers()
    {
        stop_ = true;
        thread_.join();
    }
    [[nodiscard]] int held() const { return held_.load(); }
    [[nodiscard]] long closed() const { return closed_.load(); }
    [[nodiscard]] long wrong() const { return wrong_.load(); }
    [[nodiscard]] long locked() const { return locked_.load(); }
    [[nodiscard]] int most_wrong() const
    {
        int most = 0;
        for (const auto& w : wrong_by_address_) most = std::max(most, w.load());
        return most;
    }

private:
    struct Slot {
        int fd = -1;
        int address = 0;
        bool connected = false;
        bool awaiting = false;  // a request sent, its answer not yet in
        int sent = 0;           // trailer fields sent
        std::string head;       // the first bytes of a guess's answer
        std::string out;        // bytes still to send
        Clock::time_point next;   // the next step, or the reconnection
        Clock::time_point retry;  // a guesser's next guess
    };

    void run()
    {
        std::vector<Slot> slots(static_cast<std::size_t>(connections_of(kind_, addresses_)));
        const auto start = Clock::now();
        const auto spread = kind_ == Attack::Guessers ? kGuessEvery / static_cast<int>(slots.size())
                                                      : std::chrono::microseconds(3000);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            slots[i].address = static_cast<int>(i) % addresses_;
            slots[i].next = start + std::chrono::duration_cast<Clock::duration>(spread * static_cast<int>(i));
        }
        std::vector<pollfd> fds;
        std::vector<Slot*> of;
        while (!stop_) {
            const auto now = Clock::now();
            int open = 0;
            for (Slot& s : slots) {
                if (s.fd < 0 && now >= s.next) {
                    s.fd = open_from(attacker_address(s.address, addresses_), port_, true,
                                     kind_ == Attack::SlowReaders ? kReaderWindow : 0);
                    s.connected = false;
                    s.out.clear();
                    s.next = now + (kind_ == Attack::Guessers ? kGuessEvery : kReconnect);
                    s.retry = s.next;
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
                short events = !s.connected ? POLLOUT : kind_ == Attack::SlowReaders ? 0 : POLLIN;
                if (s.connected && !s.out.empty()) events = static_cast<short>(events | POLLOUT);
                fds.push_back({s.fd, events, 0});
                of.push_back(&s);
            }
            (void)::poll(fds.data(), fds.size(), kind_ == Attack::ManyTrailers ? 1 : 10);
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
                if ((got & POLLOUT) != 0 && !flush(s)) continue;
                if ((got & ~POLLOUT) != 0) receive(s);
            }
        }
        for (Slot& s : slots) {
            if (s.fd >= 0) ::close(s.fd);
        }
    }

    /** Queues `text` and sends what the socket takes now; false when the connection is gone.  */
    bool send_text(Slot& s, const std::string& text)
    {
        s.out += text;
        return flush(s);
    }

    bool flush(Slot& s)
    {
        while (!s.out.empty()) {
            const ssize_t n = ::send(s.fd, s.out.data(), s.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                s.out.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            drop(s, Clock::now(), true);
            return false;
        }
        return true;
    }

    /** What a connection sends once connected.  */
    void begin(Slot& s)
    {
        const auto now = Clock::now();
        s.awaiting = false;
        s.sent = 0;
        s.head.clear();
        switch (kind_) {
        case Attack::Silent: s.next = now + kTrickle; return;
        case Attack::Dribbling:
            s.next = now + kTrickle;
            send_text(s, "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Lento: ");
            return;
        case Attack::SlowReaders: {
            s.next = now + kReaderPause;
            std::string first;
            for (int i = 0; i < kPipelined; ++i) first += "GET /remoto HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            send_text(s, first);
            return;
        }
        case Attack::IdleAnswered:
            s.next = Clock::time_point::max();  // it sits idle once answered
            send_text(s, "GET /icone.svg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            return;
        case Attack::Pollers: s.next = now; step(s, now); return;
        case Attack::Guessers:
            s.next = Clock::time_point::max();  // the answer ends it
            send_text(s, "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tavril-Key: 999999\r\nConnection: "
                         "close\r\nContent-Length: 2\r\n\r\n{}");
            return;
        case Attack::LongTrailer:
            s.next = Clock::time_point::max();
            send_text(s, chunked_head() + "X-Trailer: " + std::string(kLongField, 'a') + "\r\n\r\n");
            return;
        case Attack::ManyTrailers:
            s.next = now;
            send_text(s, chunked_head());
            return;
        }
    }

    /** The next timed step of a connection.  */
    void step(Slot& s, Clock::time_point now)
    {
        switch (kind_) {
        case Attack::SlowReaders: {
            s.next = now + kReaderPause;
            char bite[kReaderBite];
            const ssize_t n = ::recv(s.fd, bite, sizeof bite, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) drop(s, now, true);
            return;
        }
        case Attack::Dribbling:
            s.next = now + kTrickle;
            send_text(s, "a");
            return;
        case Attack::Pollers:
            s.next = now + kPollerPoll;
            if (s.awaiting) return;  // the last answer is not in yet
            s.awaiting = send_text(s, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            return;
        case Attack::ManyTrailers: {
            s.next = now + kManyFieldGap;
            if (s.sent >= kManyFields || !s.out.empty()) return;  // no faster than the server reads
            std::string field = "X-T" + std::to_string(s.sent) + ": " + std::string(kManyFieldBytes, 'b') + "\r\n";
            if (++s.sent == kManyFields) field += "\r\n";
            send_text(s, field);
            return;
        }
        default: s.next = now + kTrickle; return;
        }
    }

    /** Bytes from the server: an answer, or the end of the connection.  */
    void receive(Slot& s)
    {
        char sink[16384];
        const ssize_t n = ::recv(s.fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            if (kind_ == Attack::Guessers) {
                tally(s);
                drop(s, Clock::now(), false);  // the server closes every guess's connection
                return;
            }
            drop(s, Clock::now(), true);
            return;
        }
        s.awaiting = false;
        if (kind_ == Attack::Guessers && s.head.size() < 16) s.head.append(sink, static_cast<std::size_t>(n));
    }

    void tally(Slot& s)
    {
        if (s.head.compare(0, 12, "HTTP/1.1 401") == 0) {
            ++wrong_;
            ++wrong_by_address_[static_cast<std::size_t>(s.address)];
        } else if (s.head.compare(0, 12, "HTTP/1.1 429") == 0) {
            ++locked_;
        }
        s.head.clear();
    }

    void drop(Slot& s, Clock::time_point now, bool by_server)
    {
        ::close(s.fd);
        s.fd = -1;
        s.out.clear();
        s.next = kind_ == Attack::Guessers ? s.retry : now + kReconnect;
        if (by_server) ++closed_;
    }

    std::uint16_t port_;
    Attack kind_;
    int addresses_;
    std::vector<std::atomic<int>> wrong_by_address_;
    std::atomic<bool> stop_{false};
    std::atomic<int> held_{0};
    std::atomic<long> closed_{0};
    std::atomic<long> wrong_{0};
    std::atomic<long> locked_{0};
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

/** A phone asking every 200 ms from `from`, on one kept connection or a new one each time.  */
struct Phone {
    std::vector<double> ms;
    int failed = 0;

    void run(std::uint16_t port, const char* from, bool keep_alive, int asks)
    {
        int fd = -1;
        for (int i = 0; i < asks; ++i) {
            const auto t0 = Clock::now();
            if (fd < 0) fd = open_from(from, port, false);
            const bool answered = fd >= 0 && ask(fd);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!answered) ++failed;
            if (!answered || !keep_alive) {
                if (fd >= 0) ::close(fd);
                fd = -1;
            }
            if (i + 1 < asks) std::this_thread::sleep_until(t0 + kPhonePoll);
        }
        if (fd >= 0) ::close(fd);
    }
};

/** A figure of /proc/self/status in MB ("VmHWM", "VmRSS").  */
double status_mb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(line.find(':') + 1)) / 1024.0;
    }
    return 0.0;
}

/** Starts counting the peak resident memory again from now.  */
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_PhoneUnderAttack(benchmark::State& state)
{
    const auto kind = static_cast<Attack>(state.range(0));
    const int addresses = static_cast<int>(state.range(1));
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
    // The page the slow readers ask for, as large as the front end's script; the icon as small
    // as the real one.
    const auto page = std::make_shared<const std::vector<std::uint8_t>>(kPageBytes, std::uint8_t{'x'});
    const auto icon = std::make_shared<const std::vector<std::uint8_t>>(kIconBytes, std::uint8_t{'y'});
    auto assets = [page, icon](std::string_view path) -> std::optional<platform::AssetFile> {
        if (path.ends_with(".svg")) return platform::AssetFile{std::string(path), "image/svg+xml", *icon};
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

    Phone kept;
    Phone fresh;
    double base_mb = 0.0;
    double peak_mb = 0.0;
    int held = 0;
    long closed = 0;
    long wrong = 0;
    long locked = 0;
    int most_wrong = 0;
    for (auto _ : state) {
        // Phones in use before the crowd comes.
        Phone warm;
        warm.run(port, "127.0.0.2", false, 1);
        warm.run(port, "127.0.0.3", false, 1);
        base_mb = status_mb("VmRSS");
        reset_peak();
        Attackers attackers(port, kind, addresses);
        std::this_thread::sleep_for(kSettle);
        const long closed_before = attackers.closed();
        std::thread a([&] { kept.run(port, "127.0.0.2", true, kPhoneAsks); });
        std::thread b([&] { fresh.run(port, "127.0.0.3", false, kPhoneAsks); });
        a.join();
        b.join();
        held = attackers.held();
        closed = attackers.closed() - closed_before;
        wrong = attackers.wrong();
        locked = attackers.locked();
        most_wrong = attackers.most_wrong();
        peak_mb = status_mb("VmHWM");
    }
    const auto phone_counters = [&](const char* name, Phone& p) {
        const std::string n(name);
        state.counters[n + "failed"] = p.failed;
        state.counters[n + "p50_ms"] = at(p.ms, 0.50);
        state.counters[n + "p99_ms"] = at(p.ms, 0.99);
        state.counters[n + "max_ms"] = p.ms.empty() ? 0.0 : *std::max_element(p.ms.begin(), p.ms.end());
    };
    phone_counters("ka_", kept);
    phone_counters("nc_", fresh);
    state.counters["base_mb"] = base_mb;
    state.counters["peak_mb"] = peak_mb;
    state.counters["attackers_held"] = held;
    state.counters["closed"] = static_cast<double>(closed);
    if (kind == Attack::Guessers) {
        state.counters["wrong_401"] = static_cast<double>(wrong);
        state.counters["locked_429"] = static_cast<double>(locked);
        state.counters["most_401"] = most_wrong;
    }
    (void)app::remote_apply(remote, false, false, false);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_PhoneUnderAttack)
    ->ArgNames({"attack", "addresses"})
    ->ArgsProduct({{0, 1}, {20, 200}})
    ->Args({2, 20})
    ->Args({3, 12})
    ->Args({4, 8})
    ->Args({5, 1000})
    ->Args({5, 4000})
    ->Args({7, 1})
    ->Args({6, 4})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
