/*
 * Builds the key from the path and the stat data alone, without opening the file, so each call
 * costs one metadata lookup and reflects the file as it is now.
 */
#include "library/song/file_identity.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/hash.h"
#include "platform/utf8.h"

namespace tavrilen::library {

std::optional<std::string> file_identity_key(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
    const std::string key = platform::path_text(path) + "|" + std::to_string(st.st_size) + "|" +
                            std::to_string(st.st_mtim.tv_sec);
    // Sixteen digits and the closing zero; the padding keeps small hashes at full length.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(platform::fnv1a_64(key)));
    return std::string(hex);
}

}  // namespace tavrilen::library
