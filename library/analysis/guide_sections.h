// The guide's announcements placed on the click's bar grid: the song's sections and the spoken
// cue clips. A guide announces a section ahead of it, as a rule a bar ahead and often with a
// count: an item goes to the bar that begins nearest to c beats after its count (or after the
// announcement when it has none), c being the beats the guide counts per bar. Repeated and
// stray announcements are dropped; sections are named after what was announced ("Verso 1",
// "Verso 2", "Refrão"), with an "Início" section before the first one when it does not start the
// song.
//
// Frames of the grid count samples of the click file, frames of the items samples of the guide
// file; the two are used together as they are (song files share one rate).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/analysis/guide_items.h"
#include "library/song/song_map.h"
#include "library/speech/transcribe.h"
#include "platform/result.h"

namespace tavrilen::library {

/** Sections in bar order and one cue clip per announced section, in the same order.  */
struct PlacedGuide {
    std::vector<Section> sections;
    std::vector<CueClip> clips;
    friend bool operator==(const PlacedGuide&, const PlacedGuide&) = default;
};

/** The beats per bar the guide counts: the last value of every transcript that counts at least
    three values in a row (3, 4, 5 ... or 2, 3, 4 ...), the most frequent winning (the larger on
    a tie); none when nothing counts.  [any] */
[[nodiscard]] std::optional<std::uint32_t> counted_beats_per_bar(std::span<const SpeechSegment> transcripts);

/** A constant-tempo grid of `beats_per_bar` beats whose first downbeat moves by whole beats so
    that the first item's count start falls on a downbeat; none without a count start, with one
    before the grid's first beat, or without a usable tempo.  [any] */
[[nodiscard]] std::optional<BeatGrid> regrid_from_count(const BeatGrid& grid, std::uint32_t beats_per_bar,
                                                        std::span<const GuideItem> items);

/** The sections and clips of the items on `grid` for a song of `song_length` frames, `counted`
    beats ahead; the error says which announcements could not be placed.  [any] */
[[nodiscard]] Result<PlacedGuide> place_guide_items(const BeatGrid& grid, std::uint64_t song_length,
                                                    std::span<const GuideItem> items, std::uint32_t counted);

/** Folds a leading "Início" section at bar 0 into the section after it and rebuilds
    "Original"; a map with fewer than two sections, or without such a first section, stays as
    it is.  [any] */
void merge_inicio_section(SongMap& map);

}  // namespace tavrilen::library
