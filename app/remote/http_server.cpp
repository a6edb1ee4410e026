#include "app/remote/http_server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "platform/thread_name.h"

namespace tavrilen::app {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;

/** What a chunked body's size line may take even when the headers took the whole limit.  */
constexpr std::size_t kChunkLineRoom = 256;

std::string system_text(int err) { return std::system_category().message(err); }

using Clock = std::chrono::steady_clock;

/** Milliseconds for poll() until `deadline` (at least 1 while it lies ahead, 0 once passed).  */
int poll_ms(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    return static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
}

/** Waits until `fd` is ready for `events` or `deadline` passes; false on time-out (errno 0) or
    on error (errno set).  */
bool wait_ready(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const int ms = poll_ms(deadline);
        if (ms == 0) {
            errno = 0;
            return false;
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, ms);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

/** A connected socket as a Beast stream: blocking reads and writes bounded by poll against one
    deadline for the whole phase (headers, body, response), so a client that sends or reads a
    byte now and then cannot hold its thread past it.  */
class FdStream {
public:
    explicit FdStream(int fd) : fd_(fd) {}

    /** Every later read and write must be done by `deadline`.  */
    void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, beast::error_code& ec)
    {
        ec = {};
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
            const asio::mutable_buffer b = *it;
            if (b.size() == 0) continue;
            // The call first, the wait only when nothing is there: one system call for bytes
            // that have already arrived.
            for (;;) {
                const ssize_t n = ::recv(fd_, b.data(), b.size(), MSG_DONTWAIT);
                if (n > 0) return static_cast<std::size_t>(n);
                if (n == 0) {
                    ec = asio::error::eof;
                    return 0;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    if (!wait(POLLIN, ec)) return 0;
                } else if (errno != EINTR) {
                    ec.assign(errno, beast::system_category());
                    return 0;
                }
            }
        }
        return 0;
    }

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers)
    {
        beast::error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec) throw beast::system_error(ec);
        return n;
    }

    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, beast::error_code& ec)
    {
        ec = {};
        iovec iov[16];
        int count = 0;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && count < 16;
             ++it) {
            const asio::const_buffer b = *it;
            if (b.size() == 0) continue;
            iov[count].iov_base = const_cast<void*>(b.data());
            iov[count].iov_len = b.size();
            ++count;
        }
        if (count == 0) return 0;
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<std::size_t>(count);
        for (;;) {
            // Never a blocking send: it would wait for the whole buffer past any deadline.
            const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!wait(POLLOUT, ec)) return 0;
            } else if (errno != EINTR) {
                ec.assign(errno, beast::system_category());
                return 0;
            }
        }
    }

    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers)
    {
        beast::error_code ec;
        const std::size_t n = write_some(buffers, ec);
        if (ec) throw beast::system_error(ec);
        return n;
    }

private:
    bool wait(short events, beast::error_code& ec)
    {
        if (wait_ready(fd_, events, deadline_)) return true;
        if (errno == 0) {
            ec = asio::error::timed_out;
        } else {
            ec.assign(errno, beast::system_category());
        }
        return false;
    }

    int fd_;
    Clock::time_point deadline_ = Clock::time_point::max();
};

/** The dotted text of an accepted client's address, empty when it is not IPv4.  */
std::string address_text(const sockaddr_in& addr, socklen_t len)
{
    if (len < sizeof addr || addr.sin_family != AF_INET) return {};
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) == nullptr) return {};
    return text;
}

/** True for a request the parser refused (as opposed to a connection that closed or went quiet).  */
bool unreadable(const beast::error_code& ec)
{
    return ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message && ec != http::error::short_read;
}

/** True when the request gives its body's length one way only: no Transfer-Encoding, or a
    single "chunked" and no Content-Length. Any other mix may be framed one way here and another
    by a proxy on the way, so that a request hides in another one's body.  */
