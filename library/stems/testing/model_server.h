// A model server for the download tests: HTTP on a loopback port of its own, each path answered
// with a canned reply, requests counted.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

namespace tavrilen::library::testing {

/** A loopback HTTP server answering each path with a canned reply; "/stall" sends its headers and a
    few bytes, then waits until the client gives up (or fifteen seconds pass).  */
class ModelServer {
public:
    explicit ModelServer(std::map<std::string, std::string> replies) : replies_(std::move(replies))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~ModelServer()
    {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    ModelServer(const ModelServer&) = delete;
    ModelServer& operator=(const ModelServer&) = delete;
    [[nodiscard]] std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::atomic<int> requests{0};

private:
    void serve()
    {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            ++requests;
            std::string req;
            char buf[2048];
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<std::size_t>(n));
            }
            const std::string path = req.substr(4, req.find(' ', 4) - 4);
            auto it = replies_.find(path);
            const std::string reply = it != replies_.end() ? it->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            if (path == "/stall") {
                for (int i = 0; i < 1500 && !stop_; ++i) {
                    char probe;
                    if (::recv(c, &probe, 1, MSG_DONTWAIT) == 0) break;  // the client hung up
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            ::close(c);
        }
    }
    std::map<std::string, std::string> replies_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tavrilen::library::testing
