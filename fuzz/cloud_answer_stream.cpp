// The cloud service's raw HTTP answer (status line, headers, body, compressed or not), served
// from a loopback socket to the cloud client with small limits. Whatever arrives, what is kept
// in memory and what goes to a sink stay within the limits, a failed answer gives one readable
// text and reading it as JSON answers a value or a text.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/cloud/request.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/one_reply_server.h"
#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    using namespace tavrilen::app::cloud;
    if (size == 0) return 0;
    // The first byte picks a body kept in memory or handed to a sink.
    const bool to_sink = (data[0] & 1) != 0;
    const std::string reply(fuzz::as_text(data + 1, size - 1));
    fuzz::OneReplyServer server{reply};

    AgentSettings settings;
    settings.connect_timeout = std::chrono::milliseconds(2'000);
    settings.read_timeout = std::chrono::milliseconds(2'000);
    settings.max_redirects = 0;  // a Location from the input is never followed
    settings.max_answer_bytes = 4'096;
    settings.max_error_body_bytes = 512;
    settings.max_inflated_bytes = 8'192;
    Request request;
    request.url = server.url("/songs");
    std::uint64_t sunk = 0;
    if (to_sink) {
        request.sink = [&](std::string_view chunk) {
            sunk += chunk.size();
            return true;
        };
    }
    const Answer answer = Agent(settings).send(request);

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
