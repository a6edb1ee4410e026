// The Linux install step of an update: the package is a gzip-compressed tar of the program
// folder (the folder holding the `tavrilen` executable, at the top of the archive or inside one
// top-level folder). It is unpacked into a private folder beside the installed one, checked,
// given every entry of the installed folder that it lacks (the portable `dados/` and
// `portatil.txt`, `models/`, anything the user put there; moved, so bytes and modes stay), and
// swapped in by two renames. When a step fails the moved entries go back and the old folder
// comes back, as it was.
//
// Only plain files and folders are taken: an absolute name, a ".." step, a link or a device
// refuses the whole package. Every failure leaves the installed folder as it was.  [any]
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/result.h"

namespace tavrilen::platform {

inline constexpr std::string_view kBadPackage = "pacote de atualizacao invalido";
inline constexpr std::string_view kSystemPackage =
    "esta instalacao e atualizada pelo gerenciador de pacotes do sistema";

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
