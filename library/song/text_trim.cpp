#include "library/song/text_trim.h"

#include <unicode/uchar.h>

#include "platform/utf8.h"

namespace tavrilen::library {

namespace {

bool is_white_space(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0; }

}  // namespace

std::string_view trim_white_space(std::string_view text)
{
    // Leading: decode forward until a code point that is not white space.
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        const char32_t cp = platform::next_code_point(text, next);
        if (cp == platform::kReplacementChar || !is_white_space(cp)) break;
        begin = next;
    }
    // Trailing: step back over whole sequences (continuation bytes are 10xxxxxx).
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t pos = start;
        const char32_t cp = platform::next_code_point(text, pos);
        if (pos != end || cp == platform::kReplacementChar || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace tavrilen::library
