#include "app/remote/testing/remote_fixtures.h"

#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrilen::app::testing {

TempDir::TempDir()
{
    // Two random numbers in the name make it unlikely that tests running at the same time share a
    // folder.
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("tavrilen-remote-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir()
{
    // A destructor must not throw, so a failed removal ends in `ec` and is passed over.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

FakeHost::FakeHost(Answer answer)
{
    auto [tx, rx] = platform::channel<library::HostRequest>();
    handle_ = std::make_shared<library::Host>(std::make_shared<library::Host::Shared>(std::move(tx)));
    // The thread owns the receiver and the answer function but uses this object's members, so the
    // object must outlive it; the destructor sees to that by joining.
    thread_ = std::thread([this, rx = std::move(rx), answer = std::move(answer)]() mutable {
        while (!stop_) {
            // The short wait lets the loop look at stop_ again even when no request comes.
            auto got = rx.recv_for(std::chrono::milliseconds(5));
            if (!got.has_value()) continue;
            // Counted before the reply goes out, so a caller that has its reply finds its request
            // counted.
            ++received_;
            (void)std::move(got.value->reply).send(answer(got.value->cmd));
        }
    });
}

FakeHost::~FakeHost() { stop(); }

void FakeHost::stop()
{
    stop_ = true;
    // After the first join the thread is no longer joinable, so the call from the destructor does
    // no harm after an earlier stop().
    if (thread_.joinable()) thread_.join();
}

std::string HttpAnswer::header(std::string_view name) const
{
    // Starting at the first line end skips the status line. Names are compared without regard to
    // case, and a header that is not found gives an empty text.
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const std::size_t end = head.find("\r\n", pos + 2);
        const std::string line = head.substr(pos + 2, end == std::string::npos ? std::string::npos : end - pos - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos && colon == name.size()) {
            bool same = true;
            for (std::size_t i = 0; i < colon; ++i) {
                if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i]))) {
                    same = false;
                }
            }
            if (same) return line.substr(colon + 2);
        }
        pos = end;
    }
    return {};
}

int connect_from(std::uint16_t port, const char* from)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one, and the server sees `from` as the client's
    // address.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // An answer that never comes fails the test instead of hanging it.
    const timeval limit{30, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

HttpAnswer http_raw(std::uint16_t port, const std::string& bytes, const char* from)
{
    HttpAnswer out;
    const int fd = connect_from(port, from);
    if (fd < 0) return out;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only a part, hence the loop. MSG_NOSIGNAL turns a connection closed early
        // into an error instead of SIGPIPE, and an answer already sent can still be read below.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    std::string all;
    char buf[65536];
    // The answer ends when the server closes, so a raw request should ask for that, as http does;
    // otherwise the wait lasts until the receive limit.
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto split = all.find("\r\n\r\n");
    if (split == std::string::npos || all.size() < 12) return out;
    out.head = all.substr(0, split);
    out.body = all.substr(split + 4);
    // "HTTP/1.1 " takes 9 characters, so the three digits follow at 9 and the answer needs at
    // least 12.
    out.status = std::stoi(all.substr(9, 3));
    return out;
}

HttpAnswer http(std::uint16_t port, const std::string& method, const std::string& target, const HttpHeaders& headers,
                const std::string& body)
{
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [n, v] : headers) req += n + ": " + v + "\r\n";
    // A POST without a body still states a length of 0.
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    return http_raw(port, req);
}

}  // namespace tavrilen::app::testing
