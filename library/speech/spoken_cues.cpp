/*
 * Turns the transcript of a spoken guide into either a structured cue or a short display label.
 * Both paths cut the text into sentences and compare folded words with fixed tables, so the tables
 * hold lower-case spellings without accents. The cue path is strict: a single word it doesn't know
 * makes the whole transcript no cue. The label path keeps the speaker's own spelling and uses
 * folded words only to decide what to drop. Nothing is shared between calls except constant
 * tables.
 */
#include "library/speech/spoken_cues.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "library/song/text_words.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace {

using platform::next_code_point;

// Uses the root locale, so the result doesn't change with the system's language. The text can
// grow: "ß" becomes "SS".
std::string upper(std::string_view text)
{
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

/** The spoken words' folding table: accented Latin vowels and ç to their base letter; 0 for "not
    folded".  */
char fold(char32_t cp)
{
    // Only lower-case code points are listed. Letters between the ranges, such as ñ (0xF1), give 0
    // and keep their form.
    if (cp >= 0xE0 && cp <= 0xE4) return 'a';
    if (cp == 0xE7) return 'c';
    if (cp >= 0xE8 && cp <= 0xEB) return 'e';
    if (cp >= 0xEC && cp <= 0xEF) return 'i';
    if (cp >= 0xF2 && cp <= 0xF6) return 'o';
    if (cp >= 0xF9 && cp <= 0xFC) return 'u';
    return 0;
}

template <std::size_t N>
bool one_of(const std::string& w, const std::array<std::string_view, N>& set)
{
    return std::find(set.begin(), set.end(), w) != set.end();
}

constexpr std::array<std::string_view, 4> kRepeatWords = {"repete", "repita", "repetir", "repeat"};
constexpr std::array<std::string_view, 5> kFillerWords = {"a", "e", "o", "the", "and"};

// Words are in folded spelling; unused slots stay empty views.
struct SectionWords {
    std::string_view kind;
    std::array<std::string_view, 6> words;
};
constexpr SectionWords kSectionWords[] = {
    {"Intro", {"intro", "introducao", "introduction"}},
    {"Verso", {"verso", "versos", "verse", "estrofe"}},
    {"Pré-refrão", {"prerefrao", "prechorus"}},
    {"Refrão", {"refrao", "coro", "chorus", "refrain"}},
    {"Ponte", {"ponte", "bridge"}},
    {"Instrumental", {"instrumental", "solo", "virada", "interludio", "interlude", "turnaround"}},
    {"Final", {"final", "fim", "outro", "coda", "ending"}},
    {"Tag", {"tag"}},
    {"Ministração", {"ministracao", "espontaneo", "spontaneous"}},
};

// The result points into the constant table, so it stays valid. Empty slots are passed over, or an
// empty word would match the first padded row.
std::optional<std::string_view> section_of(const std::string& w)
{
    for (const SectionWords& s : kSectionWords) {
        for (std::string_view x : s.words) {
            if (!x.empty() && x == w) return s.kind;
        }
    }
    return std::nullopt;
}

/** The pieces of a text between ".", "!" and "?".  */
std::vector<std::string_view> sentences(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Runs one step past the last character to push the final piece. Pieces may be empty: "..."
    // gives four, and callers skip those without words.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.' || text[i] == '!' || text[i] == '?') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// True for an empty list, so callers rule that out first where it matters.
bool all_count_words(const std::vector<std::string>& words)
{
    return std::all_of(words.begin(), words.end(), [](const std::string& w) { return count_word_value(w).has_value(); });
}

}  // namespace

std::vector<std::string> speech_words(std::string_view text)
{
    return text_words(text, fold, Underscore::separates);
}

std::optional<std::uint32_t> count_word_value(std::string_view w)
{
    // The row index plus one is the value. Words must already be folded: "três" matches nothing.
    static constexpr std::array<std::array<std::string_view, 4>, 6> kCounts = {{
        {"1", "um", "uma", "one"}, {"2", "dois", "duas", "two"}, {"3", "tres", "three", ""},
        {"4", "quatro", "four", ""}, {"5", "cinco", "five", ""}, {"6", "seis", "six", ""},
    }};
    // Short rows are padded with "", so without this test an empty word would count as 3.
    if (w.empty()) return std::nullopt;
    for (std::size_t v = 0; v < kCounts.size(); ++v) {
        if (std::find(kCounts[v].begin(), kCounts[v].end(), w) != kCounts[v].end()) {
            return static_cast<std::uint32_t>(v + 1);
        }
    }
    return std::nullopt;
}

// Order and position don't matter: "Verso um dois três quatro" has four count words and passes.
bool is_counting_phrase(std::string_view text)
{
    const std::vector<std::string> words = speech_words(text);
    return std::count_if(words.begin(), words.end(), [](const std::string& w) { return count_word_value(w).has_value(); }) >= 3;
}

std::optional<SpokenCue> parse_spoken_cue(std::string_view transcript)
{
    std::vector<std::vector<std::string>> spoken;
    for (std::string_view s : sentences(transcript)) {
        std::vector<std::string> words = speech_words(s);
        if (!words.empty()) spoken.push_back(std::move(words));
    }
    std::vector<std::string> read;
    // A count spoken as separate sentences after the cue is dropped: "Verso. Um, dois, três,
    // quatro." is read as "verso". Otherwise the sentences are read as one, so "Refrão. Refrão."
    // names two sections and fails below.
    if (spoken.size() >= 2 && std::all_of(spoken.begin() + 1, spoken.end(), all_count_words)) {
        read = spoken.front();
    } else {
        read = speech_words(transcript);
    }
    // The all_of tests below hold for an empty list, so silence would otherwise become a CountCue.
    if (read.empty()) return std::nullopt;

    std::vector<std::string> words;
    for (std::size_t i = 0; i < read.size(); ++i) {
        // Splitting turns "Pré-refrão" into "pre" and "refrao"; joining them gives the table's
        // "prerefrao". A final "pre" stays alone and matches no section.
        if (read[i] == "pre" && i + 1 < read.size()) {
            words.push_back("pre" + read[i + 1]);
            ++i;
        } else {
            words.push_back(read[i]);
        }
    }
    if (std::all_of(words.begin(), words.end(), [](const std::string& w) { return one_of(w, kRepeatWords); })) {
        return CountCue{};
    }
    if (all_count_words(words)) return CountCue{};

    std::optional<std::string_view> kind;
    std::vector<std::uint32_t> numbers;
    for (const std::string& w : words) {
        if (one_of(w, kFillerWords)) continue;
        if (const auto k = section_of(w)) {
            // The section must come first and only once; numbers may only follow it.
            if (kind || !numbers.empty()) return std::nullopt;
            kind = k;
            continue;
        }
        const auto value = count_word_value(w);
        if (!value || !kind) return std::nullopt;
        numbers.push_back(*value);
    }
    if (!kind) return std::nullopt;
    SectionCue cue{std::string(*kind), std::nullopt};
    // One number belongs to the section. Two are ambiguous and give no cue. Three or more must
    // count 1, 2, 3 and so on, and leave the section without a number: 1, 3, 2 fails at its second
    // entry.
    if (numbers.size() == 1) {
        cue.number = numbers.front();
    } else if (numbers.size() == 2) {
        return std::nullopt;
    } else if (numbers.size() >= 3) {
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            if (numbers[i] != i + 1) return std::nullopt;
        }
    }
    return cue;
}

