// Lyric-mapping records: what the lyric mapping receives, hands between its stages and returns.
//
// Every per-bar list holds exactly one entry per bar of the song, bar 0 first; n stands for the
// song's bar count. Readers never trust that rule blindly: a bar past the end of `VoicedBars`
// counts as unvoiced and a bar past the end of `BarWords` as empty (`is_voiced`, `words_in_bar`).
//
// Two forms of `BarWords` are built from the same heard segments: the vote form (only words of
// more than two characters, each segment placed three quarters of a beat after its frame) and
// the alignment form (all words, each segment placed at its frame). Words are folded by
// `chart_text_words` and kept in the order heard; a word heard twice is listed twice.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrilen::library {

/** Content group of a chart block: blocks with equal keys carry the same lyrics. */
using BlockKey = std::uint64_t;

/** One piece of the sung vocal as the recogniser heard it. */
struct SungSegment {
    std::uint64_t frame = 0;  ///< middle of the piece, in frames of the song's tracks
    std::string text;         ///< as the recogniser gave it
};

/** Entry b: the folded words heard in bar b, in the order heard. */
using BarWords = std::vector<std::vector<std::string>>;

/** Entry b: whether the vocal level of bar b lies above the song's voice threshold. */
using VoicedBars = std::vector<bool>;

/** Entry b: the lyric group the word votes chose for bar b, or none. */
using BarGuesses = std::vector<std::optional<BlockKey>>;

/** A run of bars given to one lyric group, or to none. A stage's list is in bar order and covers
    bars 0 to n - 1 exactly once. */
struct KeyedSpan {
    std::uint64_t start_bar = 0;
    std::uint64_t bars = 0;  ///< at least 1
    std::optional<BlockKey> key;
    bool operator==(const KeyedSpan&) const = default;
};

/** A run of bars with a section display name, in bar order. `name` refers to fixed text (a
    section kind's display name or a stage's own fixed name); it is never owned. */
struct NamedSpan {
    std::uint64_t start_bar = 0;
    std::uint64_t bars = 0;
    std::string_view name;
    bool operator==(const NamedSpan&) const = default;
};

/** One 12-value harmony vector, pitch class order C = 0 ... B = 11. */
using HarmonyVector = std::array<float, 12>;

/** What the audio analysis found of the song's form without the chart. `harmony` is usable
    only when it holds at least n vectors. */
struct AudioParts {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;  ///< (start bar, bar count)
    std::vector<HarmonyVector> harmony;                          ///< one per bar
};

/** One section of the lyric mapping's result, in bar order. */
struct ChartSection {
    std::string label;      ///< the name, or "name k" when the name occurs more than once
    std::string_view name;  ///< fixed text
    std::uint32_t start_bar = 0;
    std::uint32_t bars = 0;
    bool operator==(const ChartSection&) const = default;
};

/** Whether bar b is voiced; bars past the end of the list are not.  [any] */
[[nodiscard]] inline bool is_voiced(const VoicedBars& voiced, std::uint64_t b) noexcept
{
    return b < voiced.size() && voiced[b];
}

/** The words heard in bar b; bars past the end of the list hold none.  [any] */
[[nodiscard]] inline std::span<const std::string> words_in_bar(const BarWords& words,
                                                               std::uint64_t b) noexcept
{
    if (b >= words.size()) return {};
    return words[b];
}

/** The section display name with the same text, as fixed text: one of the nine kinds ("Intro",
    "Verso", "Pré-refrão", "Refrão", "Ponte", "Instrumental", "Final", "Tag", "Ministração");
    an empty view for any other text.  [any] */
[[nodiscard]] std::string_view fixed_section_name(std::string_view kind) noexcept;

}  // namespace tavrilen::library
