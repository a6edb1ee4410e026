// The server's own limits: the deadline of each phase of a request, the slots a client address
// may hold, idle connections making way, and the header size limit.
#include "app/remote/http_server.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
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

/** Options under which only the deadline a test is about can end a connection.  */
HttpServerOptions patient()
{
    HttpServerOptions o;
    o.idle_timeout = 120s;
    o.header_timeout = 120s;
    o.body_timeout = 120s;
    o.send_timeout = 120s;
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
        send_all(fd, "GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
        ASSERT_TRUE(platform::testing::wait_until([&] { return asked.load() == 1; }));
        EXPECT_TRUE(platform::testing::wait_until([&] { return s.server->in_flight() == 0; })) << "the connection was let go";
        ::close(fd);
    }
}

TEST(RemoteHttpServer, OneAddressHoldsItsShareAndAnotherIsServed)
{
    HttpServerOptions o = patient();
    o.max_in_flight = 8;
    o.max_per_address = 4;
    Served s(o);
    std::vector<int> slow;
    for (int i = 0; i < 10; ++i) {
        slow.push_back(testing::connect_from(s.server->port()));
        send_all(slow.back(), "GET /slow HTTP/1.1\r\nX-Lento: a");
    }
    // Beyond its share (the connections accepted last) the address's connections are closed at
    // once, unanswered; the first four are held.
    for (std::size_t i = 4; i < slow.size(); ++i) EXPECT_EQ(read_to_close(slow[i]), "") << i;
    EXPECT_EQ(s.server->in_flight(), 4U);
    for (std::size_t i = 0; i < 4; ++i) {
        pollfd p{slow[i], POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << i;
    }

    const auto other = testing::http_raw(s.server->port(), "GET /phone HTTP/1.1\r\nConnection: close\r\n\r\n", "127.0.0.2");
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, "GET /phone");
    for (const int fd : slow) ::close(fd);
}

TEST(RemoteHttpServer, IdleConnectionsMakeWayAndBusyOnesMakeNewClientsWait)
{
    HttpServerOptions o = patient();
    o.max_in_flight = 2;
    {
        Served s(o);
        // Two kept-alive connections, each answered once and now waiting for its next request.
        std::vector<int> idle;
        for (int i = 0; i < 2; ++i) {
            idle.push_back(testing::connect_from(s.server->port()));
            send_all(idle.back(), "GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
            char buf[256];
            ASSERT_GT(::recv(idle.back(), buf, sizeof buf, 0), 0);
        }
        const auto third = testing::http_raw(s.server->port(), "GET /b HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(third.status, 200) << "served without waiting for the idle time-out";
        EXPECT_EQ(read_to_close(idle[0]), "") << "the longest idle made way";
        for (const int fd : idle) ::close(fd);
    }
    {
        o.header_timeout = 400ms;
        Served s(o);
        const int a = testing::connect_from(s.server->port());
        const int b = testing::connect_from(s.server->port());
        send_all(a, "GET /a HTTP/1.1\r\n");
        send_all(b, "GET /b HTTP/1.1\r\n");
        ASSERT_TRUE(platform::testing::wait_until([&] { return s.server->in_flight() == 2; }));
        const auto start = Clock::now();
        const auto answer = testing::http_raw(s.server->port(), "GET /remoto?k=1 HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "GET /remoto?k=1");
        // It waited for a slot (nobody is refused) until a busy connection's deadline passed.
        EXPECT_GE(Clock::now() - start, 250ms);
        ::close(a);
        ::close(b);
    }
}

TEST(RemoteHttpServer, OversizedHeadersAndSilentConnectionsAreClosed)
{
    HttpServerOptions o;
    o.idle_timeout = 200ms;
    o.header_limit = 1024;
    Served s(o);
    const int silent = testing::connect_from(s.server->port());
    EXPECT_EQ(read_to_close(silent), "");
    ::close(silent);

    const auto big = testing::http(s.server->port(), "GET", "/x", {{"X-Long", std::string(2000, 'a')}});
    EXPECT_EQ(big.status, 0);
    EXPECT_EQ(testing::http(s.server->port(), "GET", "/x", {{"X-Long", std::string(500, 'a')}}).status, 200);
}

}  // namespace
}  // namespace tavrilen::app
