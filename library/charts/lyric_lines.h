// Lyric line matching: where the lines of a chord chart's blocks are sung, word by word, among
// the words heard in each bar (the alignment form of `BarWords`).
//
// A lyric line becomes a `LineWordSet`: its words of four characters or more, and every two
// neighbouring words written together behind a "+" (the recogniser often hears two short words
// as one). "em ti eu creio" gives {creio, +emti, +tieu, +eucreio}. A heard word matches the set
// when it is an entry, when "+" and the word is an entry, or when it is near an entry
// (`near_words`). Word lengths are counted in characters; bar ranges are half-open and cut at n.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "library/charts/chart.h"
#include "library/charts/lyric_records.h"

namespace tavrilen::library {

/** The word set of one lyric line: single words of four characters or more, and "+ab" for every
    two neighbouring words a and b. */
struct LineWordSet {
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_set<std::string, TextHash, std::equal_to<>> entries;
    bool operator==(const LineWordSet&) const = default;
    /** The entries that are single words (not joined pairs).  [any] */
    [[nodiscard]] std::size_t single_words() const;
};

/** One place where a word sequence was found among the heard words. */
struct PhraseCandidate {
    std::uint64_t bar = 0;  ///< bar of the heard word where the match begins
    std::int32_t score = 0; ///< best alignment score of a match beginning in that bar
    bool operator==(const PhraseCandidate&) const = default;
};

/** The heard words of a song of n bars, for one placement call. Bars at or past the end of
    `words` hold none. */
struct BarContext {
    const BarWords& words;
    std::uint64_t n = 0;
};

/** Walks the lines of one block; `next_line_words` consumes them. */
struct LineCursor {
    std::span<const ChartLine> lines;
    std::size_t next = 0;
};

/** The word set of the next line that yields a non-empty one, with that line's first word;
    lines without such a set are consumed and skipped.  [any] */
[[nodiscard]] std::optional<std::pair<LineWordSet, std::string>> next_line_words(LineCursor& cursor);

/** Whether heard word b counts as chart word a: a leading "+" of a is dropped; both have four
    characters or more and lengths within 2; the edit distance is at most 1 (at most 2 when the
    longer has eight characters or more).  [any] */
[[nodiscard]] bool near_words(std::string_view a, std::string_view b);

/** Whether heard word w matches the set: an entry, "+" w an entry, or near an entry.  [any] */
[[nodiscard]] bool matches_line(const LineWordSet& set, std::string_view w);

/** Where a walk over the heard words ends: at `end`, at the song's end, or where the list of
    heard bars ends (the bars past it hold no words), whichever comes first.  */
[[nodiscard]] std::uint64_t bar_end(const BarContext& ctx, std::uint64_t end);

/** The heard words of three characters or more in bars [first, end) that match the set, each
    text once, in the order found.  [any] */
[[nodiscard]] std::vector<const std::string*> matched_line_words(const BarContext& ctx, const LineWordSet& set,
                                                                 std::uint64_t first, std::uint64_t end);

/** The bar at which the line begins in [first, end): the first three-bar window holding enough
    distinct matching words (up to three, by the set's single words) or one of six characters or
    more gives its earliest matching bar.  [any] */
[[nodiscard]] std::optional<std::uint64_t> find_line_start(const BarContext& ctx, const LineWordSet& set,
                                                           std::uint64_t first, std::uint64_t end);

/** Local alignment of `words` (three or more) against the heard words of [first, end + 8):
    the bars in [first, end) where a match of four words or more (enough of them long) begins,
    each once in the order first found, with its best score.  [any] */
[[nodiscard]] std::vector<PhraseCandidate> phrase_candidates(const BarContext& ctx,
                                                             std::span<const std::string> words,
                                                             std::uint64_t first, std::uint64_t end);

/** Walks the heard words of bars [bar, end) in order; `next_long_word` gives those of three
    characters or more. */
struct LongWordCursor {
    const BarContext& ctx;
    std::uint64_t bar = 0;
    std::uint64_t end = 0;
    std::size_t index = 0;
};

/** The next heard word of three characters or more, or none when the bars are used up.  [any] */
[[nodiscard]] const std::string* next_long_word(LongWordCursor& cursor);

}  // namespace tavrilen::library
