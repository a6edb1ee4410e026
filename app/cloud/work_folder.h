// A private work folder in the system's temporary folder for one transfer: made with mkdtemp
// (mode 0700, a fresh name per call, "{prefix}-{pid}-XXXXXX"), so no other local user can plant
// or read files in it and two transfers never share one. It is removed with all it holds when
// the object goes.  [job]
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace tavrilen::app::cloud {

class WorkFolder {
public:
    /** A new folder "{prefix}-{pid}-XXXXXX" under $TMPDIR (else /tmp); the system's text on
        failure.  [job] */
    [[nodiscard]] static Result<WorkFolder> make(std::string_view prefix);

    WorkFolder(WorkFolder&& other) noexcept;
    WorkFolder& operator=(WorkFolder&& other) noexcept;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder();

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
    void remove() noexcept;

    std::filesystem::path path_;
};

}  // namespace tavrilen::app::cloud
