// Chord templates and harmony matching: the chords written in a chart block become 12-value
// pitch-class templates, compared bar by bar with the harmony vector the audio analysis measured
// (one per bar, pitch class C = 0 first). All sums are 32-bit, in index order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/charts/chart_align_deps.h"
#include "library/charts/chart_word_tables.h"
#include "library/charts/lyric_records.h"

namespace tavrilen::library {

/** -n/12 in every slot, plus 1.0 per listed pitch class, for a chord of n listed classes. */
using ChordTemplate = std::array<float, 12>;

/** Walks the chord words of a block's lines: the `chords` texts split at white space, keeping
    the words `is_chord_token` accepts. */
struct ChordWordCursor {
    const std::vector<ChartLine>* lines = nullptr;
    std::size_t line = 0;
    std::vector<std::string_view> words;  // of the current line
    std::size_t word = 0;
    bool loaded = false;
};

/** The next chord word, as a view into the chart's text.  [any] */
[[nodiscard]] std::optional<std::string_view> next_chord_word(ChordWordCursor& cursor);

/** The next chord word, as an owned copy.  [any] */
[[nodiscard]] std::optional<std::string> next_chord_word_text(ChordWordCursor& cursor);

/** Every chord word of a block, in order.  [any] */
[[nodiscard]] std::vector<std::string> block_chord_words(const std::vector<ChartLine>& lines);

/** The template of a pitch-class list.  [any] */
[[nodiscard]] ChordTemplate chord_template(const std::vector<std::uint8_t>& pitch_classes);

/** The template of a chord symbol; none when it names no pitch classes.  [any] */
[[nodiscard]] std::optional<ChordTemplate> chord_text_template(std::string_view chord);

/** Dot product over max(|x| |y|, 1e-9), in 32-bit floats.  [any] */
[[nodiscard]] float template_cosine(const std::array<float, 12>& x, const std::array<float, 12>& y);

/** The template of the first chord (from_end false) or of chord k counted from the last of the
    chart block table `t` comes from; none without such a chord or pitch classes.  [any] */
[[nodiscard]] std::optional<ChordTemplate> block_chord_template(const std::vector<ChartBlock>& blocks,
                                                                const std::vector<BlockWords>& tables,
                                                                std::uint64_t t, bool from_end, std::uint64_t k);

/** Cosine of the chord's template with the harmony of `bar`; none for a bar outside the list or
    a text that is no chord.  [any] */
[[nodiscard]] std::optional<float> chord_match_at_bar(std::span<const HarmonyVector> harmony, std::uint64_t bar,
                                                      std::string_view chord);

/** A block boundary under test: the ending block's last two chords, the next block's first. */
struct BoundaryProbe {
    std::span<const HarmonyVector> harmony;
    ChordTemplate before2{};
    ChordTemplate before1{};
    ChordTemplate after{};
    std::uint64_t n = 0;  ///< the song's bar count
};

/** How well bar a fits as the next block's first bar: half the sum of four cosines (bars a - 2,
    a - 1, a, min(a + 1, n - 1)), from -2 to 2. NaN ("no score") when a < 2 or a is at or past
    min(n, harmony length).  [any] */
[[nodiscard]] float harmony_match_at_bar(const BoundaryProbe& probe, std::uint64_t a);

/** (bar, score rounded to hundredths) for every bar from first to last inclusive.  [any] */
[[nodiscard]] std::vector<std::pair<std::uint64_t, float>> score_offsets(const BoundaryProbe& probe,
                                                                         std::uint64_t first, std::uint64_t last);

}  // namespace tavrilen::library
