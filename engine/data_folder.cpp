/*
 * Works out where the program's files belong from two inputs, the program's own folder and the
 * environment. data_folder gathers both and hands them to data_folder_from, which holds the rule
 * and takes them as parameters, so the rule can be run on chosen values.
 */
#include "engine/data_folder.h"

#include <cstdlib>
#include <system_error>

namespace tavrilen::engine {

namespace fs = std::filesystem;

EnvLookup process_env()
{
    return [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not promise, hence the copy.
        const char* v = std::getenv(std::string{name}.c_str());
        if (v == nullptr) return std::nullopt;
        return std::string{v};
    };
}

std::optional<fs::path> executable_folder()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

bool is_portable_in(const std::optional<fs::path>& exe_folder)
{
    if (!exe_folder) return false;
    std::error_code ec;
    // With an error_code the check returns false on failure instead of throwing.
    return fs::is_regular_file(*exe_folder / "portatil.txt", ec);
}

bool is_portable() { return is_portable_in(executable_folder()); }

std::optional<std::string> roaming_app_data(const EnvLookup& env)
{
    // An empty APPDATA counts as unset; unlike XDG_CONFIG_HOME, a relative one is accepted.
    if (auto appdata = env("APPDATA"); appdata && !appdata->empty()) return appdata;
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        return xdg;
    }
    if (auto home = env("HOME"); home && !home->empty()) {
        return (fs::path{*home} / ".config").string();
    }
    return std::nullopt;
}

fs::path data_folder_from(const std::optional<fs::path>& exe_folder,
                          const std::optional<std::string>& app_data)
{
    if (is_portable_in(exe_folder)) return *exe_folder / "dados";
    if (app_data) return fs::path{*app_data} / "Tavrilen";
    return "Tavrilen-data";
}

fs::path data_folder()
{
    return data_folder_from(executable_folder(), roaming_app_data(process_env()));
}

fs::path logs_folder() { return data_folder() / "logs"; }

}  // namespace tavrilen::engine
