/*
 * Splits text into lower-case words by lowering all of it first and then walking the result one
 * code point at a time. The folding table therefore needs only lower-case entries, and ill-formed
 * bytes have already become U+FFFD, which separates.
 */
#include "library/song/text_words.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/utf8.h"

namespace tavrilen::library {

std::string lower_text(std::string_view text)
{
    const std::string valid = platform::to_utf8_lossy(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool is_white_space_cp(char32_t cp)
{
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0;
}

bool is_letter_or_number(char32_t cp)
{
    return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

std::vector<std::string> text_words(std::string_view text, AccentFold fold, Underscore underscore)
{
    const std::string lowered = lower_text(text);
    std::vector<std::string> words;
    std::string word;
    std::size_t pos = 0;
    while (pos < lowered.size()) {
        const std::size_t at = pos;
        const char32_t cp = platform::next_code_point(lowered, pos);
        // Skipping without closing the word is what joins the neighbours; the folding table is not
        // asked.
        if (cp == U'_' && underscore == Underscore::joins) continue;
        if (const char base = fold(cp); base != 0) {
            word += base;
        } else if (is_letter_or_number(cp)) {
            // Copies the code point's own bytes, from `at` up to `pos`, so a multi-byte letter
            // stays whole.
            word.append(lowered, at, pos - at);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is emptied before reuse.
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

}  // namespace tavrilen::library
