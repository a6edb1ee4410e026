// Test helpers of the phone remote: a temporary folder, a stand-in engine host that answers
// commands with a given function, and a raw HTTP/1.1 client on the loopback addresses.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/remote/http_server.h"
#include "library/host/host.h"

namespace tavrilen::app::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/** A host thread that answers every command with `answer`; stop() ends it like a host that
    shut down.  */
class FakeHost {
public:
    using Answer = std::function<Result<library::HostReply>(const library::Cmd&)>;
    explicit FakeHost(Answer answer);
    ~FakeHost();
    [[nodiscard]] std::shared_ptr<library::Host> handle() const { return handle_; }
    void stop();
    /** Commands received so far.  */
    [[nodiscard]] int received() const { return received_.load(); }

private:
    std::shared_ptr<library::Host> handle_;
    std::atomic<bool> stop_{false};
    std::atomic<int> received_{0};
    std::thread thread_;
};

struct HttpAnswer {
    int status = 0;                 // 0: no answer
    std::string head;               // status line and headers
    std::string body;
    /** The value of a header (first match, name case-insensitive), or empty.  */
    [[nodiscard]] std::string header(std::string_view name) const;
};

/** Sends one request ("Connection: close" added) and reads the whole answer.  */
[[nodiscard]] HttpAnswer http(std::uint16_t port, const std::string& method, const std::string& target,
                              const HttpHeaders& headers = {}, const std::string& body = {});

/** Sends raw bytes from the loopback address `from` and reads until the server closes (or 30 s
    pass without a byte).  */
[[nodiscard]] HttpAnswer http_raw(std::uint16_t port, const std::string& bytes, const char* from = "127.0.0.1");

/** A connection to 127.0.0.1:port from the loopback address `from` (127.0.0.2 is another
    client), whose reads give up after 30 s without a byte; -1 when it fails.  */
[[nodiscard]] int connect_from(std::uint16_t port, const char* from = "127.0.0.1");

}  // namespace tavrilen::app::testing
