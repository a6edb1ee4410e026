/*
 * Decides whether a piece of text is a chord symbol, works out the pitch classes of one, and tells
 * chord lines from lyric lines. Symbol spellings are first mapped to a common form, then a root
 * note is read and the rest is checked as a quality with an optional bass note after a slash.
 * chord_pitch_classes calls is_chord_token first, so its own parsing can search for known marks
 * without checking the grammar again. is_chord_line applies the token test word by word and lets
 * neutral signs pass.
 */
#include "library/charts/chords.h"

#include <algorithm>
#include <string>

#include <unicode/uchar.h>

#include "library/charts/chart_words.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace {

/** The token with the symbol spellings mapped: º ˚ -> °, Δ ∆ -> M, – — − -> -, ♭ -> b, ♯ -> #.  */
std::string map_symbols(std::string_view token)
{
    std::string out;
    // A replacement is no longer than the spelling it replaces, so the input size is enough.
    out.reserve(token.size());
    std::size_t pos = 0;
    while (pos < token.size()) {
        const std::size_t at = pos;
        const char32_t cp = platform::next_code_point(token, pos);
        switch (cp) {
        case 0x00BA: case 0x02DA: out += "\u00B0"; break;
        case 0x0394: case 0x2206: out += 'M'; break;
        case 0x2013: case 0x2014: case 0x2212: out += '-'; break;
        case 0x266D: out += 'b'; break;
        case 0x266F: out += '#'; break;
        // Copies the original bytes rather than encoding `cp` again, so other text passes
        // unchanged.
        default: out.append(token, at, pos - at);
        }
    }
    return out;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

/** True when `text` is one note name and nothing else.  */
bool is_single_note(std::string_view text)
{
    const auto note = note_pitch_class(text);
    // The note must use up the whole text: "F#" does, but "Gm" leaves a letter over and fails.
    return note && note->second == text.size();
}

/** The quality scan: known letters, words and parentheses only, balanced.  */
bool is_quality(std::string_view rest)
{
    int level = 0;
    std::size_t i = 0;
    while (i < rest.size()) {
        const std::string_view tail = rest.substr(i);
        // Whole words are tried before single characters, because letters such as "s" or "d" are
        // refused on their own. This is what rejects "Amor": after the root A and the "m", the "o"
        // fits nothing.
        if (tail.size() >= 3) {
            const std::string_view three = tail.substr(0, 3);
            if (three == "maj" || three == "min" || three == "dim" || three == "aug" || three == "sus" ||
                three == "add" || three == "alt") {
                i += 3;
                continue;
            }
        }
        // The word counts only with a digit behind it. The digit is not skipped here, and the next
        // round accepts it.
        if (tail.size() >= 5 && tail.starts_with("omit") && is_ascii_digit(tail[4])) {
            i += 4;
            continue;
        }
        if (tail.size() >= 3 && tail.starts_with("no") && is_ascii_digit(tail[2])) {
            i += 2;
            continue;
        }
        std::size_t next = i;
        const char32_t cp = platform::next_code_point(rest, next);
        if (cp == U'(') {
            ++level;
        } else if (cp == U')') {
            // Stops at a closing parenthesis that has no opening one, so ")(" fails although its
            // counts are equal.
            if (--level < 0) return false;
        } else if (!((cp >= U'0' && cp <= U'9') || cp == U'#' || cp == U'+' || cp == U',' || cp == U'-' ||
                     cp == U'.' || cp == U'/' || cp == U'M' || cp == U'b' || cp == U'm' || cp == 0x00B0 ||
                     cp == 0x00F8)) {
            return false;
        }
        i = next;
    }
    return level == 0;
}

bool is_neutral_word(std::string_view w)
{
    if (w.size() == 1 && std::string_view("%()-/|").find(w[0]) != std::string_view::npos) return true;
    static constexpr std::string_view kMarks[] = {"||", "|:", ":|", "NC", "...", "N.C", "N.C.", "\u2013"};
    if (std::find(std::begin(kMarks), std::end(kMarks), w) != std::end(kMarks)) return true;
    // The empty check matters because all_of is true for an empty range.
    if (!w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
            return c == '-' || c == '.' || c == '/' || c == ':' || c == '|';
        })) {
        return true;
    }
    // `s` below is a view into this string, which must therefore stay alive until the end.
    std::string lowered = lower_text(w);
    std::string_view s = lowered;
    auto bracket = [](char c) { return c == '(' || c == ')' || c == '[' || c == ']'; };
    while (!s.empty() && bracket(s.front())) s.remove_prefix(1);
    while (!s.empty() && bracket(s.back())) s.remove_suffix(1);
    if (s.empty()) return false;
    // "(2x)" is reduced to "2x" and passes as a repeat mark. A bare "x" passes too, since no
    // characters are left to fail the digit test.
    if (s.back() == 'x' && std::all_of(s.begin(), s.end() - 1, is_ascii_digit)) return true;
    if (s.front() == 'x' && std::all_of(s.begin() + 1, s.end(), is_ascii_digit)) return true;
    return false;
}

