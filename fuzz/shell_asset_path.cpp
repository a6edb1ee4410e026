// Fuzz target: page paths asked of the embedded front end (the app scheme, the bridge, the
// phone remote), with its fallbacks and decompression.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/shell/assets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    (void)tavrilen::platform::asset_lookup(tavrilen::platform::app_asset_table(), path);
    return 0;
}
