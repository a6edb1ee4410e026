// Word votes for lyric groups: which lyric group of the chart is sung in each bar, from the
// words heard around it, for charts that do not name their sections.
//
// Each voiced bar looks at the words of bars b - 1, b and b + 1 (weights 0.5, 1, 0.5). A word
// weighs ln(G / d + 1) when d of the G groups hold it (rare words weigh more) and 0.35 when no
// group does; it scores its full weight for every group holding it and 0.7 of it for a group
// holding a word with the same first four characters (both words five characters or more). A bar
// takes the best group when the weights add up to 0.8 or more and the best group has at least a
// quarter of them. The guesses are then cleaned (short gaps filled, lonely guesses dropped) and
// cut into runs of bars.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/charts/lyric_records.h"
#include "library/charts/word_prefix.h"

namespace tavrilen::library {

/** The words of more than two characters of each lyric group, by key (ascending). */
using GroupWordSets = std::map<BlockKey, PrefixWordSet>;

/** For every word, the number of groups whose set holds it. */
using WordSpread = std::unordered_map<std::string, std::uint64_t>;

/** The spread of the words of `sets`.  [any] */
[[nodiscard]] WordSpread word_spread(const GroupWordSets& sets);

/** One guess per bar of `vote_words` (n = its size); `keys` are the keys of `sets` in ascending
    order.  [any] */
[[nodiscard]] BarGuesses vote_bar_groups(const BarWords& vote_words, const VoicedBars& voiced,
                                         const GroupWordSets& sets, const std::vector<BlockKey>& keys,
                                         const WordSpread& spread);

/** Gives a run of one or two unguessed bars the group of its two neighbours when they agree.  [any] */
void fill_guess_gaps(BarGuesses& guesses);

/** Gap fill, removal of guesses that agree with neither neighbour, gap fill again.  [any] */
void clean_guesses(BarGuesses& guesses);

/** Runs of equal guesses in bar order; a run without group of fewer than 3 bars joins the span
    before it.  [any] */
[[nodiscard]] std::vector<KeyedSpan> spans_from_guesses(const BarGuesses& guesses);

}  // namespace tavrilen::library
