// Fuzz target: the phone remote's remoto.json as read at start-up.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/shell/remote_standin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)tavrilen::app::parse_remote_file(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
