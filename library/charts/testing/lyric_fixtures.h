// Small builders of lyric-mapping records for tests: bar words from short texts, voiced bars
// from a pattern, and the checks every span list of a song must pass.
//
//   bar_words_of({"eu te louvo", "", "senhor"})  -> 3 bars, the middle one silent
//   voiced_of("..xx.")                           -> false, false, true, true, false
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "library/charts/chart_align_deps.h"
#include "library/charts/lyric_records.h"

namespace tavrilen::library::testing {

/** A chart block in brief: its kind (also its name), lyric lines, content group and the chord
    line above each line (a block of chord lines only when `lyrics` is empty).  */
struct BlockSketch {
    std::string_view kind;
    std::vector<std::string_view> lyrics;
    BlockKey group = 0;
    std::vector<std::string_view> chords = {};
};

/** A named chart of the sketched blocks.  */
[[nodiscard]] Chart chart_of(std::initializer_list<BlockSketch> blocks);

/** One entry per text, its words split at spaces (already folded text expected).  */
[[nodiscard]] BarWords bar_words_of(std::initializer_list<std::string_view> bars);

/** 'x' (or '1') voiced, anything else not.  */
[[nodiscard]] VoicedBars voiced_of(std::string_view pattern);

/** Empty text when the keyed spans cover bars 0 to n - 1 once, in order, each at least one bar;
    otherwise what is wrong.  */
[[nodiscard]] std::string keyed_cover_fault(const std::vector<KeyedSpan>& spans, std::uint64_t n);

/** Empty text when the named spans are in bar order, without overlap, each of at least one bar
    and inside bars 0 to n - 1; otherwise what is wrong.  */
[[nodiscard]] std::string named_spans_fault(const std::vector<NamedSpan>& spans, std::uint64_t n);

/** "Intro 0+4, Verso 4+8" for messages.  */
[[nodiscard]] std::string spans_text(const std::vector<NamedSpan>& spans);

}  // namespace tavrilen::library::testing
