// Trimming by the Unicode White_Space property (tab, line feed, space, U+00A0, U+2003, U+3000 ...).
#pragma once

#include <string_view>

namespace tavrilen::library {

/** `text` without White_Space code points at either end. Ill-formed UTF-8 is never trimmed
    away.  [any] */
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

/** True when `text` is empty or White_Space only.  [any] */
[[nodiscard]] inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace tavrilen::library
