// Fuzz target: raw bytes from a phone's connection, through the remote server's request parsing
// and routing (both switches on, no host, no front-end files). Inputs run to a megabyte (chunked
// bodies with long trailers); a thread writes them while the server reads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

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
    // The client's side: all of the input, then the end of it; a server that closed its side
    // first makes the send fail.
    std::thread client([fd = fds[0], data, size] {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
    });
    f.server->serve_connection(fds[1], size % 2 != 0 ? "10.0.0.7" : "", [](tavrilen::app::HttpRequest& r) {
        return tavrilen::app::remote_handle_request(r, *f.state);
    });
    ::close(fds[1]);
    client.join();
    ::close(fds[0]);
    return 0;
}
