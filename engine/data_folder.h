// The data folder: where Tavrilen keeps its own files (config.json, remoto.json, setlists,
// imported loops, generated material, logs).
//
// - Portable mode: when a regular file "portatil.txt" stands beside the program, everything
//   lives in the folder "dados" beside it.
// - Otherwise: "Tavrilen" under the user's roaming application-data folder. On Linux that is
//   $APPDATA when set (non-empty), else $XDG_CONFIG_HOME (absolute), else $HOME/.config.
// - Only when none of these is known: the relative folder "Tavrilen-data".
//
// Nothing here creates a folder or fails; the answer is computed afresh on every call, so a
// marker placed while the program runs counts from the next call on.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrilen::engine {

/** Reads one environment variable; none when it is not set.  */
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

/** The process environment as an EnvLookup.  [any] */
[[nodiscard]] EnvLookup process_env();

/** The folder of the running program (from /proc/self/exe), or none.  [any] */
[[nodiscard]] std::optional<std::filesystem::path> executable_folder();

/** True when `exe_folder` holds a regular file "portatil.txt"; false on any doubt.  [any] */
[[nodiscard]] bool is_portable_in(const std::optional<std::filesystem::path>& exe_folder);

/** is_portable_in(executable_folder()).  [any] */
[[nodiscard]] bool is_portable();

/** The user's roaming application-data folder: APPDATA when set and not empty, else an
    absolute XDG_CONFIG_HOME, else HOME joined with ".config"; none when none is known.  [any] */
[[nodiscard]] std::optional<std::string> roaming_app_data(const EnvLookup& env);

/** The data folder rule: `exe_folder`/"dados" when portable, else `app_data`/"Tavrilen"
    (an empty `app_data` gives the relative "Tavrilen"), else the relative "Tavrilen-data".  [any] */
[[nodiscard]] std::filesystem::path data_folder_from(
    const std::optional<std::filesystem::path>& exe_folder,
    const std::optional<std::string>& app_data);

/** The data folder of this process.  [any] */
[[nodiscard]] std::filesystem::path data_folder();

/** data_folder() / "logs".  [any] */
[[nodiscard]] std::filesystem::path logs_folder();

}  // namespace tavrilen::engine
