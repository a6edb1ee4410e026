// Sections from placed blocks: after the in-order search has walked the chart, some sung entries
// have a start bar and a length and others none. This turns that state into named spans in bar
// order: it refuses a result that much singing did not confirm, gives the missed entries a start
// by interpolation, keeps starts at least four bars apart, lays out one span per placed block
// with fillers and the chart's blocks without lyrics between them, closes the song with "Final",
// and cuts long spans where an earlier block was sung again.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "library/charts/block_entries.h"

namespace tavrilen::library {

/** One optional start bar per entry; only sung entries ever get one. */
using FinalStarts = std::vector<std::optional<std::uint64_t>>;

/** The final starts of the entries, or none when the chart cannot be laid on the song: much was
    sung but fewer than two blocks were found by their words, the chart has no sung block, or
    the fallback finds no two voiced bars in a row. Sets `placed` of the first sung entry when
    the search placed nothing. DEBUG_CHART traces every entry.  [any] */
[[nodiscard]] std::optional<FinalStarts> complete_placement(const std::vector<BlockEntry>& entries,
                                                            PlacementState& state, const BarContext& ctx,
                                                            const VoicedBars& voiced);

/** The spans of the placed entries in bar order inside bars 0 to n - 1, from an opening span to
    a closing "Final"; none when no entry has a final start.  [any] */
[[nodiscard]] std::optional<std::vector<NamedSpan>> build_named_spans(const std::vector<BlockEntry>& entries,
                                                                      const PlacementState& state,
                                                                      const FinalStarts& starts,
                                                                      const VoicedBars& voiced, std::uint64_t n);

/** The spans with every span of eight bars or more cut where the opening words of an earlier
    block of another kind are heard in it.  [any] */
[[nodiscard]] std::vector<NamedSpan> split_resung_blocks(const std::vector<BlockEntry>& entries,
                                                         const FinalStarts& starts,
                                                         const std::vector<NamedSpan>& spans,
                                                         const BarContext& ctx);

}  // namespace tavrilen::library
