// How a limit in bytes reads in a refusal: "512 MiB" when it is a whole number of MiB, else
// "1000 bytes".
#pragma once

#include <cstdint>
#include <string>

namespace tavrilen::platform {

/** "16 MiB" or "1000 bytes".  [any] */
[[nodiscard]] inline std::string byte_size_text(std::uint64_t bytes)
{
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace tavrilen::platform
