// Fuzz target: the phone remote's remoto.json as read at start-up.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/remote/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto saved = tavrilen::app::parse_remote_saved(text)) {
        // What is read back from a written file is what was written.
        const auto again = tavrilen::app::parse_remote_saved(tavrilen::app::remote_saved_text(*saved));
        if (!again || !(*again == *saved)) __builtin_trap();
    }
    return 0;
}
