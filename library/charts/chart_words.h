// Words of chord charts: the one word splitter that chart texts, header names, heard speech and
// sung lyrics are compared by, and the section kind a header names.
//
//   chart_text_words("Pré-Refrão 2x:")   -> pre, refrao, 2x
//   chart_text_words("São_João da Cruz") -> saojoao, da, cruz     ("_" joins)
//   header_words("Verso2")               -> verso, 2
//   section_kind_from_header("Intro/Refrão") -> "Refrão"
//
// White space is the Unicode White_Space property; lower case is the full Unicode mapping.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/song/text_words.h"

namespace tavrilen::library {

/** The nine section kinds by display name, in their fixed order.  */
inline constexpr std::array<std::string_view, 9> kSectionKinds = {
    "Intro", "Verso", "Pré-refrão", "Refrão", "Ponte", "Instrumental", "Final", "Tag", "Ministração"};

/** The words a header written without brackets or colon may consist of (besides numbers).  */
inline constexpr std::array<std::string_view, 31> kHeaderVocabulary = {
    "intro",  "introducao", "verso",    "verse",   "refrao",      "refrain",    "coro",     "chorus",
    "pre",    "prerefrao",  "ponte",    "bridge",  "final",       "fim",        "outro",    "tag",
    "instrumental", "solo", "interludio", "parte", "primeira",   "segunda",    "terceira", "quarta",
    "estrofe", "ministracao", "espontaneo", "compasso", "compassos", "vezes", "x"};

/** Lower-cased words (text_words): à..ä, ç, è..ë, ì..ï, ò..ö, ù..ü lose their accents, "_" is
    removed (joining its neighbours), other letters and numbers are kept and everything else
    separates.  [any] */
[[nodiscard]] std::vector<std::string> chart_text_words(std::string_view text);

/** chart_text_words, with a word whose tail after its first character is all ASCII digits split
    in two ("verso2" -> "verso", "2"; "2verso" and "v2a" stay whole).  [any] */
[[nodiscard]] std::vector<std::string> header_words(std::string_view text);

/** The display name of the section kind a header names, or none.  [any] */
[[nodiscard]] std::optional<std::string_view> section_kind_from_header(std::string_view header);

/** section_kind_from_header for words already split by header_words.  [any] */
[[nodiscard]] std::optional<std::string_view> section_kind_from_words(const std::vector<std::string>& words);

// ---- Unicode helpers shared by the chart modules -------------------------------------------

// lower_text and is_white_space_cp come from text_words.h.

/** The pieces of `text` between runs of white space, empty pieces skipped.  [any] */
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

/** Levenshtein distance between two code point sequences (no allocation up to 63 code points
    in `b`).  [any] */
[[nodiscard]] std::size_t edit_distance(std::span<const char32_t> a, std::span<const char32_t> b);

/** The number of code points of a UTF-8 text (ill-formed subparts count one each).  [any] */
[[nodiscard]] std::size_t char_count(std::string_view text);

}  // namespace tavrilen::library
