// The remote's embedded HTTP/1.1 server: Boost.Beast parsing and framing on blocking sockets.
//
// It listens on 0.0.0.0 (IPv4, SO_REUSEADDR so a restart right after a stop gets its port back).
// The accept loop runs on the caller's thread; every connection is served by a thread of its own,
// which reads one request at a time (keep-alive), hands it to the handler and writes the one
// response. A connection thread that finished waits `worker_linger` for the next connection
// before it ends, so a burst of short connections does not start a thread for each one. A
// request carries its method, its target exactly as sent, its headers in arrival order, the
// client's address and a body reader that reads at most a given number of bytes; a body that is
// not read whole closes the connection after the answer. HEAD goes to the handler like any other
// method (the remote's routes answer it 404); of its answer only the head is sent, as HTTP has it.
//
// Limits that keep slow or many clients from locking the others out. Every phase of a request
// has a deadline of its own, fixed when the phase starts and not moved by each read or write:
//
//   waiting for a request's first byte      idle_timeout    (a new or a kept-alive connection)
//   from that byte to the end of headers    header_timeout  (request line and headers)
//   reading the body                        body_timeout    (sized for 1 MiB on a slow phone)
//   writing the response                    send_timeout
//
// At most `max_in_flight` connections are held at once, at most `max_per_address` of them from
// one client address. The accept loop never waits for a slow client: a new connection that finds
// its address's share or every slot taken closes an idle or stalled connection to make room, as
// app/remote/http_slots.h tells. A request being read or served is never closed for it: when
// every slot holds one, the newcomer waits for a slot, at most `pressure_idle_timeout`, and is
// then closed unanswered; a new connection from an address whose share is all busy is closed at
// once. While `pressure_in_flight` connections or more are held, the first byte and the headers
// have the shorter deadlines `pressure_idle_timeout` and `pressure_header_timeout`, which the
// accept loop enforces. A request line with its headers may not exceed `header_limit` bytes, nor
// may the headers and a chunked body's trailer together (with 256 bytes for a size line).
//
// A request that cannot be read (not HTTP, headers over the limit, or a body whose length is not
// said in one way only: a Transfer-Encoding other than a single "chunked", or one beside a
// Content-Length) is answered 400 "pedido invalido" and its connection closed; nothing after it
// is read as a request. A body that cannot be read (a trailer over the limit, a broken chunk)
// fails the body reader, and the connection closes after the answer. A client that goes quiet or
// too slow is closed unanswered.
//
// Nothing a request does ends the program: an exception out of reading a request or out of the
// handler answers that request 400 "pedido invalido" (its body could not be read) or 500
// "erro interno" (anything else) and closes its connection; `report_failure` is told why.
//
// stop() makes a pending and every later accept fail, so the accept loop returns, and ends idle
// connections; connection threads finish the request they are working on. close() then frees
// the port.  [any]
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/remote/http_slots.h"
#include "platform/result.h"

namespace tavrilen::app {

/** The answer's text to a request the server cannot read.  */
inline constexpr std::string_view kHttpBadRequest = "pedido invalido";
/** The answer's text to a request whose handling failed inside the program.  */
inline constexpr std::string_view kHttpInternalError = "erro interno";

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
    std::shared_ptr<const std::string> shared_body = nullptr;  // sent instead of `body` when set (kept bytes)
};

struct HttpServerOptions {
    std::chrono::milliseconds idle_timeout{15'000};
    std::chrono::milliseconds header_timeout{10'000};
    std::chrono::milliseconds body_timeout{30'000};
    std::chrono::milliseconds send_timeout{30'000};
    std::size_t header_limit = 16 * 1024;
    HttpSlotLimits slots;  // how many connections are held, and the deadlines under pressure
    std::chrono::milliseconds worker_linger{500};  // an idle connection thread waits this long for the next
    std::string connection_thread_name = "remoto-pedido";
    std::function<void(const std::string&)> report_failure;  // told why a request failed inside the server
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
    /** Connections held now (being served, idle or closing).  [any] */
    [[nodiscard]] std::size_t in_flight() const;
    /** Connections waiting for a request's first byte.  [any] */
    [[nodiscard]] std::size_t waiting() const;

    /** Serves one connected socket on the calling thread until it closes (the fuzz program
        feeds it raw bytes through a socket pair); true when the last answer left a body unread,
        which the client may still be sending.  [connection] */
    bool serve_connection(int fd, std::string address, const Handler& handler);

private:
    using Clock = std::chrono::steady_clock;

    HttpServer(int fd, std::uint16_t port, HttpServerOptions options);
    /** Moves the connection to `stage`; false when it is to end (closed to make room, or the
        server stopped before a new request began).  */
    bool set_stage(int fd, HttpStage stage);
    /** Waits for the first byte of the next request; false when the connection is to end
        (closed, time-out, closed to make room, stopped).  */
    bool wait_for_request(int fd);
    void release(int fd);
    void run_worker(const Handler& handler);
    /** serve_connection's work; it may throw.  */
    bool serve_requests(int fd, const std::string& address, const Handler& handler);
    void report(const std::string& what) const;

    int listen_fd_;
    std::uint16_t port_;
    HttpServerOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable work_ready_;
    std::deque<int> pending_;  // accepted, waiting for a connection thread
    std::size_t idle_workers_ = 0;
    bool stopped_ = false;
    HttpSlots slots_;
};

}  // namespace tavrilen::app