template <class Fields>
bool one_body_length(const Fields& fields)
{
    std::size_t encodings = 0;
    bool chunked = false;
    bool length = false;
    for (const auto& field : fields) {
        if (field.name() == http::field::content_length) {
            length = true;
        } else if (field.name() == http::field::transfer_encoding) {
            ++encodings;
            const beast::string_view raw = field.value();
            std::string_view value(raw.data(), raw.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            chunked = beast::iequals(beast::string_view(value.data(), value.size()), "chunked");
        }
    }
    return encodings == 0 || (encodings == 1 && chunked && !length);
}

/** Answers 400 "pedido invalido", asking the client to close.  */
void send_refusal(FdStream& stream, Clock::time_point deadline)
{
    http::response<http::string_body> res{http::status::bad_request, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(kHttpBadRequest);
    res.keep_alive(false);
    res.prepare_payload();
    stream.set_deadline(deadline);
    beast::error_code ec;
    http::write(stream, res, ec);
}

/** Ends the sending side without cutting off the last answer when the client may still be
    sending a body we did not read: closing with unread bytes would reset the connection under
    the answer. The socket itself is closed by the caller.  */
void finish_gently(int fd)
{
    ::shutdown(fd, SHUT_WR);
    char sink[16 * 1024];
    std::size_t drained = 0;
    // At most 4 MiB and 2 s in all, and never more than 200 ms of silence.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (drained < 4 * 1024 * 1024 && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) break;
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
    }
}

}  // namespace

Result<std::shared_ptr<HttpServer>> HttpServer::listen(std::uint16_t port, HttpServerOptions options)
{
    // Non-blocking: the accept loop polls it, and a connection gone before accept() must not block it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Error{system_text(errno)};
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int err = errno;
        ::close(fd);
        return Error{system_text(err)};
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    return std::shared_ptr<HttpServer>(new HttpServer(fd, ntohs(bound.sin_port), std::move(options)));
}

HttpServer::HttpServer(int fd, std::uint16_t port, HttpServerOptions options)
    : listen_fd_(fd),
      port_(port),
      options_(std::move(options)),
      slots_(options_.slots)
{
}

HttpServer::~HttpServer() { close(); }

void HttpServer::stop()
{
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);  // a waiting accept loop wakes at once
    slots_.close_waiting();                                   // connections between requests end
    room_.notify_all();
    work_ready_.notify_all();
}

void HttpServer::close()
{
    std::lock_guard lock(mutex_);
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
}

std::size_t HttpServer::in_flight() const
{
    std::lock_guard lock(mutex_);
    return slots_.held();
}

std::size_t HttpServer::waiting() const
{
    std::lock_guard lock(mutex_);
    return slots_.in_stage(HttpStage::Waiting);
}

bool HttpServer::set_stage(int fd, HttpStage stage)
{
    std::lock_guard lock(mutex_);
    if (!slots_.set_stage(fd, stage, Clock::now())) return false;
    if (stopped_ && (stage == HttpStage::Waiting || stage == HttpStage::Reading)) return false;
    room_.notify_one();  // the accept loop may be waiting for a connection that can make way
    return true;
}

bool HttpServer::wait_for_request(int fd)
{
    // Bytes already here: the request has begun.
    pollfd now{fd, POLLIN, 0};
    if (::poll(&now, 1, 0) > 0) return set_stage(fd, HttpStage::Reading);
    if (!set_stage(fd, HttpStage::Waiting)) return false;
    const bool ready = wait_ready(fd, POLLIN, Clock::now() + options_.idle_timeout);
    return ready && set_stage(fd, HttpStage::Reading);
}

void HttpServer::release(int fd)
{
    std::lock_guard lock(mutex_);
    slots_.release(fd);
    room_.notify_all();
}

