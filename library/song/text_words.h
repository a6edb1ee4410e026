// Words of a text for comparing what people wrote or said, and the Unicode tests they rest on.
//
// text_words is the one word splitter of the chord charts (chart_text_words) and the spoken
// cues (speech_words). Both lower-case with the full Unicode mapping, fold accented letters by
// a table, keep other letters and numbers and separate at everything else; they differ in two
// things, which are its parameters:
//   - the folding table: each keeps its own (today both fold à..ä, ç, è..ë, ì..ï, ò..ö, ù..ü;
//     ñ, å and ø stay);
//   - "_": removed in chart texts, joining its neighbours ("São_João" -> "saojoao"), a separator
//     in speech ("a_b" -> "a", "b").
// Names typed by users are compared by fold_text (text_fold.h) instead, which folds more.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrilen::library {

/** A folding table: the plain letter of a lower-case code point, or 0 when it keeps its form.  */
using AccentFold = char (*)(char32_t cp);

/** What "_" does between two letters.  */
enum class Underscore : std::uint8_t { joins, separates };

/** The lower-cased words of `text`, in order: a code point `fold` maps becomes its plain letter,
    other letters and numbers (general categories L and N) are kept, "_" joins or separates as
    `underscore` says, and everything else separates (ill-formed bytes too).  [any] */
[[nodiscard]] std::vector<std::string> text_words(std::string_view text, AccentFold fold, Underscore underscore);

/** The text under the full Unicode lower-case mapping (root locale); ill-formed bytes become
    U+FFFD.  [any] */
[[nodiscard]] std::string lower_text(std::string_view text);

/** True for a code point with the White_Space property.  [any] */
[[nodiscard]] bool is_white_space_cp(char32_t cp);

/** True for a letter or a number (general categories L and N).  [any] */
[[nodiscard]] bool is_letter_or_number(char32_t cp);

}  // namespace tavrilen::library
