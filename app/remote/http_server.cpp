#include "app/remote/http_server.h"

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
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "platform/thread_name.h"

namespace tavrilen::app {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;

std::string system_text(int err) { return std::system_category().message(err); }

/** A connected socket as a Beast stream: blocking reads and writes bounded by poll, so an idle or
    stuck client cannot hold its thread for longer than the time-out.  */
class FdStream {
public:
    FdStream(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_ms_(static_cast<int>(timeout.count())) {}

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, beast::error_code& ec)
    {
        ec = {};
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
            const asio::mutable_buffer b = *it;
            if (b.size() == 0) continue;
            if (!wait(POLLIN, ec)) return 0;
            for (;;) {
                const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
                if (n > 0) return static_cast<std::size_t>(n);
                if (n == 0) {
                    ec = asio::error::eof;
                    return 0;
                }
                if (errno == EINTR) continue;
                ec.assign(errno, beast::system_category());
                return 0;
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
        if (!wait(POLLOUT, ec)) return 0;
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<std::size_t>(count);
        for (;;) {
            const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            ec.assign(errno, beast::system_category());
            return 0;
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
        pollfd p{fd_, events, 0};
        for (;;) {
            const int r = ::poll(&p, 1, timeout_ms_);
            if (r > 0) return true;
            if (r == 0) {
                ec = asio::error::timed_out;
                return false;
            }
            if (errno == EINTR) continue;
            ec.assign(errno, beast::system_category());
            return false;
        }
    }

    int fd_;
    int timeout_ms_;
};

std::string peer_address(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return {};
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) == nullptr) return {};
    return text;
}

/** Ends a connection without cutting off its last answer: the client may still be sending a body
    we did not read, and closing with unread bytes would reset the connection under the answer.  */
void close_gently(int fd)
{
    ::shutdown(fd, SHUT_WR);
    char sink[16 * 1024];
    std::size_t drained = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (drained < 4 * 1024 * 1024) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

Result<std::shared_ptr<HttpServer>> HttpServer::listen(std::uint16_t port, HttpServerOptions options)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    : listen_fd_(fd), port_(port), options_(std::move(options))
{
}

HttpServer::~HttpServer() { close(); }

void HttpServer::stop()
{
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);  // a blocked accept returns at once
    for (const int fd : idle_fds_) ::shutdown(fd, SHUT_RD);     // idle keep-alive connections end
    slot_free_.notify_all();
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
    return in_flight_;
}

void HttpServer::mark_idle(int fd, bool idle)
{
    std::lock_guard lock(mutex_);
    if (idle) {
        if (stopped_) {
            ::shutdown(fd, SHUT_RD);
        } else {
            idle_fds_.insert(fd);
        }
    } else {
        idle_fds_.erase(fd);
    }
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
        {
            std::unique_lock lock(mutex_);
            slot_free_.wait(lock, [&] { return stopped_ || in_flight_ < options_.max_in_flight; });
            if (stopped_) return;
        }
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            {
                std::lock_guard lock(mutex_);
                if (stopped_) return;
            }
            if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            return;  // the listening socket is gone
        }
        const int one = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        ++in_flight_;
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
            ::close(fd);
            --in_flight_;
        }
    }
}

void HttpServer::run_worker(const Handler& handler)
{
    platform::set_current_thread_name(options_.connection_thread_name);
    for (;;) {
        int fd = -1;
        {
            std::unique_lock lock(mutex_);
            ++idle_workers_;
            const bool got = work_ready_.wait_for(lock, options_.worker_linger,
                                                  [&] { return !pending_.empty() || stopped_; });
            --idle_workers_;
            if (!got || pending_.empty()) return;  // idle too long, or stopped with nothing to do
            fd = pending_.front();
            pending_.pop_front();
        }
        serve_connection(fd, peer_address(fd), handler);
        close_gently(fd);
        std::lock_guard lock(mutex_);
        --in_flight_;
        slot_free_.notify_all();
    }
}

void HttpServer::serve_connection(int fd, std::string address, const Handler& handler)
{
    FdStream stream(fd, options_.idle_timeout);
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::buffer_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(options_.header_limit));
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        beast::error_code ec;
        mark_idle(fd, true);
        http::read_header(stream, buffer, parser, ec);
        mark_idle(fd, false);
        if (ec) return;  // closed, idle too long, or not a request we read

        auto& req = parser.get();
        HttpRequest request;
        request.method = std::string(req.method_string());
        request.target = std::string(req.target());
        for (const auto& field : req) {
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        request.remote_address = address;
        request.read_body = [&](std::size_t limit) -> Result<std::string> {
            std::string out;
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
            return out;
        };

        HttpResponse answer = handler(request);
        request.read_body = nullptr;

        bool keep = req.keep_alive() && parser.is_done();
        {
            std::lock_guard lock(mutex_);
            if (stopped_) keep = false;
        }
        http::response<http::string_body> res{static_cast<http::status>(answer.status), req.version()};
        for (auto& [name, value] : answer.headers) res.insert(name, value);
        res.body() = std::move(answer.body);
        res.keep_alive(keep);
        res.prepare_payload();
        beast::error_code wec;
        http::write(stream, res, wec);
        if (wec || !keep) return;
    }
}

}  // namespace tavrilen::app
