// Bar ratios and block lengths: how many bars a lyric line lasts in this song (measured on the
// lyric runs), and how many bars a whole block lasts (from an earlier span of the same content,
// or from its ratio). Nothing is cached: every answer depends on the spans placed so far.
//
// Rounding takes halves away from zero; a float turned into a bar count is truncated toward zero
// and saturates (below 0 gives 0). Ratios are 32-bit floats.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "library/charts/chart_align_deps.h"
#include "library/charts/chart_word_tables.h"
#include "library/charts/lyric_path.h"

namespace tavrilen::library {

/** A chart block placed on bars: [start_bar, end_bar) for the table at index `block`. */
struct BlockSpan {
    std::uint64_t start_bar = 0;
    std::uint64_t block = 0;    ///< table index
    std::uint64_t end_bar = 0;  ///< exclusive
    bool operator==(const BlockSpan&) const = default;
};

/** Content of a table: the group of its chart block and its number of lines. */
struct ContentKey {
    BlockKey group = 0;
    std::uint64_t lines = 0;
    bool operator==(const ContentKey&) const = default;
};

/** The content key of table t.  [any] */
[[nodiscard]] ContentKey content_key(const std::vector<ChartBlock>& blocks, const std::vector<BlockWords>& tables,
                                     std::uint64_t t);

/** (c + 1) rounded down to a multiple of 4, at least 4: 1..6 give 4, 7..10 give 8.  [any] */
[[nodiscard]] std::uint64_t snap_bar_count(std::uint64_t c) noexcept;

/** round(x) as a bar count: halves away from zero, then truncated with saturation.  [any] */
[[nodiscard]] std::uint64_t rounded_bars(float x) noexcept;

/** Bars per line measured on one run, and whether it is accepted.  [any] */
struct RunRatio {
    bool accepted = false;
    float ratio = 0;
};
[[nodiscard]] RunRatio anchor_bar_ratio(const std::vector<BlockWords>& tables, const std::vector<HeardWord>& heard,
                                        const LyricRun& run);

/** Every accepted ratio, in run order.  [any] */
[[nodiscard]] std::vector<float> collect_bar_ratios(const std::vector<BlockWords>& tables,
                                                    const std::vector<HeardWord>& heard,
                                                    const std::vector<LyricRun>& runs);

/** What `block_bar_ratio` reads, held for the length of one alignment. */
struct RatioSource {
    const Chart& chart;
    const std::vector<BlockWords>& tables;
    const std::vector<HeardWord>& heard;
    const std::vector<LyricRun>& runs;
    float default_ratio = 2.0F;
};

/** Walks runs from `next`, looking for runs whose table has the target's content. */
struct RunCursor {
    std::size_t next = 0;
};

/** The next accepted ratio of a run with the target's content; none when the runs are
    exhausted.  [any] */
[[nodiscard]] std::optional<float> next_same_content_ratio(const RatioSource& src, RunCursor& cursor,
                                                           std::uint64_t target);

/** Bars per line of table t: the default without ratios, the mean of one to three, the upper
    median of four or more.  [any] */
[[nodiscard]] float block_bar_ratio(const RatioSource& src, std::uint64_t t);

/** The exclusive end bar of the span the run places from `start`.  [any] */
[[nodiscard]] std::uint64_t run_end_bar(const RatioSource& src, const LyricRun& run, std::uint64_t start);

/** Estimated length in bars of table t, looking only at the first `count` spans.  [any] */
[[nodiscard]] std::uint64_t block_bar_length(const RatioSource& src, std::uint64_t t,
                                             const std::vector<BlockSpan>& spans, std::size_t count);

/** Walks span indices in [next, end) for spans whose table has the target's content. */
struct SpanCursor {
    std::size_t next = 0;
    std::size_t end = 0;
};

/** The length of the next span in range with the target's content.  [any] */
[[nodiscard]] std::optional<std::uint64_t> next_matching_span(const Chart& chart, const std::vector<BlockWords>& tables,
                                                              const std::vector<BlockSpan>& spans, SpanCursor& cursor,
                                                              std::uint64_t target);

/** The lengths of every span i in [first, end) with the target's content; end stays at most
    spans.size() - 1.  [any] */
[[nodiscard]] std::vector<std::uint64_t> matching_span_lengths(const Chart& chart, const std::vector<BlockWords>& tables,
                                                               const std::vector<BlockSpan>& spans, std::uint64_t target,
                                                               std::size_t first, std::size_t end);

}  // namespace tavrilen::library
