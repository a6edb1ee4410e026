// Reading a whole file into memory: the one reader the documents, settings, charts, sessions and
// tools share.  [any]
#pragma once

#include <filesystem>
#include <string>

#include "platform/result.h"

namespace tavrilen::platform {

/** The whole file's bytes, read to its end. The error is the system's text alone, of the open or
    of a read ("No such file or directory", "Is a directory"): callers add what they were
    reading.  [any] */
[[nodiscard]] Result<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace tavrilen::platform
