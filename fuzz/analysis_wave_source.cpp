// The wave source reader of tavrilen-analyze: any bytes, parsed as JSON and read as a wave
// source, give a source or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library/analysis/wave_source.h"
#include "platform/json/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tree = tavrilen::json::parse(text);
    if (!tree) return 0;
    auto source = tavrilen::library::wave_source_from_json(*tree);
    (void)source;
    return 0;
}