void HttpServer::serve(Handler handler)
{
    auto shared_handler = std::make_shared<Handler>(std::move(handler));
    int listen_fd = -1;
    {
        std::lock_guard lock(mutex_);
        listen_fd = listen_fd_;
    }
    for (;;) {
        int wait_ms = -1;
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            if (const auto next = slots_.sweep(Clock::now())) wait_ms = std::max(poll_ms(*next), 1);
        }
        pollfd ready{listen_fd, POLLIN, 0};
        const int r = ::poll(&ready, 1, wait_ms);
        if (r == 0 || (r < 0 && errno == EINTR)) continue;
        sockaddr_in peer{};
        socklen_t peer_len = sizeof peer;
        const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            {
                std::lock_guard lock(mutex_);
                if (stopped_) return;
            }
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            return;  // the listening socket is gone
        }
        const int one = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const std::string address = address_text(peer, peer_len);
        std::unique_lock lock(mutex_);
        // With every slot at work the newcomer waits, no longer than it may wait for its first
        // byte under pressure, for a slot to free or a connection to stall; the others wait in
        // the system's accept queue meanwhile.
        const Clock::time_point give_up = Clock::now() + options_.slots.pressure_idle_timeout;
        HttpSlots::Admission admitted = HttpSlots::Admission::Full;
        for (;;) {
            const Clock::time_point now = Clock::now();
            admitted = stopped_ ? HttpSlots::Admission::Refused : slots_.admit(fd, address, now);
            if (admitted != HttpSlots::Admission::Full) break;
            if (now >= give_up) {
                admitted = HttpSlots::Admission::Refused;
                break;
            }
            Clock::time_point wake = give_up;
            if (const auto stall = slots_.next_stall()) wake = std::min(wake, std::max(*stall, now + std::chrono::milliseconds(1)));
            room_.wait_until(lock, wake);
        }
        if (admitted == HttpSlots::Admission::Refused) {
            const bool stopped = stopped_;
            lock.unlock();
            ::close(fd);  // over its address's share with none of it idle, no slot in time, or stopped
            if (stopped) return;
            continue;
        }
        pending_.push_back(fd);
        if (pending_.size() <= idle_workers_) {
            work_ready_.notify_one();
            continue;
        }
        try {
            std::thread([self = shared_from_this(), shared_handler] { self->run_worker(*shared_handler); }).detach();
        } catch (const std::exception&) {
            // No thread: the connection is dropped unanswered and the loop goes on.
            pending_.pop_back();
            slots_.release(fd);
            lock.unlock();
            ::close(fd);
        }
    }
}

void HttpServer::run_worker(const Handler& handler)
{
    platform::set_current_thread_name(options_.connection_thread_name);
    for (;;) {
        int fd = -1;
        std::string address;
        {
            std::unique_lock lock(mutex_);
            ++idle_workers_;
            const bool got = work_ready_.wait_for(lock, options_.worker_linger,
                                                  [&] { return !pending_.empty() || stopped_; });
            --idle_workers_;
            if (!got || pending_.empty()) return;  // idle too long, or stopped with nothing to do
            fd = pending_.front();
            pending_.pop_front();
            address = slots_.address(fd);
        }
        if (serve_connection(fd, std::move(address), handler) && set_stage(fd, HttpStage::Draining)) {
            finish_gently(fd);
        }
        release(fd);
        ::close(fd);  // only now: the number may be reused by the next accept
    }
}

bool HttpServer::serve_connection(int fd, std::string address, const Handler& handler)
{
    try {
        return serve_requests(fd, address, handler);
    } catch (const std::exception& e) {
        report(std::string("conexao do controle remoto encerrada por uma falha: ") + e.what());
    } catch (...) {
        report("conexao do controle remoto encerrada por uma falha desconhecida");
    }
    return false;
}

void HttpServer::report(const std::string& what) const
{
    if (!options_.report_failure) return;
    try {
        options_.report_failure(what);
    } catch (...) {
        // Reporting must not end the connection's thread either.
    }
}

