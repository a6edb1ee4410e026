// Text folding: how names typed by users (song folders, track files, setlists, loops, section
// names) are compared, sorted and searched.
//
// fold_text turns a name into lower-case, accent-free, single-spaced text:
//
//   "  Guia_PT (Final).wav"  -> "guia pt final wav"
//   "ÁGUAS-Purificadas"      -> "aguas purificadas"
//   "Pré-Refrão"             -> "pre refrao"
//   "Straße", "Æther"        -> "straße", "æther"     (only accented Latin-1 letters lose marks)
//
// natural_compare orders names as people expect: folded, with runs of digits compared by value
// ("Musica 2" < "musica 10"; "Take 007" == "take 7").
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrilen::library {

/** The folded form of a UTF-8 text (ill-formed bytes count as U+FFFD):
    1. combining marks U+0300..U+036F of the input are dropped;
    2. every other code point is lower-cased (Latin-1 by its own table, U+0100 and up by the
       full Unicode mapping, so U+0130 becomes "i" + U+0307);
    3. accented Latin-1 vowels, ç and ñ become their base letter; White_Space and ( ) - . [ ] _
       become one space, never leading, trailing or doubled.  [any] */
[[nodiscard]] std::string fold_text(std::string_view text);

/** Orders two texts by their folded forms, runs of ASCII digits by numeric value (leading
    zeros ignored), everything else by code point. Names that differ only in case, accents,
    separators or leading zeros are equivalent.  [any] */
[[nodiscard]] std::weak_ordering natural_compare(std::string_view a, std::string_view b);

/** The same order under the name the loop library uses.  [any] */
[[nodiscard]] inline std::weak_ordering compare_folded_names(std::string_view a,
                                                             std::string_view b)
{
    return natural_compare(a, b);
}

/** The length in code points of the longest word (folded here; empty ones skipped) that occurs
    anywhere inside `folded_name`, or nothing when none does. `folded_name` must already be
    folded: "clic" matches "clicktrack".  [any] */
[[nodiscard]] std::optional<std::size_t> longest_keyword_match(std::string_view folded_name,
                                                               std::span<const std::string> words);

}  // namespace tavrilen::library
