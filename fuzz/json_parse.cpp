// The JSON text reader: any bytes give a value or an error, and a value printed and read again
// prints the same.
#include "fuzz/fuzz_support.h"
#include "platform/json/parse.h"
#include "platform/json/print.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    auto v = json::parse(fuzz::as_text(data, size));
    if (!v.ok()) return 0;
    const std::string compact = json::to_compact_text(*v);
    auto again = json::parse(compact);
    fuzz::require(again.ok(), "printed JSON reads back");
    fuzz::require(json::to_compact_text(*again) == compact, "printed JSON prints the same");
    auto pretty = json::parse(json::to_pretty_text(*v));
    fuzz::require(pretty.ok() && json::to_compact_text(*pretty) == compact,
                  "pretty JSON reads back as the same value");
    return 0;
}
