#include "library/song/text_fold.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "platform/utf8.h"

namespace tavrilen::library {

namespace {

using platform::append_utf8;
using platform::next_code_point;

/** Up to three code points: the full lower-case mapping of one code point.  */
struct Lowered {
    char32_t cp[3];
    int count;
};

/** The full Unicode lower-case mapping of one code point on its own (no context, root
    locale): U+0130 -> "i" U+0307, U+212A (Kelvin) -> "k", U+1E9E -> "ß".  */
Lowered lower_unicode(char32_t cp)
{
    UChar src[2];
    int32_t src_len = 0;
    UBool err = false;
    U16_APPEND(src, src_len, 2, static_cast<UChar32>(cp), err);
    if (err) return {{cp}, 1};

    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
    if (U_FAILURE(status) || n <= 0 || n > 8) return {{cp}, 1};

    Lowered out{{}, 0};
    for (int32_t i = 0; i < n && out.count < 3;) {
        UChar32 c;
        U16_NEXT(dst, i, n, c);
        out.cp[out.count++] = static_cast<char32_t>(c);
    }
    return out;
}

Lowered lower(char32_t cp)
{
    if (cp >= U'A' && cp <= U'Z') return {{cp + 0x20}, 1};
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return {{cp + 0x20}, 1};
    if (cp < 0x100) return {{cp}, 1};
    return lower_unicode(cp);
}

/** à..å -> a, ç -> c, è..ë -> e, ì..ï -> i, ñ -> n, ò..ö -> o, ù..ü -> u; all else unchanged.  */
char32_t strip_accent(char32_t cp)
{
    if (cp >= 0xE0 && cp <= 0xE5) return U'a';
    if (cp == 0xE7) return U'c';
    if (cp >= 0xE8 && cp <= 0xEB) return U'e';
    if (cp >= 0xEC && cp <= 0xEF) return U'i';
    if (cp == 0xF1) return U'n';
    if (cp >= 0xF2 && cp <= 0xF6) return U'o';
    if (cp >= 0xF9 && cp <= 0xFC) return U'u';
    return cp;
}

bool is_separator(char32_t cp)
{
    switch (cp) {
    case U'(': case U')': case U'-': case U'.': case U'[': case U']': case U'_':
        return true;
    default:
        return u_isUWhiteSpace(static_cast<UChar32>(cp));
    }
}

/** What the folding makes of each ASCII character (a lower-case character, or a separator),
    worked out once by the rules above: names are mostly ASCII, and long lists of them are folded
    on the host thread.  */
struct AsciiFold {
    char folded[128];
    bool separator[128];
};

const AsciiFold& ascii_fold()
{
    static const AsciiFold table = [] {
        AsciiFold t{};
        for (char32_t cp = 0; cp < 128; ++cp) {
            const char32_t c = strip_accent(lower(cp).cp[0]);
            t.folded[cp] = static_cast<char>(c);
            t.separator[cp] = is_separator(c);
        }
        return t;
    }();
    return table;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t code_points(std::string_view s)
{
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

std::string fold_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const AsciiFold& ascii = ascii_fold();
    for (std::size_t pos = 0; pos < text.size();) {
        if (const auto byte = static_cast<unsigned char>(text[pos]); byte < 0x80) {
            ++pos;
            if (!ascii.separator[byte]) {
                out += ascii.folded[byte];
            } else if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
            continue;
        }
        const char32_t cp = next_code_point(text, pos);
        if (cp >= 0x300 && cp <= 0x36F) continue;  // only marks standing in the input
        const Lowered l = lower(cp);
        for (int i = 0; i < l.count; ++i) {
            const char32_t c = strip_accent(l.cp[i]);
            if (is_separator(c)) {
                if (!out.empty() && out.back() != ' ') out += ' ';
            } else {
                append_utf8(out, c);
            }
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::weak_ordering natural_compare(std::string_view a_text, std::string_view b_text)
{
    return natural_compare_folded(fold_text(a_text), fold_text(b_text));
}

std::weak_ordering natural_compare_folded(std::string_view a, std::string_view b)
{
    // Folded texts are valid UTF-8, whose byte order is code point order, and an ASCII digit
    // byte always starts a code point; so the walk can go byte by byte.
    std::size_t i = 0, j = 0;
    for (;;) {
        if (i == a.size() || j == b.size()) {
            if (i == a.size() && j == b.size()) return std::weak_ordering::equivalent;
            return i == a.size() ? std::weak_ordering::less : std::weak_ordering::greater;
        }
        if (is_digit(a[i]) && is_digit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && is_digit(a[ie])) ++ie;
            while (je < b.size() && is_digit(b[je])) ++je;
            while (i < ie && a[i] == '0') ++i;
            while (j < je && b[j] == '0') ++j;
            const std::string_view ra{a.data() + i, ie - i};
            const std::string_view rb{b.data() + j, je - j};
            if (ra.size() != rb.size()) {
                return ra.size() < rb.size() ? std::weak_ordering::less
                                             : std::weak_ordering::greater;
            }
            if (const int c = ra.compare(rb); c != 0) {
                return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
            }
            i = ie;
            j = je;
            continue;
        }
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? std::weak_ordering::less : std::weak_ordering::greater;
        ++i;
        ++j;
    }
}

std::optional<std::size_t> longest_keyword_match(std::string_view folded_name,
                                                 std::span<const std::string> words)
{
    std::optional<std::size_t> best;
    for (const std::string& word : words) {
        const std::string folded = fold_text(word);
        if (folded.empty() || folded_name.find(folded) == std::string_view::npos) continue;
        const std::size_t length = code_points(folded);
        if (!best || length > *best) best = length;
    }
    return best;
}

}  // namespace tavrilen::library
