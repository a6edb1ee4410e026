// Sections from the lyric mapping's spans: runs of bars keyed by lyric group (or by none) get a
// display name, neighbours of one name merge within the caps of the merge mode, and repeated
// names are numbered.
//
//   names:  a keyed span takes its group's name; an unkeyed one before the first keyed span is
//           "Intro", after the last one "Final" when short (< 5 bars) or mostly unvoiced, and
//           otherwise "Ministração" (at least half voiced) or "Instrumental".
//   merge:  loose mode joins neighbours of one name up to 32 bars; strict mode joins two spans of
//           one group up to 16 bars and unkeyed spans up to 32, and keeps other spans apart.
//   labels: "Verso" when the name occurs once, "Refrão 1", "Refrão 2" ... when more often.
#pragma once

#include <map>
#include <string_view>
#include <vector>

#include "library/charts/lyric_records.h"

namespace tavrilen::library {

enum class SpanMerge { loose, strict };

/** Named and merged sections of spans in bar order, labelled; `names` gives each group's display
    name (a key it lacks gets an empty name).  [any] */
[[nodiscard]] std::vector<ChartSection> sections_from_spans(const std::vector<KeyedSpan>& spans, SpanMerge merge,
                                                            const std::map<BlockKey, std::string_view>& names,
                                                            const VoicedBars& voiced);

/** Sets every section's label from its name and the names of the others.  [any] */
void label_sections(std::vector<ChartSection>& sections);

}  // namespace tavrilen::library
