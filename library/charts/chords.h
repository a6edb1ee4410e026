// Chord symbols as Brazilian chord charts write them: upper-case roots A to G, b and # as
// accidentals, m for minor, 7M or maj7 for a major seventh, ° diminished, ø half-diminished,
// extensions in parentheses (7(9)) and a bass after a slash.
//
//   is_chord_token("F#m7(b5)") -> true      chord_pitch_classes("Bb/D") -> 10, 2, 5, 2
//   is_chord_token("Am/B9")    -> false     is_chord_line("| G | D/F# | Em | C |") -> true
//
// Pitch classes count from C = 0 to B = 11.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrilen::library {

/** The pitch class of the note name `text` begins with and the name's length in bytes (1, or 2
    with one "b" or "#"); none when the text does not begin with A..G.  [any] */
[[nodiscard]] std::optional<std::pair<std::uint8_t, std::size_t>> note_pitch_class(std::string_view text);

/** True when one white-space-free token is a chord symbol (bar signs, "*", ",", ":", ";" and
    square brackets around it allowed, and one pair of parentheses).  [any] */
[[nodiscard]] bool is_chord_token(std::string_view token);

/** Root, third, fifth, the seventh when written, and the bass when written (even when it repeats
    a chord note), each 0..11; none when the token is no chord.  [any] */
[[nodiscard]] std::optional<std::vector<std::uint8_t>> chord_pitch_classes(std::string_view token);

/** True when every word of the line is a chord or a neutral mark (bar signs, repeat marks such
    as "2x", "N.C.", runs of dashes) and at least one is a chord.  [any] */
[[nodiscard]] bool is_chord_line(std::string_view line);

}  // namespace tavrilen::library
