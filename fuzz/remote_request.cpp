// Fuzz target: raw bytes from a phone's connection, through the remote server's request parsing
// and routing (both switches on, no host, no front-end files).
#include <cstddef>
#include <cstdint>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

#include "app/remote/remote_state.h"
#include "app/remote/router.h"

namespace {

struct Fixture {
    std::shared_ptr<tavrilen::app::RemoteState> state;
    std::shared_ptr<tavrilen::app::HttpServer> server;
    Fixture()
    {
        tavrilen::app::RemoteOptions options;
        options.settings_file = "/nonexistent/remoto.json";
        state = std::make_shared<tavrilen::app::RemoteState>(nullptr, nullptr, options);
        state->settings.on = true;
        state->settings.lyrics = true;
        state->settings.pin = "123456";
        state->settings.token = "00112233445566778899aabbccddeeff";
        tavrilen::app::HttpServerOptions server_options;
        server_options.idle_timeout = std::chrono::milliseconds(20);
        // The whole input is there at once: no phase waits for the client.
        server_options.header_timeout = std::chrono::milliseconds(200);
        server_options.body_timeout = std::chrono::milliseconds(200);
        server_options.send_timeout = std::chrono::milliseconds(200);
        server = tavrilen::app::HttpServer::listen(0, server_options).value();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture f;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fds[0], data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::shutdown(fds[0], SHUT_WR);
    f.server->serve_connection(fds[1], size % 2 != 0 ? "10.0.0.7" : "", [](tavrilen::app::HttpRequest& r) {
        return tavrilen::app::remote_handle_request(r, *f.state);
    });
    ::close(fds[1]);
    ::close(fds[0]);
    return 0;
}
