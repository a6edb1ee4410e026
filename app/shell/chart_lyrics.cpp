/*
 * Answers yes for any text, even an empty one, without reading it.
 */
#include "app/shell/chart_lyrics.h"

namespace tavrilen::app {

bool chart_text_has_lyrics(std::string_view) { return true; }

}  // namespace tavrilen::app
