// The application's configuration, config.json in the data folder: the library root folder, the
// role words, the guide language, the engine settings and the recording input.
//
// The engine host loads it once when its thread starts (load_config never fails: a missing file
// gives the defaults silently; an unusable one is copied to "config.json.bad", the defaults are
// used and one warning says why), keeps it in memory and saves the whole record after each
// change through "config.json.tmp" and a rename. Only the host's thread touches the file.
// JSON forms: app_config_json.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/input_device.h"
#include "engine/settings.h"
#include "library/song/roles.h"
#include "library/song/track_role.h"
#include "platform/result.h"
#include "platform/size_setting.h"

namespace tavrilen::library {

using InputDevice = engine::InputDevice;

/** The recording input.  */
struct RecordSettings {
    std::optional<InputDevice> input;
    std::vector<std::uint64_t> channels;  // device input channels: one for mono, two for stereo
    double offset_ms = 0.0;               // recording offset kept by the host
    friend bool operator==(const RecordSettings&, const RecordSettings&) = default;
};

inline constexpr std::uint32_t kAppConfigVersion = 1;

struct AppConfig {
    std::uint32_t version = kAppConfigVersion;
    std::optional<std::filesystem::path> root;  // the songs folder
    RoleRules rules = default_role_rules();
    Lang language = Lang::Pt;
    std::optional<engine::EngineSettings> engine;  // none until the interfaces are set up
    RecordSettings record;
    friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

/** The data folder joined with "config.json".  [any] */
[[nodiscard]] std::filesystem::path config_path();

/** The largest config.json read: 4 MB unless the setting TAVRILEN_CONFIG_JSON_MAX_MB (whole MB)
    says otherwise. A larger file, or one that is not a regular file, cannot be read.  */
inline constexpr std::uint64_t kDefaultConfigFileLimit = std::uint64_t{4} << 20;
inline constexpr std::string_view kConfigFileLimitVariable = "TAVRILEN_CONFIG_JSON_MAX_MB";
[[nodiscard]] platform::SizeSetting& config_file_limit();

/** What load_config gives: the configuration and no warning, or the defaults and one warning.  */
struct ConfigLoad {
    AppConfig config;
    std::vector<std::string> warnings;
};

/** Loads the file: the defaults and no warning when its metadata cannot be read; otherwise
    parse_config's result, or, when that fails, the defaults, a copy "config.json.bad" and the
    warning "{}. Usando a configuracao padrao{}" (the error's outermost message; "; a antiga foi
    guardada em {}" when the copy worked).  [host] */
[[nodiscard]] ConfigLoad load_config(const std::filesystem::path& path);

/** Reads the file: "nao consegui ler {}" (with the system's cause), "{} esta corrompido: {}",
    "a configuracao e de uma versao mais nova ({}) que este programa entende ({})" or
    "configuracao invalida: {}".  [any] */
[[nodiscard]] Result<AppConfig> parse_config(const std::filesystem::path& path);

/** Reads a configuration from its text by parse_config's rules; `path_text` names the file.  [any] */
[[nodiscard]] Result<AppConfig> parse_config_text(std::string_view text, std::string_view path_text);

/** The exact text written for a configuration, or "path contains invalid UTF-8 characters".  [any] */
[[nodiscard]] Result<std::string> config_text(const AppConfig& cfg);

/** Creates the folder (and its parents), writes "config.json.tmp" and renames it over the file;
    the temporary file stays when the rename fails.  [host] */
[[nodiscard]] Result<void> save_config(const AppConfig& cfg, const std::filesystem::path& path);

}  // namespace tavrilen::library
