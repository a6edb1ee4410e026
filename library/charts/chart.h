// Chord charts (cifras): the plain text of a song as musicians share it, with its key line,
// section headers, chord lines written above the syllables they fall on, lyric lines,
// tablature and remarks. parse_chart reads any such text into the song's blocks in order, each
// with a name, a section kind, its lines, an optional bar count and a content group.
//
// The parser works in two stages: the first reads the lines into blocks (a chord line waits for
// the lyric line below it; a blank line ends a block; a stanza after a blank line stays in the
// named section above it); the second drops a title area above the first section, groups blocks
// whose lyrics agree, gives every block a kind (guessing the song form when the chart names no
// section) and reads bar counts written in headers ("Intro (4 compassos)").
//
// Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/size_setting.h"

namespace tavrilen::library {

/** The content group of a block: blocks whose lyric lines agree share one.  */
using BlockKey = std::uint64_t;

struct ChartLine {
    std::string chords;  // the chord line above, trailing white space removed, leading kept
    std::string lyrics;  // parenthesised parts removed, white space collapsed, trimmed
    friend bool operator==(const ChartLine&, const ChartLine&) = default;
};

struct ChartBlock {
    std::string name;                  // the header as written; the kind's name without header
    std::vector<ChartLine> lines;
    std::optional<std::uint32_t> bars;  // "N compassos" in the header
    std::string kind;                  // one of kSectionKinds
    BlockKey group = 0;                // 0, 1, 2 ... in order of first appearance
    friend bool operator==(const ChartBlock&, const ChartBlock&) = default;
};

struct Chart {
    std::optional<std::string> key;  // the first word after the last "tom:"
    std::vector<ChartBlock> blocks;
    bool named = false;              // some header names a section kind
    friend bool operator==(const Chart&, const Chart&) = default;
};

/** The longest chart text taken, kept in a song folder or pasted: 1 MB unless the setting
    TAVRILEN_CHART_MAX_KB (whole KB) says otherwise. A real chart is a few KB.  */
inline constexpr std::uint64_t kDefaultChartTextLimit = std::uint64_t{1} << 20;
inline constexpr std::string_view kChartTextLimitVariable = "TAVRILEN_CHART_MAX_KB";

/** The chart text limit (the setting is read once; tests and benchmarks may set it).  [any] */
[[nodiscard]] platform::SizeSetting& chart_text_limit();

/** The chart of any UTF-8 text; never fails (a text without content gives no blocks).  [any] */
[[nodiscard]] Chart parse_chart(std::string_view text);

}  // namespace tavrilen::library
