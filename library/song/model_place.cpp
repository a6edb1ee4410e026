/*
 * Looks for a model by name and returns its path when the owner and mode bits of the models folder
 * and of the file both pass. The order of the checks decides the answer: a missing file gives an
 * empty result without a log entry, a failing folder sets the flag, and a failing file leaves the
 * flag false.
 */
#include "library/song/model_place.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>

#include "engine/logging.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

/** True when only we (or root) could have written `p`: owned by us or root, and not writable by
    group or others.  */
bool owned_safely(const fs::path& p)
{
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return false;
    if (st.st_uid != ::getuid() && st.st_uid != 0) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void log_unsafe_once(std::string_view target, const fs::path& p)
{
    // Shared by all callers in the process, hence the mutex. insert reports true only for a path
    // not seen before, which limits each path to one warning.
    static std::mutex lock;
    static std::set<std::string> logged;
    const std::lock_guard guard{lock};
    if (logged.insert(p.string()).second) {
        engine::logger(target)->warn("ignorei '{}': outro usuario pode ter gravado nele", p.string());
    }
}

}  // namespace

ModelLookup safe_model_file(const fs::path& folder, std::string_view name, std::string_view log_target)
{
    const fs::path models = folder / "models";
    const fs::path file = models / name;
    std::error_code ec;
    // The error_code form doesn't throw on a file system error; such an error counts as no file.
    if (!fs::is_regular_file(file, ec)) return {};
    if (!owned_safely(models)) {
        log_unsafe_once(log_target, models);
        return {std::nullopt, true};
    }
    if (!owned_safely(file)) {
        log_unsafe_once(log_target, file);
        return {};
    }
    return {file, false};
}

}  // namespace tavrilen::library
