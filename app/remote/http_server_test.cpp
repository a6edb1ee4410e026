// The server's own limits: bounded connection threads (waiting, never refusing), the idle
// time-out and the header size limit.
#include "app/remote/http_server.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/remote/testing/remote_fixtures.h"

namespace tavrilen::app {
namespace {

int connect_idle(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

struct Served {
    std::shared_ptr<HttpServer> server;
    std::thread accept;
    explicit Served(HttpServerOptions options)
    {
        server = HttpServer::listen(0, options).value();
        accept = std::thread([s = server] {
            s->serve([](HttpRequest& r) { return HttpResponse{200, {}, r.method + " " + r.target}; });
        });
    }
    ~Served()
    {
        server->stop();
        accept.join();
        server->close();
    }
};

TEST(RemoteHttpServer, BusyServerMakesNewClientsWaitInsteadOfRefusingThem)
{
    HttpServerOptions options;
    options.max_in_flight = 2;
    options.idle_timeout = std::chrono::milliseconds(400);
    Served s(options);
    const int a = connect_idle(s.server->port());
    const int b = connect_idle(s.server->port());
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         s.server->in_flight() < 2 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_LE(s.server->in_flight(), 2U);
    const auto start = std::chrono::steady_clock::now();
    const auto answer = testing::http(s.server->port(), "GET", "/remoto?k=1");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "GET /remoto?k=1");
    // It was answered only once an idle connection had timed out.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    ::close(a);
    ::close(b);
}

TEST(RemoteHttpServer, IdleConnectionsAndOversizedHeadersAreClosed)
{
    HttpServerOptions options;
    options.idle_timeout = std::chrono::milliseconds(200);
    options.header_limit = 1024;
    Served s(options);
    const int idle = connect_idle(s.server->port());
    char c = 0;
    EXPECT_EQ(::recv(idle, &c, 1, 0), 0);  // closed by the server, nothing sent
    ::close(idle);

    const auto big = testing::http(s.server->port(), "GET", "/x", {{"X-Long", std::string(2000, 'a')}});
    EXPECT_EQ(big.status, 0);
    EXPECT_EQ(testing::http(s.server->port(), "GET", "/x", {{"X-Long", std::string(500, 'a')}}).status, 200);
}

}  // namespace
}  // namespace tavrilen::app
