// The server's own limits: the deadline of each phase of a request, the slots a client address
// may hold, which connection makes way for a newcomer, the shorter deadlines under pressure, and
// the requests it refuses to read.
#include "app/remote/http_server.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/remote/testing/remote_fixtures.h"
#include "platform/testing/wait.h"

namespace tavrilen::app {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;  // what a test waits at most for something that must happen

/** Answers "METHOD target".  */
HttpResponse echo(HttpRequest& r) { return HttpResponse{200, {}, r.method + " " + r.target}; }

/** Answers the body it read, or 400 and the error when reading fails.  */
HttpResponse read_body(HttpRequest& r)
{
    auto body = r.read_body(1 << 20);
    return body ? HttpResponse{200, {}, *body} : HttpResponse{400, {}, body.error().message()};
}

struct Served {
    std::shared_ptr<HttpServer> server;
    std::thread accept;
    explicit Served(HttpServerOptions options, HttpServer::Handler handler = &echo)
    {
        server = HttpServer::listen(0, options).value();
        accept = std::thread([s = server, handler = std::move(handler)] { s->serve(handler); });
    }
    ~Served()
    {
        server->stop();
        accept.join();
        server->close();
    }
};

/** Options under which only the deadline a test is about can end a connection, and no request
    stalls.  */
HttpServerOptions patient()
{
    HttpServerOptions o;
    o.idle_timeout = 120s;
    o.header_timeout = 120s;
    o.body_timeout = 120s;
    o.send_timeout = 120s;
    o.slots.stall_time = 120s;
    o.slots.pressure_idle_timeout = 120s;  // also how long a newcomer waits for a slot
    return o;
}

void send_all(int fd, const std::string& bytes) { ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

/** What the server sent until it closed (or reset) the connection; fails the test after
    kPatience.  */
std::string read_to_close(int fd)
{
    std::string all;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return all;
        if (n < 0) {
            ADD_FAILURE() << "the server kept the connection open";
            return all;
        }
        all.append(buf, static_cast<std::size_t>(n));
    }
}

/** Sends `bytes` one at a time, `gap` apart, until the server closes the connection or answers;
    what it answered, or "open" when the connection outlived kPatience.  */
std::string trickle(int fd, const std::string& bytes, std::chrono::milliseconds gap)
{
    const auto until = Clock::now() + kPatience;
    for (std::size_t i = 0; Clock::now() < until; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(gap.count())) > 0) return read_to_close(fd);
        if (i < bytes.size() && ::send(fd, bytes.data() + i, 1, MSG_NOSIGNAL) != 1) return read_to_close(fd);
    }
    return "open";
}

TEST(RemoteHttpServer, EachPhaseHasADeadlineThatReadsDoNotMove)
{
    // A client that sends a byte every 40 ms keeps every read short; only a deadline for the
    // whole phase ends it.
    {
        HttpServerOptions o = patient();
        o.header_timeout = 300ms;
        Served s(o);
        const int fd = testing::connect_from(s.server->port());
        send_all(fd, "GET /x HTTP/1.1\r\n");
        EXPECT_EQ(trickle(fd, std::string(2000, 'a'), 40ms), "") << "closed unanswered";
        ::close(fd);
    }
    {
        HttpServerOptions o = patient();
        o.body_timeout = 300ms;
        Served s(o, &read_body);
        const int fd = testing::connect_from(s.server->port());
        send_all(fd, "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n");
        const std::string answer = trickle(fd, std::string(1000, 'b'), 40ms);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
        ::close(fd);
    }
    {
        // A client that never reads its answer, larger than what the sockets hold.
        HttpServerOptions o = patient();
        o.send_timeout = 300ms;
        std::atomic<int> asked{0};
        Served s(o, [&asked](HttpRequest&) {
            ++asked;
            return HttpResponse{200, {}, std::string(64 << 20, 'c')};
        });
        const int fd = testing::connect_from(s.server->port());
        send_all(fd, "GET /big HTTP/1.1\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(platform::testing::wait_until([&] { return asked.load() == 1; }));
        EXPECT_TRUE(platform::testing::wait_until([&] { return s.server->in_flight() == 0; })) << "the connection was let go";
        ::close(fd);
    }
}

/** Whether the server closed `fd` (or sent something on it), without waiting.  */
bool closed_now(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
}

/** Answers "/block" only once `release` is set, everything else at once.  */
struct Blocking {
    std::atomic<bool> release{false};
    std::atomic<int> blocked{0};
    HttpServer::Handler handler()
    {
        return [this](HttpRequest& r) {
            if (r.target == "/block") {
                ++blocked;
                while (!release) std::this_thread::sleep_for(1ms);
            }
            return echo(r);
        };
    }
};

TEST(RemoteHttpServer, OneAddressHoldsItsShareAndAnotherIsServed)
{
    HttpServerOptions o = patient();
    o.slots.max_in_flight = 8;
    o.slots.max_per_address = 4;
    Served s(o);
    std::vector<int> slow;
    for (int i = 0; i < 10; ++i) {
        slow.push_back(testing::connect_from(s.server->port()));
        send_all(slow.back(), "GET /slow HTTP/1.1\r\nX-Lento: a");
        if (i < 4) {
            ASSERT_TRUE(platform::testing::wait_until([&] { return s.server->in_flight() == slow.size() && s.server->waiting() == 0; }));
        }
    }
    // Beyond its share a new connection of the address would have to close one whose request is
    // being read: the new one goes instead. The first four are held.
    for (std::size_t i = 4; i < slow.size(); ++i) EXPECT_EQ(read_to_close(slow[i]), "") << i;
    EXPECT_TRUE(platform::testing::wait_until([&] { return s.server->in_flight() == 4; }));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(closed_now(slow[i])) << i;

    const auto other = testing::http_raw(s.server->port(), "GET /phone HTTP/1.1\r\nConnection: close\r\n\r\n", "127.0.0.2");
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, "GET /phone");
    for (const int fd : slow) ::close(fd);
}

