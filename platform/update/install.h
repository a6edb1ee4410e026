// The Linux install step of an update: the package is a gzip-compressed tar of the program
// folder (the folder holding the `tavrilen` executable, at the top of the archive or inside one
// top-level folder). It is unpacked into a private folder beside the installed one, checked,
// given the user's entries of the installed folder, and swapped in by two renames. When a step
// fails the moved entries go back and the old folder comes back, as it was.
//
// The user's entries win over the package, whatever it holds: the portable `dados/`,
// `models/` and `portatil.txt` at the top (a package's own copy of these is skipped, never
// installed), and every entry the earlier installs did not bring, which each install records
// in the list kShippedListName. A user's entry is moved over as it is (a link stays a link,
// bytes and modes stay); where the package holds the same name it gives way, and in a folder
// both hold, the package's other entries join the user's. An entry the earlier installs
// brought gives way to the package's, or moves over when the package lacks it. An install
// without the list (made before it existed) counts only the three names above as the user's.
//
// Only plain files and folders are taken: an absolute name, a ".." step, a link or a device
// refuses the whole package. Every failure leaves the installed folder as it was.  [any]
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrilen::platform {

inline constexpr std::string_view kBadPackage = "pacote de atualizacao invalido";
/** The list of what the installs brought, in the program folder: the relative path ("/"
    between names) of each file and folder, each followed by a NUL byte.  */
inline constexpr std::string_view kShippedListName = ".tavrilen-pacote";
/** The largest list read; a larger one counts as missing.  */
inline constexpr std::uint64_t kMaxShippedListBytes = std::uint64_t{16} << 20;
inline constexpr std::string_view kSystemPackage =
    "esta instalacao e atualizada pelo gerenciador de pacotes do sistema";

/** True for `dados`, `models` and `portatil.txt`: the user's at the top of the program folder.  [any] */
[[nodiscard]] bool is_user_data_name(std::string_view top_level_name);

/** The paths of a list's bytes; empty pieces are skipped, and bytes after the last NUL form
    one more path.  [any] */
[[nodiscard]] std::set<std::string> read_shipped_list(std::string_view bytes);

/** Ok when the user may replace `install_dir` (it and its parent are writable); else
    kSystemPackage.  [any] */
[[nodiscard]] Result<void> check_install_dir_writable(const std::filesystem::path& install_dir);

/** Unpacks `package` into a private folder beside `install_dir`; answers that folder.  [any] */
[[nodiscard]] Result<std::filesystem::path> unpack_package(std::span<const std::uint8_t> package,
                                                           const std::filesystem::path& install_dir);

/** Unpacks and swaps `package` in place of `install_dir`.  [any] */
[[nodiscard]] Result<void> install_package(std::span<const std::uint8_t> package,
                                           const std::filesystem::path& install_dir);

}  // namespace tavrilen::platform