bool keeps_at_ends(char32_t cp)
{
    // Letters and numbers of any script are kept. The extra signs carry meaning at the end of a
    // chord, as in "C+" or "C5-".
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
    return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0 || cp == U'#' || cp == U'+' || cp == U'-' || cp == 0x00B0;
}

}  // namespace

// The second value is the number of bytes read, 1 or 2, so callers know where the quality starts.
// Lower-case letters are refused.
std::optional<std::pair<std::uint8_t, std::size_t>> note_pitch_class(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    static constexpr std::uint8_t kNatural[] = {9, 11, 0, 2, 4, 5, 7};  // A..G
    const char letter = text[0];
    if (letter < 'A' || letter > 'G') return std::nullopt;
    const int pc = kNatural[letter - 'A'];
    // Adding 11 goes down a semitone without a negative remainder: Cb is (0 + 11) % 12 = 11. In
    // the same way B# wraps from 12 to 0.
    if (text.size() >= 2 && text[1] == 'b') return std::pair{static_cast<std::uint8_t>((pc + 11) % 12), std::size_t{2}};
    if (text.size() >= 2 && text[1] == '#') return std::pair{static_cast<std::uint8_t>((pc + 1) % 12), std::size_t{2}};
    return std::pair{static_cast<std::uint8_t>(pc), std::size_t{1}};
}

bool is_chord_token(std::string_view token)
{
    const std::string mapped = map_symbols(token);
    std::string_view t = mapped;
    auto edge = [](char c) { return c == '*' || c == ',' || c == ':' || c == ';' || c == '[' || c == ']' || c == '|'; };
    while (!t.empty() && edge(t.front())) t.remove_prefix(1);
    while (!t.empty() && edge(t.back())) t.remove_suffix(1);
    if (t.empty()) return false;
    // Removes parentheses around the whole token, as in "(G)". The count keeps "(G)(C)" from
    // losing its two outer signs.
    if (t.front() == '(' && t.back() == ')' && std::count(t.begin(), t.end(), '(') == 1) {
        t = t.size() >= 2 ? t.substr(1, t.size() - 2) : std::string_view{};
        if (t.empty()) return false;
    }
    // A group such as "(G D)" is split at white space into "(G" and "D)", so a lone parenthesis at
    // either end is dropped.
    if (!t.empty() && t.front() == '(' && t.find(')') == std::string_view::npos) t.remove_prefix(1);
    if (!t.empty() && t.back() == ')' && t.find('(') == std::string_view::npos) t.remove_suffix(1);
    if (t.empty()) return false;

    const auto root = note_pitch_class(t);
    if (!root) return false;
    std::string_view rest = t.substr(root->second);
    if (rest.empty()) return true;

    int level = 0;
    std::size_t slash = std::string_view::npos;
    // Finds the last slash outside parentheses, so the one in "Em7(9/11)" is not taken for a bass
    // mark.
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '(') ++level;
        else if (rest[i] == ')') --level;
        else if (rest[i] == '/' && level == 0) slash = i;
    }
    // In "G6/9" no note follows the slash, so the text stays whole and the quality scan accepts
    // it. In "D/F#" nothing is left once the bass is cut, and the chord is plain.
    if (slash != std::string_view::npos && is_single_note(rest.substr(slash + 1))) {
        rest = rest.substr(0, slash);
        if (rest.empty()) return true;
    }
    return is_quality(rest);
}

