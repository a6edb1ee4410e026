// Fuzz target: the windowless bridge's POST /invoke body, then the argument reading of the
// command it names (every argument kind the router reads).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/shell/args.h"
#include "app/shell/bridge_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen::app;
    auto request = parse_invoke_body(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!request) return 0;
    const Args args(request->name, request->args);
    (void)args.boolean("on");
    (void)args.u64("bins");
    (void)args.text("url");
    (void)args.optional_text("page");
    (void)args.texts("files");
    return 0;
}
