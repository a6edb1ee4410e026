// A small HTTP/1.1 server on 127.0.0.1 for the updater's tests and benchmarks: one thread
// accepts, each connection is answered from a table of paths and closed. A route may leave out
// the Content-Length (the body then ends with the connection). Header-only so the benchmarks
// can use it too.  [test]
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrilen::platform::testing {

struct Route {
    int status = 200;
    std::string reason = "OK";
    std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
    bool announce_length = true;
    /** When not 0: the body is this many bytes made as they are sent (huge bodies held
        nowhere), in place of `body`: `head`, `piece` repeated (cut to fill that length), then
        `tail`; the piece is "g" unless set.  */
    std::uint64_t generated_bytes = 0;
    std::string head = {};
    std::string piece = {};
    std::string tail = {};
    /** More header lines, each ending in "\r\n" ("Content-Encoding: gzip\r\n").  */
    std::string extra_headers = {};
};

class LoopbackHttp {
public:
    LoopbackHttp()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackHttp()
    {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (auto& t : workers_) t.join();
    }
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    void set(const std::string& path, Route route)
    {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(route);
    }
    [[nodiscard]] std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    [[nodiscard]] int requests(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        return counts_[path];
    }
    /** The body bytes sent so far to the requests for `path`.  */
    [[nodiscard]] std::uint64_t body_bytes_sent(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        return sent_[path];
    }
    /** The request line and headers of the last request for `path`, as they arrived.  */
    [[nodiscard]] std::string last_request(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        return heads_[path];
    }

private:
    void serve()
    {
        while (!stop_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (stop_) return;
                continue;
            }
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, c] { answer(c); });
        }
    }
    void answer(int c)
    {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        const auto sp1 = request.find(' ');
        const auto sp2 = request.find(' ', sp1 + 1);
        const std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
        Route route{404, "Not Found"};
        {
            std::lock_guard lock(mutex_);
            ++counts_[path];
            heads_[path] = request.substr(0, request.find("\r\n\r\n") + 2);
            if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
        }
        std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + route.reason + "\r\nConnection: close\r\n";
        const std::uint64_t length = route.generated_bytes > 0 ? route.generated_bytes : route.body->size();
        if (route.announce_length) head += "Content-Length: " + std::to_string(length) + "\r\n";
        head += route.extra_headers + "\r\n";
        send_all(c, head.data(), head.size());
        if (route.generated_bytes == 0) {
            send_all(c, route.body->data(), route.body->size());
        } else {
            // About 1 MiB of whole pieces, sent again and again.
            const std::string piece = route.piece.empty() ? std::string("g") : route.piece;
            std::string block;
            while (block.size() < (1u << 20)) block += piece;
            const std::uint64_t ends = route.head.size() + route.tail.size();
            const std::uint64_t repeated = length - std::min<std::uint64_t>(length, ends);
            bool sending = length < ends || send_all(c, route.head.data(), route.head.size());
            for (std::uint64_t sent = 0; sent < repeated && !stop_ && sending;) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), repeated - sent));
                sending = send_all(c, block.data(), n);
                sent += n;
                std::lock_guard lock(mutex_);
                sent_[path] += n;
            }
            if (sending && !stop_ && length >= ends) send_all(c, route.tail.data(), route.tail.size());
        }
        ::shutdown(c, SHUT_WR);
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
        ::close(c);
    }
    static bool send_all(int c, const char* p, std::size_t n)
    {
        while (n > 0) {
            const ssize_t w = ::send(c, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> counts_;
    std::map<std::string, std::string> heads_;
    std::map<std::string, std::uint64_t> sent_;
    std::vector<std::thread> workers_;
    std::thread thread_;
};

}  // namespace tavrilen::platform::testing