// Leaves `pos` at the separator that ended the piece. For "(Verso), 2:" the calls leave it at 7,
// 10 and 11, returning "Verso", "2" and none.
std::optional<std::string> next_word(std::string_view text, std::size_t& pos)
{
    while (pos < text.size()) {
        // One piece: up to white space or ",;:".
        std::size_t end = pos;
        std::size_t start = pos;
        bool started = false;
        while (end < text.size()) {
            std::size_t next = end;
            const char32_t cp = next_code_point(text, next);
            const bool cut = cp == U',' || cp == U';' || cp == U':' || (cp != platform::kReplacementChar && is_white_space_cp(cp));
            if (cut) {
                if (started) break;
                // Separators before the piece only move its start.
                start = next;
            } else {
                started = true;
            }
            end = next;
        }
        std::string_view piece = text.substr(start, end - start);
        // Set before stripping, so a piece that strips to nothing, such as a lone dash, leads on
        // to the next one.
        pos = end;
        // Strip non-alphanumeric code points at both ends.
        while (!piece.empty()) {
            std::size_t p = 0;
            if (is_letter_or_number(next_code_point(piece, p))) break;
            piece.remove_prefix(p);
        }
        while (!piece.empty()) {
            // Steps back over UTF-8 continuation bytes to the start of the last code point, which
            // must end exactly where the piece ends to be kept.
            std::size_t s = piece.size() - 1;
            while (s > 0 && (static_cast<unsigned char>(piece[s]) & 0xC0) == 0x80) --s;
            std::size_t p = s;
            if (is_letter_or_number(next_code_point(piece, p)) && p == piece.size()) break;
            piece = piece.substr(0, s);
        }
        if (!piece.empty()) return std::string(piece);
    }
    return std::nullopt;
}

std::optional<std::string> cue_label_from_speech(std::string_view transcript)
{
    std::string_view first;
    for (std::string_view s : sentences(transcript)) {
        if (!speech_words(s).empty()) {
            first = s;
            break;
        }
    }
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (auto w = next_word(first, pos)) words.push_back(std::move(*w));
    // Drops count words from the end only; "pré-refrão 2" loses its "2", while a count word
    // further in stays.
    while (!words.empty()) {
        const std::vector<std::string> parts = speech_words(words.back());
        if (!parts.empty() && !all_count_words(parts)) break;
        words.pop_back();
    }
    if (words.empty()) return std::nullopt;
    // A number above six isn't a count word and survives the loop above, so "7" alone is turned
    // away here. std::isalpha gets ASCII only, since larger values are outside its domain.
    const bool letter = std::any_of(words.begin(), words.end(), [](const std::string& w) {
        std::size_t p = 0;
        while (p < w.size()) {
            const char32_t cp = next_code_point(w, p);
            if ((cp < 0x80 && std::isalpha(static_cast<int>(cp)) != 0) ||
                (cp >= 0xAA && (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_L_MASK) != 0)) {
                return true;
            }
        }
        return false;
    });
    if (!letter) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < words.size() && i < 4; ++i) {
        if (i > 0) joined += ' ';
        joined += words[i];
    }
    const std::string lowered = lower_text(joined);
    std::size_t p = 0;
    (void)next_code_point(lowered, p);
    // Only the first code point is raised, and the length is measured afterwards because raising
    // can lengthen the label.
    std::string label = upper(std::string_view(lowered).substr(0, p)) + lowered.substr(p);
    // At most 24 characters.
    std::size_t chars = 0;
    std::size_t cut = 0;
    for (std::size_t q = 0; q < label.size(); ++chars) {
        (void)next_code_point(label, q);
        // Remembers the byte offset after the 23rd code point, so a cut never splits a character.
        // A label of exactly 24 stays whole; a longer one becomes 23 plus the ellipsis.
        if (chars + 1 == 23) cut = q;
    }
    if (chars > 24) label = label.substr(0, cut) + "\u2026";
    return label;
}

}  // namespace tavrilen::library
