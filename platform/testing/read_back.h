// Reading back what a test wrote: the whole file, or nothing when it cannot be read. The files
// are the test's own, so the limit is only there because every read has one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/read_file.h"

namespace tavrilen::platform::testing {

inline constexpr std::uint64_t kReadBackLimit = std::uint64_t{1} << 30;

/** The file's bytes, or none.  [any] */
inline std::optional<std::string> read_back(const std::filesystem::path& path)
{
    auto bytes = read_file_bytes(path, kReadBackLimit);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace tavrilen::platform::testing
