// Makes a given folder this process's data folder (the windowless drivers' --data DIR): the data
// folder is "Tavrilen" under APPDATA, so APPDATA points at DIR's parent when DIR is named so,
// else at a temporary folder holding a link "Tavrilen" to DIR (removed by the destructor).  [main]
#pragma once

#include <filesystem>
#include <optional>

namespace tavrilen::engine {

class DataFolderRedirect {
public:
    /** Sets APPDATA; none when DIR cannot be used.  */
    [[nodiscard]] static std::optional<DataFolderRedirect> make(const std::filesystem::path& dir);

    DataFolderRedirect() = default;
    DataFolderRedirect(DataFolderRedirect&& o) noexcept;
    DataFolderRedirect& operator=(DataFolderRedirect&&) = delete;
    ~DataFolderRedirect();

private:
    std::optional<std::filesystem::path> temp_;
};

}  // namespace tavrilen::engine
