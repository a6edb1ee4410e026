// Harmony checks and the named spans: the block spans' open boundaries are checked against the
// song's harmony (when it is given for every bar), the last block takes the length its repeats
// had, every span and gap is named, and boundaries between odd-length neighbours move so that
// spans come out in even bar counts.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "library/charts/block_spans.h"
#include "library/charts/chord_templates.h"

namespace tavrilen::library {

/** The bars of the first heard word of every merged run that began at its block's first word. */
[[nodiscard]] std::vector<std::uint64_t> first_word_bars(const AlignInputs& in);

/** Runs the harmony checks and the last block's length on `layout`, then names the spans and
    evens the boundaries. `harmony` is used only when it holds at least n vectors (an empty span: none).  [any] */
[[nodiscard]] std::vector<NamedSpan> name_block_spans(const AlignInputs& in, BlockLayout layout,
                                                      std::span<const HarmonyVector> harmony);

/** Moves boundaries between odd-length neighbours onto even lengths (in place).  [any] */
void even_bar_boundaries(std::vector<NamedSpan>& spans, const AlignInputs& in,
                         const std::vector<std::uint64_t>& first_bars);

}  // namespace tavrilen::library
