// Spoken guide cues: what a transcript of the guide track says. The guide announces the song's
// parts in Portuguese or English ("Verso 2", "Refrão, um, dois, três, quatro", "Repete"); these
// rules split a transcript into words, tell count words, read which section a cue names and
// make a short display label from it. Pure functions.
//
//   parse_spoken_cue("Verso 2")                         -> Verso, 2
//   parse_spoken_cue("Refrão, um, dois, três, quatro")  -> Refrão, no number
//   parse_spoken_cue("Um, dois, três, quatro")          -> a count
//   cue_label_from_speech("pré-refrão 2. um dois")      -> "Pré-refrão"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrilen::library {

/** A cue naming a section: its kind by display name ("Verso", "Pré-refrão" ...) and a number
    1 to 6 when one was said.  */
struct SectionCue {
    std::string kind;
    std::optional<std::uint32_t> number;
    friend bool operator==(const SectionCue&, const SectionCue&) = default;
};

/** A cue that only counts ("um, dois, três, quatro") or only calls for a repeat ("repete").  */
struct CountCue {
    friend bool operator==(const CountCue&, const CountCue&) = default;
};

using SpokenCue = std::variant<SectionCue, CountCue>;

/** Lower-cased words (text_words): à..ä, ç, è..ë, ì..ï, ò..ö, ù..ü lose their accents; other
    letters and numbers stay; everything else separates, "_" too.  [any] */
[[nodiscard]] std::vector<std::string> speech_words(std::string_view text);

/** 1..6 for "1".."6", "um"/"uma"/"one", "dois"/"duas"/"two", "tres"/"three", "quatro"/"four",
    "cinco"/"five", "seis"/"six"; none otherwise.  [any] */
[[nodiscard]] std::optional<std::uint32_t> count_word_value(std::string_view word);

/** True when at least three words are count words.  [any] */
[[nodiscard]] bool is_counting_phrase(std::string_view text);

/** The section or count a transcript announces, or none.  [any] */
[[nodiscard]] std::optional<SpokenCue> parse_spoken_cue(std::string_view transcript);

/** A label of at most 24 characters from the first sentence without its trailing count, or
    none.  [any] */
[[nodiscard]] std::optional<std::string> cue_label_from_speech(std::string_view transcript);

/** Steps through the words of a text split at white space and ",;:", each stripped of
    non-alphanumeric characters at both ends; none at the end. `pos` starts at 0.  [any] */
[[nodiscard]] std::optional<std::string> next_word(std::string_view text, std::size_t& pos);

}  // namespace tavrilen::library
