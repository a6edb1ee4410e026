// Fuzz target: the "deep-link://new-url" payload and the login links in it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/shell/deep_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tavrilen::app::on_deep_link_login(text);
    (void)tavrilen::app::login_ticket(text);
    return 0;
}
