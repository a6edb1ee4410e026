#include "engine/data_folder_redirect.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace tavrilen::engine {

namespace fs = std::filesystem;

std::optional<DataFolderRedirect> DataFolderRedirect::make(const fs::path& dir)
{
    std::error_code ec;
    const fs::path target = fs::absolute(dir, ec);
    if (ec) return std::nullopt;
    fs::create_directories(target, ec);
    if (target.filename() == "Tavrilen") {
        ::setenv("APPDATA", target.parent_path().c_str(), 1);
        return DataFolderRedirect{};
    }
    std::string pattern = (fs::temp_directory_path(ec) / "tavrilen-data-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    DataFolderRedirect r;
    r.temp_ = pattern;
    fs::create_directory_symlink(target, *r.temp_ / "Tavrilen", ec);
    if (ec) return std::nullopt;
    ::setenv("APPDATA", r.temp_->c_str(), 1);
    return r;
}

DataFolderRedirect::DataFolderRedirect(DataFolderRedirect&& o) noexcept : temp_(std::exchange(o.temp_, std::nullopt)) {}

DataFolderRedirect::~DataFolderRedirect()
{
    if (!temp_) return;
    std::error_code ec;
    fs::remove(*temp_ / "Tavrilen", ec);
    fs::remove(*temp_, ec);
}

}  // namespace tavrilen::engine
