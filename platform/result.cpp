/*
 * Joins an Error's causes, skipping empty ones so that no stray ": " appears.
 */
#include "platform/result.h"

namespace tavrilen {

std::string Error::message() const
{
    std::string out;
    for (const auto& part : chain_) {
        if (part.empty()) continue;
        if (!out.empty()) out += ": ";
        out += part;
    }
    return out;
}

}  // namespace tavrilen
