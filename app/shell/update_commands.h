// The update commands and what they share with tavrilen-update: the built-in updater settings,
// the answers' JSON and the restart into the installed version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/codec/encode.h"
#include "platform/update/updater.h"

namespace tavrilen::app {

/** The running program's version.  */
inline constexpr std::string_view kProgramVersion = "0.2.8";

/** The manifest address of the update server.  */
inline constexpr std::string_view kUpdateEndpoint = "https://atualizacoes.tavrilen.app/app/latest.json";

/** The updater's public key: base64 of the whole public-key file.  */
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTkzQzBERDQzQUEwMTY3MApSV1J3RnFBNjFBMDhHVHRYMER0TkpxSnYzM0J6"
    "UFZ5WCtrUWV2UnpxWUx6ZG5BWHhuRHZlNUFHWQo=";

inline constexpr std::string_view kNoNewVersion = "não há versão nova";
inline constexpr std::string_view kInstalledRestarting = "atualizacao instalada, reiniciando";

/** The built-in settings; the install folder is the one holding the running program.  [any] */
[[nodiscard]] platform::UpdaterConfig default_update_config();

/** {"version":...,"current":...,"notes":...|null}.  [any] */
[[nodiscard]] std::string update_info_json(const platform::Release& release);

/** Starts the program installed in `install_dir` in place of this process, with the same
    arguments; returns only on failure.  [any] */
[[nodiscard]] Error restart_into(const std::filesystem::path& install_dir);

}  // namespace tavrilen::app
