#include "platform/shell/events.h"

#include <cctype>

namespace tavrilen::platform {

bool is_valid_event_name(std::string_view name)
{
    if (name.empty()) return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) == 0 && c != '-' && c != '/' && c != ':' && c != '_') return false;
    }
    return true;
}

}  // namespace tavrilen::platform
