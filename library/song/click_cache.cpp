/*
 * Builds the paths of subdivided click copies from the click file's key, and recognises such a
 * path by the same folder and name prefix.
 */
#include "library/song/click_cache.h"

#include "engine/data_folder.h"
#include "engine/prepare.h"
#include "library/song/file_identity.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

fs::path click_cache_folder() { return engine::data_folder() / "clique"; }

std::optional<std::string> click_cache_key(const fs::path& click) { return file_identity_key(click); }

std::optional<fs::path> subdivided_click_path(const fs::path& click, std::uint8_t n)
{
    auto key = click_cache_key(click);
    if (!key) return std::nullopt;
    const unsigned sub = n >= 1 && n <= 4 ? n : 1;
    return click_cache_folder() / (*key + "_s" + std::to_string(sub) + ".wav");
}

bool is_subdivided_click_of(const fs::path& click, const fs::path& candidate)
{
    auto key = click_cache_key(click);
    if (!key) return false;
    // A file with a matching name in another folder is not a cached copy.
    if (!engine::paths_equal(candidate.parent_path(), click_cache_folder())) return false;
    // The comparison stops at "_s", so a copy of any subdivision matches.
    return platform::path_text(candidate.filename()).starts_with(*key + "_s");
}

}  // namespace tavrilen::library
