// The remote's embedded HTTP/1.1 server: Boost.Beast parsing and framing on blocking sockets.
//
// It listens on 0.0.0.0 (IPv4, SO_REUSEADDR so a restart right after a stop gets its port back).
// The accept loop runs on the caller's thread; every connection is served by a thread of its own,
// which reads one request at a time (keep-alive), hands it to the handler and writes the one
// response. A connection thread that finished waits `worker_linger` for the next connection
// before it ends, so a burst of short connections does not start a thread for each one. A
// request carries its method, its target exactly as sent, its headers in arrival order, the
// client's address and a body reader that reads at most a given number of bytes; a body that is
// not read whole closes the connection after the answer.
//
// Limits that keep a flood of clients harmless: at most `max_in_flight` connections are served at
// once (the accept loop waits for one to end, nobody is refused), a connection that sends
// nothing for `idle_timeout` is closed, and a request line with its headers may not exceed
// `header_limit` bytes (the connection is closed).
//
// stop() makes a pending and every later accept fail, so the accept loop returns; connection
// threads finish the request they are working on. close() then frees the port.  [any]
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace tavrilen::app {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/** One received request. The body reader is valid only while the handler runs.  */
struct HttpRequest {
    std::string method;
    std::string target;
    HttpHeaders headers;
    std::string remote_address;  // dotted IPv4 text, empty when unknown
    std::function<Result<std::string>(std::size_t limit)> read_body;
};

/** One response; the server adds only the framing (length, connection).  */
struct HttpResponse {
    unsigned status = 200;
    HttpHeaders headers;
    std::string body;
};

struct HttpServerOptions {
    std::chrono::milliseconds idle_timeout{15'000};
    std::size_t header_limit = 16 * 1024;
    std::size_t max_in_flight = 256;
    std::chrono::milliseconds worker_linger{500};  // an idle connection thread waits this long for the next
    std::string connection_thread_name = "remoto-pedido";
};

class HttpServer : public std::enable_shared_from_this<HttpServer> {
public:
    using Handler = std::function<HttpResponse(HttpRequest&)>;

    /** Listens on 0.0.0.0:`port`; the error is the system's text ("Address already in use").  [any] */
    [[nodiscard]] static Result<std::shared_ptr<HttpServer>> listen(std::uint16_t port, HttpServerOptions options = {});

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer();

    /** Accepts connections until stop(), each served on a new thread with `handler`.  [accept] */
    void serve(Handler handler);

    /** Unblocks serve() for good.  [any] */
    void stop();

    /** Closes the listening socket (after serve() returned).  [any] */
    void close();

    [[nodiscard]] std::uint16_t port() const { return port_; }
    /** Connection threads alive now.  [any] */
    [[nodiscard]] std::size_t in_flight() const;

    /** Serves one connected socket on the calling thread until it closes (the fuzz program
        feeds it raw bytes through a socket pair).  [connection] */
    void serve_connection(int fd, std::string address, const Handler& handler);

private:
    HttpServer(int fd, std::uint16_t port, HttpServerOptions options);
    void mark_idle(int fd, bool idle);
    void run_worker(const Handler& handler);

    int listen_fd_;
    std::uint16_t port_;
    HttpServerOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable slot_free_;
    std::condition_variable work_ready_;
    std::deque<int> pending_;  // accepted, waiting for a connection thread
    std::size_t idle_workers_ = 0;
    std::size_t in_flight_ = 0;
    bool stopped_ = false;
    std::set<int> idle_fds_;
};

}  // namespace tavrilen::app
