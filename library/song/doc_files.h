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

/** The bytes of a regular file of at most a limit; the error is one text alone (callers add
    what they read).  */
using platform::read_file_bytes;

/** The bytes of a document of at most `limit` bytes, which messages name `shown`. Errors: "nao
    consegui ler {}" with the system's cause; for a document that is to stay as it is (never
    read, set aside or replaced), "{} e grande demais (20 MB, o limite e 16 MB): deixei o
    arquivo como esta" or "{} nao e um arquivo comum: deixei o arquivo como esta", with `kept`
    (when given) set.  [any] */
[[nodiscard]] Result<std::string> read_document(const std::filesystem::path& path, std::uint64_t limit,
                                                std::string_view shown, bool* kept = nullptr);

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