TEST(RemoteHttpServer, TheAddressHoldingMostMakesWayItsLongestIdleFirstAndAKeptAlivePhoneStays)
{
    HttpServerOptions o = patient();
    o.slots.max_in_flight = 6;
    o.slots.max_per_address = 4;
    Served s(o);
    // A phone answered once, now between two requests: idle longer than every other connection.
    const int phone = testing::connect_from(s.server->port(), "127.0.0.2");
    const auto ask_phone = [&] {
        send_all(phone, "GET /phone HTTP/1.1\r\nHost: h\r\n\r\n");
        char buf[256];
        const ssize_t n = ::recv(phone, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    };
    ASSERT_TRUE(ask_phone().ends_with("GET /phone"));
    ASSERT_TRUE(platform::testing::wait_until([&] { return s.server->waiting() == 1; }));
    // Three silent connections of one address; of another, one whose request is being read
    // (it sends its headers slowly) and one silent.
    std::vector<int> held;
    const auto open = [&](const char* from, bool dribbling) {
        held.push_back(testing::connect_from(s.server->port(), from));
        if (dribbling) send_all(held.back(), "GET /slow HTTP/1.1\r\nX-Lento: a");
        const std::size_t expected = std::min<std::size_t>(held.size() + 1, 6);
        ASSERT_TRUE(platform::testing::wait_until([&] { return s.server->in_flight() == expected; }));
    };
    open("127.0.0.10", false);  // 0
    open("127.0.0.10", false);  // 1
    open("127.0.0.10", false);  // 2
    open("127.0.0.11", true);   // 3: being read
    open("127.0.0.11", false);  // 4
    // Every slot is taken. Newcomers from new addresses close, in turn: the longest idle of the
    // address holding three; of two addresses holding two each, the one idle longer; then the
    // idle one of the address whose other request is being read.
    const struct {
        const char* from;
        std::size_t victim;
    } turns[] = {{"127.0.0.12", 0}, {"127.0.0.13", 1}, {"127.0.0.14", 4}};
    for (const auto& turn : turns) {
        open(turn.from, false);
        EXPECT_EQ(read_to_close(held[turn.victim]), "") << turn.victim;
    }
    EXPECT_TRUE(ask_phone().ends_with("GET /phone")) << "the kept-alive phone was not closed";
    for (const std::size_t kept : {std::size_t{2}, std::size_t{3}}) EXPECT_FALSE(closed_now(held[kept])) << kept;
    send_all(held[3], "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(read_to_close(held[3]).ends_with("GET /slow")) << "the request being read was answered";
    for (const int fd : held) ::close(fd);
    ::close(phone);
}

TEST(RemoteHttpServer, IdleConnectionsMakeWayAndWorkingOnesNever)
{
    HttpServerOptions o = patient();
    o.slots.max_in_flight = 2;
    {
        Served s(o);
        // Two kept-alive connections, each answered once and now waiting for its next request.
        std::vector<int> idle;
        for (int i = 0; i < 2; ++i) {
            idle.push_back(testing::connect_from(s.server->port()));
            send_all(idle.back(), "GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
            char buf[256];
            ASSERT_GT(::recv(idle.back(), buf, sizeof buf, 0), 0);
            ASSERT_TRUE(platform::testing::wait_until([&] { return s.server->waiting() == idle.size(); }));
        }
        const auto third = testing::http_raw(s.server->port(), "GET /b HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(third.status, 200) << "served without waiting for the idle time-out";
        EXPECT_EQ(read_to_close(idle[0]), "") << "the longest idle made way";
        for (const int fd : idle) ::close(fd);
    }
    {
        // The older connection is at work: the younger silent one makes way (once it has been
        // silent for the stall time), and the work's answer arrives.
        o.slots.stall_time = 100ms;
        Blocking blocking;
        Served s(o, blocking.handler());
        const int working = testing::connect_from(s.server->port());
        send_all(working, "GET /block HTTP/1.1\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(platform::testing::wait_until([&] { return blocking.blocked == 1; }));
        const int silent = testing::connect_from(s.server->port(), "127.0.0.2");
        ASSERT_TRUE(platform::testing::wait_until([&] { return s.server->in_flight() == 2; }));
        const auto answer = testing::http_raw(s.server->port(), "GET /remoto?k=1 HTTP/1.1\r\nConnection: close\r\n\r\n", "127.0.0.3");
        EXPECT_EQ(answer.body, "GET /remoto?k=1");
        EXPECT_EQ(read_to_close(silent), "");
        blocking.release = true;
        EXPECT_TRUE(read_to_close(working).ends_with("GET /block"));
        ::close(silent);
        ::close(working);
    }
}

TEST(RemoteHttpServer, SlowReadersMakeWayAndHoldUpNoOtherAnswer)
{
    HttpServerOptions o = patient();
    o.slots.max_in_flight = 4;
    o.slots.stall_time = 300ms;  // an answer longer in sending than this is stuck
    Served s(o, [](HttpRequest& r) {
        return r.target == "/big" ? HttpResponse{200, {}, std::string(8 << 20, 'c')} : echo(r);
    });
    // Clients with a small receive window that ask for a large answer and never read it: the
    // server's writes stall and all four slots are theirs.
    std::vector<int> readers;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int window = 4096;
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        const timeval limit{30, 0};
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(0x7F00000A + static_cast<std::uint32_t>(i % 2));  // 127.0.0.10, .11
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(s.server->port());
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
        send_all(fd, "GET /big HTTP/1.1\r\nConnection: close\r\n\r\n");
        readers.push_back(fd);
        // Its answer has begun: the server is writing it.
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 30'000), 1);
    }
    const auto answer = testing::http_raw(s.server->port(), "GET /phone HTTP/1.1\r\nConnection: close\r\n\r\n", "127.0.0.2");
    EXPECT_EQ(answer.body, "GET /phone");
    // The one stuck longest made way, its answer cut short; the others get theirs whole.
    for (std::size_t i = 0; i < readers.size(); ++i) {
        const int wide = 4 << 20;  // the rest of an answer comes quickly
        (void)::setsockopt(readers[i], SOL_SOCKET, SO_RCVBUF, &wide, sizeof wide);
        const std::size_t got = read_to_close(readers[i]).size();
        if (i == 0) EXPECT_LT(got, std::size_t{8 << 20}) << i;
        else EXPECT_GT(got, std::size_t{8 << 20}) << i;
        ::close(readers[i]);
    }
}

TEST(RemoteHttpServer, UnderPressureTheFirstByteAndTheHeadersHaveShorterDeadlines)
{
    HttpServerOptions o = patient();
    o.slots.max_in_flight = 16;
    o.slots.pressure_in_flight = 5;
    o.slots.pressure_idle_timeout = 300ms;
    o.slots.pressure_header_timeout = 300ms;
    Blocking blocking;
    Served s(o, blocking.handler());
    // Four requests at work; with either slow one beside them the server is under pressure.
    std::vector<int> working;
    for (int i = 0; i < 4; ++i) {
        working.push_back(testing::connect_from(s.server->port(), "127.0.0.20"));
        send_all(working.back(), "GET /block HTTP/1.1\r\nConnection: close\r\n\r\n");
    }
    ASSERT_TRUE(platform::testing::wait_until([&] { return blocking.blocked == 4; }));
    const int silent = testing::connect_from(s.server->port(), "127.0.0.10");
    const int dribbler = testing::connect_from(s.server->port(), "127.0.0.11");
    send_all(dribbler, "GET /x HTTP/1.1\r\n");
    // A byte every 40 ms no longer keeps the headers going, nor does silence last.
    EXPECT_EQ(trickle(dribbler, std::string(2000, 'a'), 40ms), "");
    EXPECT_EQ(read_to_close(silent), "");
    const auto phone = testing::http_raw(s.server->port(), "GET /phone HTTP/1.1\r\nConnection: close\r\n\r\n", "127.0.0.2");
    EXPECT_EQ(phone.body, "GET /phone");
    blocking.release = true;
    for (const int fd : working) {
        EXPECT_TRUE(read_to_close(fd).ends_with("GET /block"));
        ::close(fd);
    }
    ::close(silent);
    ::close(dribbler);
}

TEST(RemoteHttpServer, RequestsThatCannotBeReadAreRefusedAndNothingAfterThemIsRead)
{
    // Each is followed by a request that a server framing the body the other way would read.
    const std::string hidden = "0\r\n\r\nGET /hidden HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string length = "Content-Length: " + std::to_string(hidden.size()) + "\r\n";
    const std::string head = "POST /x HTTP/1.1\r\nHost: h\r\n";
    const std::string cases[] = {
        head + length + "Transfer-Encoding: chunked, identity\r\n\r\n" + hidden,
        head + "Transfer-Encoding: chunked, identity\r\n" + length + "\r\n" + hidden,
        head + "Transfer-Encoding: xchunked\r\n" + length + "\r\n" + hidden,
        head + length + "Transfer-Encoding: chunked\r\n\r\n" + hidden,
        head + "Transfer-Encoding: chunked\r\n" + length + "\r\n" + hidden,
        head + "Transfer-Encoding: identity\r\n" + length + "\r\n" + hidden,
        head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + hidden,
        head + "Transfer-Encoding: chunked, chunked\r\n\r\n" + hidden,
        head + "Transfer-Encoding: gzip\r\n\r\n" + hidden,
        head + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n" + hidden,
        "NOT HTTP AT ALL\r\n\r\n" + hidden,
        "GET /x HTTP/1.1\r\nX-Long: " + std::string(2000, 'a') + "\r\n\r\n",
    };
    std::atomic<int> handled{0};
    HttpServerOptions o = patient();
    o.header_limit = 1024;
    Served s(o, [&handled](HttpRequest& r) {
        ++handled;
        return read_body(r);
    });
    for (const std::string& c : cases) {
        const auto a = testing::http_raw(s.server->port(), c);
        EXPECT_EQ(a.status, 400) << c;
        EXPECT_EQ(a.body, "pedido invalido") << c;
        EXPECT_EQ(a.header("Connection"), "close") << c;
    }
    EXPECT_EQ(handled.load(), 0);
    // One chunked body, or one length, is read.
    const auto chunked = testing::http_raw(s.server->port(), head + "Transfer-Encoding: Chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.body, "abc");
    const auto sized = testing::http_raw(s.server->port(), head + "Content-Length: 3\r\nConnection: close\r\n\r\nabc");
    EXPECT_EQ(sized.body, "abc");
}

TEST(RemoteHttpServer, AnAnswerBeingSentIsNeverCutForANewcomer)
{
    // Every slot at work on a large answer: the newcomer waits for one rather than cut an answer
    // whose command has been carried out.
    constexpr std::size_t kBig = 4 << 20;
    HttpServerOptions o = patient();
    o.slots.max_in_flight = 2;
    Blocking blocking;
    HttpServer::Handler big = [&blocking, inner = blocking.handler()](HttpRequest& r) {
        HttpResponse answer = inner(r);
        if (r.target == "/block") answer.body = std::string(kBig, 'd');
        return answer;
    };
    {
        Served s(o, big);
        std::vector<int> working;
        for (const char* from : {"127.0.0.10", "127.0.0.11"}) {
            working.push_back(testing::connect_from(s.server->port(), from));
            send_all(working.back(), "GET /block HTTP/1.1\r\nConnection: close\r\n\r\n");
        }
        ASSERT_TRUE(platform::testing::wait_until([&] { return blocking.blocked == 2; }));
        const int newcomer = testing::connect_from(s.server->port(), "127.0.0.3");
        send_all(newcomer, "GET /n HTTP/1.1\r\nConnection: close\r\n\r\n");
        blocking.release = true;
        for (const int fd : working) {
            const std::string answer = read_to_close(fd);
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 40);
            EXPECT_TRUE(answer.ends_with(std::string(1024, 'd'))) << answer.size();
            EXPECT_GT(answer.size(), kBig) << "the answer was cut";
            ::close(fd);
        }
        EXPECT_TRUE(read_to_close(newcomer).ends_with("GET /n"));
        ::close(newcomer);
    }
    {
        // A newcomer that finds no slot within its wait is closed unanswered; the work goes on.
        o.slots.max_in_flight = 1;
        o.slots.pressure_idle_timeout = 300ms;
        Blocking waiting;
        Served s(o, waiting.handler());
        const int working = testing::connect_from(s.server->port(), "127.0.0.10");
        send_all(working, "GET /block HTTP/1.1\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(platform::testing::wait_until([&] { return waiting.blocked == 1; }));
        const int newcomer = testing::connect_from(s.server->port(), "127.0.0.3");
        send_all(newcomer, "GET /n HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(read_to_close(newcomer), "");
        waiting.release = true;
        EXPECT_TRUE(read_to_close(working).ends_with("GET /block"));
        ::close(newcomer);
        ::close(working);
    }
}

TEST(RemoteHttpServer, TrailersShareTheHeadersLimit)
{
    HttpServerOptions o = patient();
    o.header_limit = 1024;
    Served s(o, &read_body);
    const std::string head = "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n";
    const std::string body = "3\r\nabc\r\n0\r\n";
    std::string many;
    for (int i = 0; i < 3000; ++i) many += "X-T" + std::to_string(i) + ": v\r\n";
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"small_trailer", head + "\r\n" + body + "X-Sum: 1\r\n\r\n", 200},
        {"field_of_64_kib", head + "\r\n" + body + "X-Sum: " + std::string(65536, 'a') + "\r\n\r\n", 400},
        {"field_of_2_kib", head + "\r\n" + body + "X-Sum: " + std::string(2048, 'a') + "\r\n\r\n", 400},
        {"thousands_of_fields", head + "\r\n" + body + many + "\r\n", 400},
        // Headers and trailer each under the limit, over it together.
        {"together_over", head + "X-Pad: " + std::string(600, 'p') + "\r\n\r\n" + body + "X-Sum: " + std::string(400, 'a') + "\r\n\r\n", 400},
        {"together_under", head + "X-Pad: " + std::string(300, 'p') + "\r\n\r\n" + body + "X-Sum: " + std::string(400, 'a') + "\r\n\r\n", 200},
    };
    for (const auto& c : cases) {
        const auto a = testing::http_raw(s.server->port(), c.request);
        EXPECT_EQ(a.status, c.status) << c.name;
        if (c.status == 200) {
            EXPECT_EQ(a.body, "abc") << c.name;
        }
        EXPECT_EQ(a.header("Connection"), "close") << c.name;
    }
}

TEST(RemoteHttpServer, AHandlerThatThrowsFailsItsRequestAlone)
{
    std::mutex mutex;
    std::vector<std::string> reported;
    HttpServerOptions o = patient();
    o.report_failure = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        reported.push_back(what);
    };
    Served s(o, [](HttpRequest& r) -> HttpResponse {
        if (r.target == "/std") throw std::length_error("field value too large");
        if (r.target == "/other") throw 7;
        if (r.target == "/body") {
            (void)r.read_body(16);
            throw std::runtime_error("after the body");
        }
        return echo(r);
    });
    const struct {
        const char* target;
        int status;
        const char* body;
    } cases[] = {
        {"/std", 500, "erro interno"},
        {"/other", 500, "erro interno"},
        {"/body", 500, "erro interno"},
    };
    for (const auto& c : cases) {
        const auto a = testing::http_raw(s.server->port(), std::string("POST ") + c.target +
                                                               " HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
        EXPECT_EQ(a.status, c.status) << c.target;
        EXPECT_EQ(a.body, c.body) << c.target;
        EXPECT_EQ(a.header("Connection"), "close") << c.target;
    }
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(reported.size(), 3U);
        EXPECT_NE(reported[0].find("field value too large"), std::string::npos) << reported[0];
    }
    const auto after = testing::http_raw(s.server->port(), "GET /ok HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(after.body, "GET /ok") << "the server goes on";
}

TEST(RemoteHttpServer, SilentConnectionsAreClosed)
{
    HttpServerOptions o;
    o.idle_timeout = 200ms;
    Served s(o);
    const int silent = testing::connect_from(s.server->port());
    EXPECT_EQ(read_to_close(silent), "");
    ::close(silent);
}

}  // namespace
}  // namespace tavrilen::app
