// The browser's request to the Google sign-in's loopback listener: the first read (at most
// 4096 bytes) gives a query map, decoded to valid UTF-8.
#include "app/cloud/query.h"
#include "fuzz/fuzz_support.h"
#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    const std::string_view text = fuzz::as_text(data, size < 4096 ? size : 4096);
    for (const auto& [name, value] : app::cloud::loopback_request_query(text)) {
        fuzz::require(platform::is_valid_utf8(value), "decoded values are UTF-8");
    }
    fuzz::require(platform::is_valid_utf8(app::cloud::decode_query_value(text)), "decoded values are UTF-8");
    return 0;
}
