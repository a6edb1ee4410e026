// Where a model file may be taken from: `models/<name>` under a folder, when the file and its
// folder could only have been written by this user or by root. A place another user could have
// written into (owned by someone else, or writable by group or others) is passed over and logged
// once per process: a planted model would run in our process.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrilen::library {

struct ModelLookup {
    std::optional<std::filesystem::path> file;  // the model, when present and safe
    bool folder_unsafe = false;                  // the models folder holds the name but is not safe
};

/** `folder`/models/`name` as above; unsafe places are logged under `log_target`.  [any] */
[[nodiscard]] ModelLookup safe_model_file(const std::filesystem::path& folder, std::string_view name,
                                          std::string_view log_target);

}  // namespace tavrilen::library
