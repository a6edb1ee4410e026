// The lyric lines of a parsed chart read as words: whether the chart carries sung text at all,
// how many heard words belong to it, and its lines as one recogniser prompt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "library/charts/chart.h"

namespace tavrilen::library {

/** True when some lyric line has at least two words.  [any] */
[[nodiscard]] bool chart_has_lyrics(const Chart& chart);

/** Every word of the chart's lyric lines, once.  [any] */
[[nodiscard]] std::unordered_set<std::string> chart_word_set(const Chart& chart);

/** The words of one heard text of at least three characters that are in `words`, each time
    they occur.  [any] */
[[nodiscard]] std::uint64_t count_words_in(const std::unordered_set<std::string>& words, std::string_view heard);

/** The heard words (of `.text` of each piece, in order) of three characters or more that the
    chart's lyrics hold, counting repeats.  [any] */
template <class Pieces>
[[nodiscard]] std::uint64_t count_chart_words(const Chart& chart, const Pieces& heard)
{
    const std::unordered_set<std::string> words = chart_word_set(chart);
    std::uint64_t count = 0;
    if (words.empty()) return 0;
    for (const auto& piece : heard) count += count_words_in(words, piece.text);
    return count;
}

/** The trimmed lyric lines, each distinct text once, joined by single spaces.  [any] */
[[nodiscard]] std::string chart_prompt(const Chart& chart);

}  // namespace tavrilen::library
