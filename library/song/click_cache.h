// Where the subdivided click copies live: the "clique" folder of the data folder, one file
// "{key}_s{n}.wav" per click file (key: file_identity.h) and subdivision n.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrilen::library {

/** The data folder joined with "clique".  [any] */
[[nodiscard]] std::filesystem::path click_cache_folder();

/** The click file's 16-digit cache key; none when its metadata cannot be read.  [any] */
[[nodiscard]] std::optional<std::string> click_cache_key(const std::filesystem::path& click);

/** The cache path of the copy for subdivision n (outside 1..4 counts as 1), whether or not it
    exists; none when the file has no key.  [any] */
[[nodiscard]] std::optional<std::filesystem::path> subdivided_click_path(const std::filesystem::path& click,
                                                                         std::uint8_t n);

/** True when `candidate` lies in the cache folder (compared component by component) and its
    name begins with "{key}_s" of the click file.  [any] */
[[nodiscard]] bool is_subdivided_click_of(const std::filesystem::path& click, const std::filesystem::path& candidate);

}  // namespace tavrilen::library
