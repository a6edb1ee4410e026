// File steps shared by the library's document readers and writers.
//
// The documents are saved by writing a temporary file whose name the format fixes (the target's
// name with ".tmp" appended, or "json" turned into "json.tmp") and renaming it over the target.
// Errors name the path and end with the system's text: "nao consegui criar 'x.tmp': Permission
// denied". Everything here is [any] and keeps no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/read_file.h"
#include "platform/result.h"

namespace tavrilen::library {

/** The whole file's bytes; the error is the system's text alone (callers add what they read).  */
using platform::read_file_bytes;

/** What a failed rename does with the temporary file.  */
enum class TempOnFailure : std::uint8_t { keep, remove };

/** Writes `bytes` to `temp` (created or cut to nothing), flushes it and renames it over
    `target`. A failed write leaves `target` untouched; a failed rename keeps or removes `temp` as
    asked.  [any] */
[[nodiscard]] Result<void> write_via_temp(const std::filesystem::path& target, const std::filesystem::path& temp,
                                          std::string_view bytes, TempOnFailure on_failure);

/** `path` with `suffix` appended to its file name ("song.json" -> "song.json.tmp").  [any] */
[[nodiscard]] std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix);

/** Copies `from` over `to` (replacing an older file of that name). Used to set an unusable
    document aside before it is replaced.  [any] */
[[nodiscard]] Result<void> copy_aside(const std::filesystem::path& from, const std::filesystem::path& to);

/** The path quoted for messages: 'x'.  [any] */
[[nodiscard]] std::string quoted_path(const std::filesystem::path& path);

}  // namespace tavrilen::library
