// Chart word tables, heard words and word likeness: the two word streams the chart alignment
// compares. Chart side: one `BlockWords` table per chart block that has lyric words, in chart
// order (a block without lyric words gets none, so a table index and its block index differ once
// such a block has been passed). Heard side: the `HeardWord` list, in bar order. All words are
// already folded by `chart_text_words`, so comparisons are plain text comparisons.
//
// Tables own copies of the chart words; heard words refer to the texts in the caller's
// `BarWords`, which must outlive them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/charts/chart_align_deps.h"
#include "library/charts/lyric_records.h"

namespace tavrilen::library {

/** A place where the lyric path may enter a block: word index and entry penalty. */
struct TableStart {
    std::uint64_t word = 0;
    float penalty = 0;
};

/** The word table of one chart block that has lyric words. */
struct BlockWords {
    bool repeats = false;           ///< lines k and k+1 repeat lines 0 and 1 word for word
    std::uint64_t repeat_line = 0;  ///< that k; max(2, lines - 1) when repeats is false
    std::vector<std::string> words; ///< all lyric words, line after line
    std::vector<TableStart> starts; ///< (0, -0.0), (1, -0.5), (2, -1.0), then (s, -0.8 j) per line j
    std::vector<std::uint64_t> word_line;  ///< line of every word, counting lines with words
    std::vector<float> word_place;         ///< line + i / (words in the line)
    std::string kind;               ///< the block's section display name
    std::uint64_t block = 0;        ///< index of the chart block
    std::uint64_t lines = 0;        ///< lines of the block that have words
};

/** One heard word: its bar and the text held in `BarWords`. */
struct HeardWord {
    std::uint64_t bar = 0;
    std::string_view word;
};

/** Walks a chart's blocks; `next` is the chart index of the next block to look at. */
struct BlockWordsCursor {
    const Chart* chart = nullptr;
    std::size_t next = 0;
};

/** The table of the next block from the cursor that has lyric words; none when the blocks are
    exhausted.  [any] */
[[nodiscard]] std::optional<BlockWords> next_block_words(BlockWordsCursor& cursor);

/** Every table of the chart, in chart order.  [any] */
[[nodiscard]] std::vector<BlockWords> chart_word_tables(const Chart& chart);

/** Walks `BarWords` from bar 0 to min(list length, n), word by word. */
struct HeardWordCursor {
    const BarWords* bar_words = nullptr;
    std::uint64_t n = 0;
    std::uint64_t bar = 0;
    std::size_t word = 0;
};

/** The next heard word holding at least one alphabetic character, with its bar; words of digits
    or signs only are passed over.  [any] */
[[nodiscard]] std::optional<HeardWord> next_heard_word(HeardWordCursor& cursor);

/** Every heard word of bars below min(n, bar_words.size()), in order.  [any] */
[[nodiscard]] std::vector<HeardWord> collect_heard_words(const BarWords& bar_words, std::uint64_t n);

/** The code points of a text, in order (ill-formed UTF-8 gives U+FFFD).  [any] */
[[nodiscard]] std::vector<char32_t> collect_chars(std::string_view text);

/** Whether the heard word b is the chart word a: equal; or one is the other with a prefix of at
    least three characters (the shorter having at least five); or both have at least four
    characters, lengths within 2, and an edit distance of at most 1 (at most 2 when the longer
    word has more than seven characters).  [any] */
[[nodiscard]] bool words_alike(std::string_view a, std::string_view b);

/** words_alike on the code points of both words (see `collect_chars`); allocates nothing
    for words under 64 characters.  [any] */
[[nodiscard]] bool chars_alike(std::span<const char32_t> a, std::span<const char32_t> b);

/** Whether the word holds an alphabetic character (ASCII or any Unicode letter).  [any] */
[[nodiscard]] bool word_has_letter(std::string_view word);

/** Whether the chart block has a line with lyric words.  [any] */
[[nodiscard]] bool block_has_lyric_words(const ChartBlock& block);

}  // namespace tavrilen::library
