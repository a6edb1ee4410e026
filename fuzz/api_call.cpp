// Commands from outside: a phone's "/api/call" body, and the page's host_call argument and
// command records.
#include "app/codec/command_entry.h"
#include "app/codec/decode.h"
#include "fuzz/fuzz_support.h"
#include "platform/json/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    const std::string_view text = fuzz::as_text(data, size);
    const app::RemoteDecision remote = app::decode_remote_call(text);
    fuzz::require((remote.status == 200) == remote.cmd.has_value(),
                  "a remote answer is a command or an error");
    auto v = json::parse(text);
    if (!v.ok()) return 0;
    (void)app::decode_host_call(&*v);
    (void)app::decode_cmd(*v);
    return 0;
}