bool HttpServer::serve_requests(int fd, const std::string& address, const Handler& handler)
{
    FdStream stream(fd);
    beast::flat_buffer buffer;
    const std::size_t header_limit = std::max<std::size_t>(options_.header_limit, kChunkLineRoom);
    for (;;) {
        // Bytes of a pipelined request may already be here; else wait for the next one.
        if (buffer.size() > 0 ? !set_stage(fd, HttpStage::Reading) : !wait_for_request(fd)) return false;
        stream.set_deadline(Clock::now() + options_.header_timeout);
        http::request_parser<http::buffer_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(header_limit));
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        // Never more unparsed bytes than the headers may take: what a read brings beyond them
        // stays with the system until the parser asks for it.
        buffer.max_size(header_limit);
        beast::error_code ec;
        std::size_t header_bytes = 0;
        try {
            header_bytes = http::read_header(stream, buffer, parser, ec);
        } catch (const std::exception& e) {
            report(std::string("pedido ilegivel: ") + e.what());
            ec = http::error::bad_value;
        }
        if ((ec && unreadable(ec)) || (!ec && !one_body_length(parser.get()))) {
            if (!set_stage(fd, HttpStage::Sending)) return false;
            send_refusal(stream, Clock::now() + options_.send_timeout);
            return true;  // the client may still be sending what we will not read
        }
        if (ec) return false;  // closed or too slow
        if (!set_stage(fd, HttpStage::Working)) return false;
        // A chunked body's size lines and its trailer fields pass through the buffer whole: they
        // share what the headers left of the limit, so no trailer grows past it.
        buffer.max_size(std::max(header_limit - std::min(header_limit, header_bytes), std::max(kChunkLineRoom, buffer.size())));

        auto& req = parser.get();
        HttpRequest request;
        request.method = std::string(req.method_string());
        request.target = std::string(req.target());
        for (const auto& field : req) {
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        request.remote_address = address;
        bool body_begun = false;
        request.read_body = [&](std::size_t limit) -> Result<std::string> {
            if (!body_begun) {
                body_begun = true;
                stream.set_deadline(Clock::now() + options_.body_timeout);
            }
            std::string out;
            try {
                if (!parser.is_done() && beast::iequals(req[http::field::expect], "100-continue")) {
                    // The client waits for leave to send its body, which it gets only here.
                    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                    beast::error_code cec;
                    asio::write(stream, asio::buffer(kContinue.data(), kContinue.size()), cec);
                    if (cec) return Error{cec.message()};
                }
                char chunk[64 * 1024];
                while (!parser.is_done() && out.size() < limit) {
                    const std::size_t want = std::min(sizeof chunk, limit - out.size());
                    req.body().data = chunk;
                    req.body().size = want;
                    beast::error_code rec;
                    http::read_some(stream, buffer, parser, rec);
                    if (rec == http::error::need_buffer) rec = {};
                    if (rec) return Error{rec.message()};
                    out.append(chunk, want - req.body().size);
                }
            } catch (const std::exception& e) {
                report(std::string("corpo de pedido ilegivel: ") + e.what());
                return Error{std::string(kHttpBadRequest)};
            }
            return out;
        };

        HttpResponse answer;
        bool failed = false;
        try {
            answer = handler(request);
        } catch (const std::exception& e) {
            failed = true;
            report(std::string("pedido do controle remoto falhou: ") + e.what());
        } catch (...) {
            failed = true;
            report("pedido do controle remoto falhou por uma falha desconhecida");
        }
        request.read_body = nullptr;
        if (failed) {
            // The request's own failure: a body that could not be read is the client's fault.
            answer = body_begun && !parser.is_done()
                         ? HttpResponse{400, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(kHttpBadRequest)}
                         : HttpResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(kHttpInternalError)};
        }

        bool keep = !failed && req.keep_alive() && parser.is_done();
        {
            std::lock_guard lock(mutex_);
            if (stopped_) keep = false;
        }
        // The body is written from where it lies: the answer's own bytes or shared ones.
        const std::string& bytes = answer.shared_body ? *answer.shared_body : answer.body;
        using Body = http::span_body<const char>;
        http::response<Body> res{static_cast<http::status>(answer.status), req.version()};
        for (auto& [name, value] : answer.headers) res.insert(name, value);
        res.body() = Body::value_type(bytes.data(), bytes.size());
        res.keep_alive(keep);
        res.prepare_payload();
        if (!set_stage(fd, HttpStage::Sending)) return false;
        stream.set_deadline(Clock::now() + options_.send_timeout);
        beast::error_code wec;
        if (req.method() == http::verb::head) {
            // An answer to HEAD carries no body: its head alone, with the length the body has.
            http::response_serializer<Body> head(res);
            http::write_header(stream, head, wec);
        } else {
            http::write(stream, res, wec);
        }
        if (wec) return false;
        if (!keep) return !parser.is_done();
    }
}

}  // namespace tavrilen::app