std::optional<std::vector<std::uint8_t>> chord_pitch_classes(std::string_view token)
{
    if (!is_chord_token(token)) return std::nullopt;
    const std::string mapped = map_symbols(token);
    std::string_view t = mapped;
    // Trim whole code points from both ends.
    while (!t.empty()) {
        std::size_t pos = 0;
        if (keeps_at_ends(platform::next_code_point(t, pos))) break;
        t.remove_prefix(pos);
    }
    while (!t.empty()) {
        // Steps back over UTF-8 continuation bytes, so that a character of several bytes is tested
        // and removed as one.
        std::size_t start = t.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
        std::size_t pos = start;
        if (keeps_at_ends(platform::next_code_point(t, pos))) break;
        t = t.substr(0, start);
    }
    const auto root = note_pitch_class(t);
    if (!root) return std::nullopt;
    std::string_view quality = t.substr(root->second);
    std::optional<std::uint8_t> bass;
    if (const std::size_t slash = quality.rfind('/'); slash != std::string_view::npos) {
        const std::string_view after = quality.substr(slash + 1);
        if (is_single_note(after)) {
            bass = note_pitch_class(after)->first;
            quality = quality.substr(0, slash);
        }
    }
    auto has = [&](std::string_view s) { return quality.find(s) != std::string_view::npos; };
    const bool minor = quality.starts_with("m") && !quality.starts_with("maj");
    const bool diminished = has("\u00B0") || has("dim") || has("\u00F8");
    // A suspended chord takes the fourth, 5 semitones up, in place of the third, and this is
    // tested before minor or diminished.
    const int third = (has("sus") || quality.starts_with("4")) ? 5 : (minor || diminished) ? 3 : 4;
    const int fifth = (diminished || has("5-") || has("b5")) ? 6 : (has("aug") || quality == "+") ? 8 : 7;
    std::optional<int> seventh;
    // The major spellings must be tested first, since "7M" and "maj7" also contain the "7" of the
    // next branch.
    if (has("7M") || has("maj7") || has("M7")) {
        seventh = 11;
    } else if (has("7")) {
        // A fully diminished chord has its seventh at 9 semitones, while ø keeps 10. For "B°7" the
        // result is 11, 2, 5 and 8.
        seventh = diminished && !has("\u00F8") ? 9 : 10;
    }
    const int r = root->first;
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>((r + third) % 12),
                                  static_cast<std::uint8_t>((r + fifth) % 12)};
    if (seventh) out.push_back(static_cast<std::uint8_t>((r + *seventh) % 12));
    // The bass is added even if the chord already has it: "D/F#" gives 2, 6, 9 and 6, and
    // chord_template then counts the 6 twice.
    if (bass) out.push_back(*bass);
    return out;
}

// One word that is neither chord nor neutral makes the line a lyric line. "| % |" has only neutral
// signs and an empty line has no words, so both give false.
bool is_chord_line(std::string_view line)
{
    bool chord = false;
    for (std::string_view word : split_white_space(line)) {
        if (is_chord_token(word)) {
            chord = true;
        } else if (!is_neutral_word(word)) {
            return false;
        }
    }
    return chord;
}

}  // namespace tavrilen::library
