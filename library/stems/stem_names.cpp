/*
 * Builds file names out of free text: a path is cut down to its stem, made valid UTF-8 and then
 * cleaned byte by byte like other text.
 */
#include "library/stems/stem_names.h"

#include "library/song/text_trim.h"
#include "platform/utf8.h"

namespace tavrilen::library {

std::string clean_file_name(std::string_view text)
{
    std::string replaced(text);
    for (char& ch : replaced) {
        // Where char is signed, the bytes of multi-byte UTF-8 characters are negative and would
        // fall below 0x20 without this cast.
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || ch == '"' || ch == '*' || ch == '/' || ch == ':' || ch == '<' || ch == '>' || ch == '?' ||
            ch == '\\' || ch == '|') {
            ch = ' ';
        }
    }
    std::string out(trim_white_space(replaced));
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

std::string song_name_from_path(const std::filesystem::path& path)
{
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return {};
    return clean_file_name(platform::to_utf8_lossy(name.stem().string()));
}

}  // namespace tavrilen::library
