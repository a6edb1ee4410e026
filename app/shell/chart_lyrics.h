// Whether a handed-back chart text carries lyric lines. Until the chart parser lands in
// library/charts this is the one stand-in: every text counts as having lyrics.  [any]
#pragma once

#include <string_view>

namespace tavrilen::app {

/** parse_chart, then chart_has_lyrics; the parsed chart is dropped.  [any] */
[[nodiscard]] bool chart_text_has_lyrics(std::string_view chart_text);

}  // namespace tavrilen::app
