// Atomic file replacement: a reader of the target sees either the old bytes or the new ones,
// never a partial file, even after a crash or power loss.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace tavrilen::platform {

/** Writes `bytes` to a new temporary file beside `target` (unique name in the same folder),
    flushes it to disk, renames it over `target` and flushes the folder. On any failure the
    temporary file is removed and `target` is left as it was; the error names the path and
    carries the system's text. The folder must exist. `mode` is the new file's permission bits
    (before the umask); 0600 keeps a private file private from its first byte.  [any] */
[[nodiscard]] Result<void> write_file_atomic(const std::filesystem::path& target,
                                             std::string_view bytes, unsigned mode = 0666);

/** A new file beside a target, open for reading and writing, for a writer that streams into it
    and then renames it over the target (or removes it).  */
struct TempFile {
    int fd = -1;
    std::filesystem::path path;
};

/** Creates the file write_file_atomic would write into: the target's name, ".tmp-", the process
    id and a per-process counter, a name no other writer uses. The caller owns the descriptor.
    Error: the system's text alone.  [any] */
[[nodiscard]] Result<TempFile> create_temp_beside(const std::filesystem::path& target, unsigned mode = 0666);

}  // namespace tavrilen::platform
