// Song names for a separation: safe as a file or folder name on any system the library may be
// copied to.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrilen::library {

/** `text` with " * / : < > ? \ | and the control characters U+0000 to U+001F turned into spaces,
    white space trimmed at both ends, then every trailing dot removed (a space before those dots
    stays). May be empty.  [any] */
[[nodiscard]] std::string clean_file_name(std::string_view text);

/** The default song name of a file: its name without the last extension (a name whose only dot
    is its first character stays whole), ill-formed text replaced by U+FFFD, through
    clean_file_name. Empty for a path without a file name.  [any] */
[[nodiscard]] std::string song_name_from_path(const std::filesystem::path& path);

}  // namespace tavrilen::library
