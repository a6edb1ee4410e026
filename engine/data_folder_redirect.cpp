/*
 * Points APPDATA at a folder whose "Tavrilen" entry is the wanted one, through a temporary link if
 * needed. The object that make returns owns that link; a process-wide copy of its path lets the
 * quick_exit hook remove it when destructors do not run.
 */
#include "engine/data_folder_redirect.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace tavrilen::engine {

namespace fs = std::filesystem;

namespace {

// The programs that redirect end through quick_exit, which runs no destructor: the folder of
// the redirect still in place goes then. Never destroyed, so the exit hook can still read it.
std::string* g_live_redirect = new std::string;

void remove_redirect(const fs::path& temp) noexcept
{
    std::error_code ec;
    // The link goes first because remove deletes a folder only when it is empty. Removing a link
    // leaves its target alone.
    fs::remove(temp / "Tavrilen", ec);
    fs::remove(temp, ec);
}

void remove_live_redirect_at_exit() noexcept
{
    if (!g_live_redirect->empty()) remove_redirect(*g_live_redirect);
}

}  // namespace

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
    // On this return r's destructor removes the temporary folder; APPDATA is still untouched.
    if (ec) return std::nullopt;
    ::setenv("APPDATA", r.temp_->c_str(), 1);
    static const bool hooked = std::at_quick_exit(&remove_live_redirect_at_exit) == 0;
    (void)hooked;
    *g_live_redirect = r.temp_->string();
    return r;
}

// A moved-from optional still holds a value, so exchange empties it; otherwise both destructors
// would remove the folder.
DataFolderRedirect::DataFolderRedirect(DataFolderRedirect&& o) noexcept : temp_(std::exchange(o.temp_, std::nullopt)) {}

DataFolderRedirect::~DataFolderRedirect()
{
    if (!temp_) return;
    if (*g_live_redirect == temp_->string()) g_live_redirect->clear();
    remove_redirect(*temp_);
}

}  // namespace tavrilen::engine
