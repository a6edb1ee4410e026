// Lyric path search and lyric runs: which chart word, if any, each heard word is.
//
// A best-path search over a state machine that walks the chart text forward: one state per
// chart word (word i of table b is state base_b + i), one off-text state per table (W + b) and
// one start state (W + B), with W chart words over B tables. Every step keeps one f32 score and
// one back pointer per state; a candidate move replaces a target's score only when strictly
// greater, so the first candidate offered (lowest source state) keeps a tie. The chosen path is
// cut into runs of heard words that follow one table forward; runs with more than two matched
// words are kept and merged where a block simply continues.
//
// Two forms of the search give the same path: `every_candidate` offers every move of every
// state, as the rules read (its cost grows with heard words x chart words x table starts);
// `best_source` finds, for each target state, the best source with the same tie-break, which
// makes long pasted charts affordable. The alignment uses `best_source`.
#pragma once

#include <cstdint>
#include <vector>

#include "library/charts/chart_align_deps.h"
#include "library/charts/chart_word_tables.h"

namespace tavrilen::library {

/** A stretch of heard words following one table's text forward (indices are heard-word and
    table-word indices). */
struct LyricRun {
    std::uint64_t block = 0;         ///< table index where the run starts
    std::uint64_t first_word = 0;    ///< heard-word index of its first word
    std::uint64_t last_word = 0;     ///< heard-word index of its last word
    std::uint64_t first_pos = 0;     ///< word index in table `block` of its first word
    std::uint64_t last_pos = 0;      ///< word index in table `last_block` of its last word
    std::uint64_t matched = 0;       ///< words for which `words_alike` holds
    std::uint64_t merged = 0;        ///< later runs merged into it
    std::uint64_t last_matched = 0;  ///< heard-word index of its last matched word
    std::uint64_t last_block = 0;    ///< table index where the run ends
    bool operator==(const LyricRun&) const = default;
};

enum class PathSearch { every_candidate, best_source };

inline constexpr std::uint32_t kNoState = 0xFFFFFFFFU;

/** The chosen state of every heard word (empty when there are no heard words or no tables).
    `back_pointer_bytes`, when given, receives the bytes the back pointers took.  [any] */
[[nodiscard]] std::vector<std::uint32_t> lyric_path(const std::vector<BlockWords>& tables,
                                                    const std::vector<HeardWord>& heard,
                                                    PathSearch form = PathSearch::best_source,
                                                    std::uint64_t* back_pointer_bytes = nullptr);

/** Runs cut from a path, before any is dropped, and the count M of heard words that matched the
    chart word of their state. */
struct PathRuns {
    std::vector<LyricRun> runs;
    std::uint64_t matched = 0;
};

/** Cuts a path into runs.  [any] */
[[nodiscard]] PathRuns cut_lyric_runs(const std::vector<BlockWords>& tables,
                                      const std::vector<HeardWord>& heard,
                                      const std::vector<std::uint32_t>& path);

/** Drops the runs with at most two matched words and merges the rest left to right.  [any] */
[[nodiscard]] std::vector<LyricRun> merge_lyric_runs(const Chart& chart,
                                                     const std::vector<BlockWords>& tables,
                                                     const std::vector<HeardWord>& heard,
                                                     const std::vector<LyricRun>& runs);

/** The merged runs of the alignment and M, with the DEBUG_CHART summary trace.  [any] */
[[nodiscard]] PathRuns find_lyric_runs(const Chart& chart, const std::vector<BlockWords>& tables,
                                       const std::vector<HeardWord>& heard,
                                       PathSearch form = PathSearch::best_source);

}  // namespace tavrilen::library
