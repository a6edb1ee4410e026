// Block entries and bar lengths for the in-order placement: one `BlockEntry` per chart block,
// the working state of one placement call, and what is learned each time a sung block gets its
// start bar: how many bars a lyric line takes (overall and per block content), whether the
// chart's written bar counts are to be halved, kept or doubled, and how long each content lasts.
//
// After a sung entry c got its start k the steps run in this order: learn_from_previous_block
// (or learn_scale_from_intro for the first one), learn_line_bars, measure_block_length,
// record_placement. Bar counts round half away from zero; a negative or non-finite real count
// becomes 0.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/charts/chart.h"
#include "library/charts/lyric_lines.h"

namespace tavrilen::library {

/** One chart block as the in-order placement sees it. A lyric entry has at least one line set. */
struct BlockEntry {
    std::optional<std::uint64_t> written_bars;  ///< the block's bar count; entries without line sets only
    std::vector<LineWordSet> line_sets;         ///< one per line with a non-empty set, in line order
    std::vector<std::string> first_words;       ///< the first word of each of those lines
    std::vector<std::string> opening_words;     ///< the block's first 8 lyric words (lyric entries)
    std::string_view kind;                      ///< the block kind's display name (fixed text)
    std::uint64_t key = 0;                      ///< lyric entry: group x 1000 + line sets; else group

    [[nodiscard]] bool is_lyric() const { return !line_sets.empty(); }
};

/** The lyric entry placed last. */
struct PreviousPlacement {
    std::size_t entry = 0;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

/** The working state of one placement call. `line_bars` and `block_lengths` only grow: a value
    once stored for a key is never replaced. */
struct PlacementState {
    std::uint64_t cursor = 0;     ///< bar where the next block is expected
    float scale = 1.0F;           ///< factor on written bar counts: 0.5, 1 or 2
    float bars_per_line = 2.0F;   ///< used where no value for the key is known
    std::map<std::uint64_t, float> line_bars;
    std::map<std::uint64_t, std::uint64_t> block_lengths;
    std::vector<std::optional<std::uint64_t>> placed;   ///< start bar per entry
    std::vector<std::optional<std::uint64_t>> lengths;  ///< length per entry, fixed when placed
    std::optional<PreviousPlacement> previous;
    std::uint64_t located = 0;    ///< placed entries whose start the word search found

    explicit PlacementState(std::size_t entries) : placed(entries), lengths(entries) {}
};

/** A real bar count rounded half away from zero; negative, NaN and too large values are cut to
    0 and the largest count.  [any] */
[[nodiscard]] std::uint64_t rounded_count(float x) noexcept;

/** round(x) when x lies within 0.35 of it, else x.  [any] */
[[nodiscard]] float snap_near_whole(float x) noexcept;

/** The entries of the chart's blocks, in chart order.  [any] */
[[nodiscard]] std::vector<BlockEntry> make_block_entries(const std::vector<ChartBlock>& blocks);

/** Bars per line for the entry's content: learned for its key, else the state's value.  [any] */
[[nodiscard]] float line_bars_of(const PlacementState& state, const BlockEntry& entry);

/** The length learned for the key, else line sets x bars per line, rounded (may be 0).  [any] */
[[nodiscard]] std::uint64_t expected_bars(const PlacementState& state, const BlockEntry& entry);

/** Bars the entry is expected to take: its written count scaled, or its learned length, or at
    least one bar per its lines.  [any] */
[[nodiscard]] std::uint64_t estimated_block_bars(const PlacementState& state, const BlockEntry& entry);

/** From the previous lyric entry's start to entry c's start k: its length and the bars per line,
    when only entries without lines lie between and the bars per line come out 0.75 to 6.  [any] */
void learn_from_previous_block(PlacementState& state, const std::vector<BlockEntry>& entries, std::size_t c,
                               std::uint64_t k);

/** From the first sung entry's start k: the factor (0.5, 1, 2) on the written counts that
    explains the bars the blocks before it took, when one does within 0.35 in the log.  [any] */
void learn_scale_from_intro(PlacementState& state, const std::vector<BlockEntry>& entries, std::size_t c,
                            std::uint64_t k);

/** Bars per line from where entry c's later lines are heard (the median of two or more
    ratios).  [any] */
void learn_line_bars(PlacementState& state, const BarContext& ctx, const std::vector<BlockEntry>& entries,
                     std::size_t c, std::uint64_t k);

/** Entry c's length from where one of its last lines is heard, snapped to a multiple of four
    when within 2 of one; its key's learned length wins.  [any] */
[[nodiscard]] std::uint64_t measure_block_length(const PlacementState& state, const BarContext& ctx,
                                                 const std::vector<BlockEntry>& entries, std::size_t c,
                                                 std::uint64_t k);

/** Records entry c at start k with its length; the cursor moves to its end.  [any] */
void record_placement(PlacementState& state, std::size_t c, std::uint64_t k, std::uint64_t length, bool located);

}  // namespace tavrilen::library
