// A loopback server for the fuzz programs that play a remote peer: it answers the first
// connection with the input's bytes as they stand (not necessarily HTTP) and closes it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "fuzz/fuzz_support.h"

namespace tavrilen::fuzz {

class OneReplyServer {
public:
    explicit OneReplyServer(std::string reply) : reply_(std::move(reply))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        require(listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && ::listen(listener_, 1) == 0,
                "a loopback listener");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            (void)::recv(c, buf, sizeof buf, 0);
            (void)::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    OneReplyServer(const OneReplyServer&) = delete;
    OneReplyServer& operator=(const OneReplyServer&) = delete;

    /** Waits for the answer to go out; a server nobody called stops waiting for a caller.  */
    ~OneReplyServer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::string reply_;
    std::thread thread_;
};

}  // namespace tavrilen::fuzz
