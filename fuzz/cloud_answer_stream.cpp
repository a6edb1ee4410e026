// The cloud service's raw HTTP answer (status line, headers, body, compressed or not), served
// from a loopback socket to the cloud client with small limits. Whatever arrives, what is kept
// in memory and what goes to a sink stay within the limits, a failed answer gives one readable
// text and reading it as JSON answers a value or a text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "app/cloud/request.h"
#include "fuzz/fuzz_support.h"
#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    using namespace tavrilen::app::cloud;
    if (size == 0) return 0;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(listener, 1);
    // The first byte picks a body kept in memory or handed to a sink.
    const bool to_sink = (data[0] & 1) != 0;
    const std::string reply(fuzz::as_text(data + 1, size - 1));
    std::thread server([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
    });

    AgentSettings settings;
    settings.connect_timeout = std::chrono::milliseconds(2'000);
    settings.read_timeout = std::chrono::milliseconds(2'000);
    settings.max_redirects = 0;  // a Location from the input is never followed
    settings.max_answer_bytes = 4'096;
    settings.max_error_body_bytes = 512;
    settings.max_inflated_bytes = 8'192;
    Request request;
    request.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/songs";
    std::uint64_t sunk = 0;
    if (to_sink) {
        request.sink = [&](std::string_view chunk) {
            sunk += chunk.size();
            return true;
        };
    }
    const Answer answer = Agent(settings).send(request);
    server.join();
    ::close(listener);

    fuzz::require(answer.body.size() <= std::max(settings.max_answer_bytes, settings.max_error_body_bytes),
                  "a body kept in memory stays within its limit");
    fuzz::require(sunk <= std::max<std::uint64_t>(settings.max_inflated_bytes, reply.size()),
                  "a body handed to a sink grows no further than its limit");
    if (!answer.ok()) {
        const std::string text = cloud_error(answer);
        fuzz::require(!text.empty() && platform::is_valid_utf8(text), "a failed answer gives one readable text");
    }
    if (!to_sink) {
        const auto read = json_answer(answer);
        fuzz::require(read.ok() || !read.error().message().empty(), "reading the answer gives a value or a text");
    }
    return 0;
}
