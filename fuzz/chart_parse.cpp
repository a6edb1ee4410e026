// Chord charts are pasted by users, kept in song folders and taken from web pages: the parser,
// the chord rules and the lyric feed must take any bytes, and the content groups must be those
// of the plain rule (checked on charts of up to 1,000 lyric lines, where the quadratic reference
// is quick). The seeds hold long runs of repeated and line-sharing stanzas.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library/charts/chart.h"
#include "library/charts/chart_lyrics.h"
#include "library/charts/chart_words.h"
#include "library/charts/chords.h"
#include "library/charts/lyric_feed.h"
#include "library/charts/testing/content_groups_by_rule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace tavrilen::library;
    const Chart chart = parse_chart(text);
    (void)chart_has_lyrics(chart);
    (void)chart_prompt(chart);
    for (const ChartBlock& b : chart.blocks) {
        if (b.kind.empty()) __builtin_trap();  // every block has a kind
        for (const ChartLine& l : b.lines) {
            if (l.chords.empty() && l.lyrics.empty()) __builtin_trap();  // every line carries something
        }
    }
    const auto folded = testing::folded_chart_lines(chart);
    std::size_t lines = 0;
    for (const auto& b : folded) lines += b.size();
    if (lines <= 1000) {  // the reference costs the square of the lines
        const auto expected = testing::content_groups_by_rule(folded);
        for (std::size_t i = 0; i < chart.blocks.size(); ++i) {
            if (chart.blocks[i].group != expected[i]) __builtin_trap();
        }
    }
    (void)lyrics_by_section(&chart, {{1, std::string(text.substr(0, 40)), 0, 4}, {2, "Refrão", 4, 4}});
    const std::string_view line = text.substr(0, text.find('\n'));
    (void)is_chord_line(line);
    (void)chord_pitch_classes(line);
    (void)section_kind_from_header(line);
    return 0;
}
