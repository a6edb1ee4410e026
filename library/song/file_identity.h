// The identity of one version of a file, shared by the caches of prepared track copies and of
// subdivided clicks: 16 lower-case hex digits of FNV-1a-64 over "{path}|{size}|{mtime}" (the
// path as display text, the size in bytes, the modification time in whole seconds since
// 1970-01-01 UTC). Rewriting, touching, moving or renaming the file gives a new identity.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrilen::library {

/** The file's identity; none when its metadata cannot be read or its time lies before 1970.  [any] */
[[nodiscard]] std::optional<std::string> file_identity_key(const std::filesystem::path& path);

}  // namespace tavrilen::library
