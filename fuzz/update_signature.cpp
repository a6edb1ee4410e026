// Fuzz target: minisign signature and public-key files (and base64), then a verification with
// whatever was read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_support.h"
#include "platform/update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen::platform;
    const auto text = tavrilen::fuzz::as_text(data, size);
    auto sig = read_minisign_signature(text);
    auto key = read_minisign_key(text);
    if (auto raw = base64_decode(text)) tavrilen::fuzz::require(base64_encode(*raw) == text, "base64 round trip");
    if (sig && key) (void)verify_minisign(std::span<const std::uint8_t>(data, size), *sig, *key);
    return 0;
}
