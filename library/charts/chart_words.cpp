/*
 * Splits chart text into folded words and maps the words of a header to one of the fixed section
 * kinds. A header passes through chart_text_words, then header_words, then
 * section_kind_from_words, where the first matching rule decides. The white-space splitter, the
 * character count and the edit distance are independent helpers. Nothing here keeps state between
 * calls.
 */
#include "library/charts/chart_words.h"

#include <algorithm>
#include <array>

#include "platform/utf8.h"

namespace tavrilen::library {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

/** The chart words' folding table: accented Latin vowels and ç to their base letter; 0 for "not
    folded".  */
char fold_accent(char32_t cp)
{
    // Only lower-case code points are listed, so capitals must be lowered before folding. The
    // range stops before å (0xE5), which keeps its ring, and ñ (0xF1) falls between ranges and
    // stays too.
    if (cp >= 0xE0 && cp <= 0xE4) return 'a';
    if (cp == 0xE7) return 'c';
    if (cp >= 0xE8 && cp <= 0xEB) return 'e';
    if (cp >= 0xEC && cp <= 0xEF) return 'i';
    if (cp >= 0xF2 && cp <= 0xF6) return 'o';
    if (cp >= 0xF9 && cp <= 0xFC) return 'u';
    return 0;
}

}  // namespace

// The pieces are views into `text`, so the caller's buffer must outlive them.
std::vector<std::string_view> split_white_space(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t cp = platform::next_code_point(text, pos);
        const bool white = cp != platform::kReplacementChar && is_white_space_cp(cp);
        if (white) {
            // A second white space in a row finds `start` unset and adds no empty piece.
            if (start != std::string_view::npos) pieces.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) pieces.push_back(text.substr(start));
    return pieces;
}

std::size_t char_count(std::string_view text)
{
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) (void)platform::next_code_point(text, pos);
    return n;
}

std::vector<std::string> chart_text_words(std::string_view text)
{
    return text_words(text, fold_accent, Underscore::joins);
}

std::vector<std::string> header_words(std::string_view text)
{
    std::vector<std::string> out;
    for (std::string& w : chart_text_words(text)) {
        const auto digit = std::find_if(w.begin(), w.end(), is_ascii_digit);
        // A digit at the front leaves "2x" whole, and a letter after the digits leaves "v2a"
        // whole. For "verso2" the cut is at 5, giving "verso" and "2".
        if (digit != w.end() && digit != w.begin() && std::all_of(digit, w.end(), is_ascii_digit)) {
            const auto cut = static_cast<std::size_t>(digit - w.begin());
            out.push_back(w.substr(0, cut));
            out.push_back(w.substr(cut));
        } else {
            out.push_back(std::move(w));
        }
    }
    return out;
}

std::optional<std::string_view> section_kind_from_header(std::string_view header)
{
    return section_kind_from_words(header_words(header));
}

std::optional<std::string_view> section_kind_from_words(const std::vector<std::string>& w)
{
    auto any = [&](auto pred) { return std::any_of(w.begin(), w.end(), pred); };
    auto is = [&](std::initializer_list<std::string_view> set) {
        return any([&](const std::string& x) { return std::find(set.begin(), set.end(), x) != set.end(); });
    };
    // The order of the rules decides mixed headers: "Solo final" stops here as Instrumental, and
    // "Parte final" becomes Final because that rule comes before Verso.
    if (is({"tab", "solo", "instrumental", "interludio", "riff", "passagem", "virada"})) return kSectionKinds[5];
    const bool chorus_word =
        any([](const std::string& x) { return x.starts_with("refr") || x.starts_with("coro") || x == "chorus"; });
    // Must come before the chorus rule, which would also accept "pre refrao". The chorus test is
    // looser here, so "Pre coros" matches while "Coros" alone names no kind.
    if (is({"pre"}) && chorus_word) return kSectionKinds[2];
    if (is({"prerefrao"})) return kSectionKinds[2];
    if (any([](const std::string& x) { return x.starts_with("refr"); }) || is({"chorus", "coro"})) {
        return kSectionKinds[3];
    }
    // The prefix counts for the first word only, so "O introito" is no intro. The empty check
    // guards front().
    if ((!w.empty() && w.front().starts_with("intro")) || is({"introducao"})) return kSectionKinds[0];
    if (is({"ponte", "bridge"})) return kSectionKinds[4];
    if (is({"final", "outro", "fim", "encerramento"})) return kSectionKinds[6];
    if (is({"tag"})) return kSectionKinds[7];
    if (is({"ministracao", "espontaneo"})) return kSectionKinds[8];
    if (is({"verso", "verse", "parte", "estrofe"})) return kSectionKinds[1];
    return std::nullopt;
}

std::size_t edit_distance(std::span<const char32_t> a, std::span<const char32_t> b)
{
    // One row of the table, starting as 0, 1, ..., |b|.
    std::array<std::size_t, 64> small{};
    std::vector<std::size_t> large;
    std::size_t* row = small.data();
    // The row needs one entry more than `b` has code points, so 63 is the longest `b` that fits
    // the fixed array.
    if (b.size() + 1 > small.size()) {
        large.resize(b.size() + 1);
        row = large.data();
    }
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old value is saved before it is overwritten, because the next column needs it as
            // its diagonal. For "sol" and "sal" the row goes 0 1 2 3, then 1 0 1 2, then 2 1 1 2,
            // then 3 2 2 1, and the last entry is the distance 1.
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0U : 1U)});
            diag = up;
        }
    }
    return row[b.size()];
}

}  // namespace tavrilen::library
