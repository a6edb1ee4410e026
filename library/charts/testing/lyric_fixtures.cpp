/*
 * Builds charts, bar words and voiced bars from short literals and checks finished span lists. The
 * checks return a text instead of asserting, so a test compares it with "" and a failure prints
 * the first thing that is wrong.
 */
#include "library/charts/testing/lyric_fixtures.h"

#include <fmt/format.h>

namespace tavrilen::library::testing {

Chart chart_of(std::initializer_list<BlockSketch> blocks)
{
    Chart chart;
    chart.named = true;
    for (const BlockSketch& b : blocks) {
        ChartBlock block;
        block.name = std::string(b.kind);
        block.kind = std::string(b.kind);
        block.group = b.group;
        // The shorter of the two lists is padded with empty texts, so a sketch with chords alone
        // still gets its lines, with empty lyrics.
        const std::size_t lines = std::max(b.lyrics.size(), b.chords.size());
        for (std::size_t j = 0; j < lines; ++j)
            block.lines.push_back({j < b.chords.size() ? std::string(b.chords[j]) : std::string(),
                                   j < b.lyrics.size() ? std::string(b.lyrics[j]) : std::string()});
        chart.blocks.push_back(std::move(block));
    }
    return chart;
}

BarWords bar_words_of(std::initializer_list<std::string_view> bars)
{
    BarWords out;
    for (std::string_view text : bars) {
        std::vector<std::string> words;
        std::size_t pos = 0;
        while (pos < text.size()) {
            // Without another space find returns npos, which min turns into the end of the text;
            // pos then passes the end and the loop stops.
            const std::size_t end = std::min(text.find(' ', pos), text.size());
            // Spaces in a row, or at either end, give an empty piece that is left out; an empty
            // text gives a bar without words.
            if (end > pos) words.emplace_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        out.push_back(std::move(words));
    }
    return out;
}

VoicedBars voiced_of(std::string_view pattern)
{
    VoicedBars out;
    for (char c : pattern) out.push_back(c == 'x' || c == '1');
    return out;
}

std::string keyed_cover_fault(const std::vector<KeyedSpan>& spans, std::uint64_t n)
{
    // The bar at which the coming span has to start. Both a gap and an overlap show up as a
    // different start.
    std::uint64_t next = 0;
    for (const KeyedSpan& s : spans) {
        if (s.start_bar != next) return fmt::format("span at {} where bar {} was expected", s.start_bar, next);
        if (s.bars == 0) return fmt::format("empty span at {}", s.start_bar);
        next = s.start_bar + s.bars;
    }
    // Catches a list that stops early or runs past the song; an empty list passes only for n = 0.
    if (next != n) return fmt::format("spans end at {}, the song at {}", next, n);
    return {};
}

std::string named_spans_fault(const std::vector<NamedSpan>& spans, std::uint64_t n)
{
    std::uint64_t next = 0;
    for (const NamedSpan& s : spans) {
        if (s.bars == 0) return fmt::format("empty span at {}", s.start_bar);
        // Unlike the keyed check, a later start is accepted here: gaps between spans, and bars
        // left uncovered at the end, are no fault.
        if (s.start_bar < next) return fmt::format("span at {} overlaps the one before (ends {})", s.start_bar, next);
        if (s.start_bar + s.bars > n) return fmt::format("span {}+{} runs past the song's {} bars", s.start_bar, s.bars, n);
        if (s.name.empty()) return fmt::format("span at {} has no name", s.start_bar);
        next = s.start_bar + s.bars;
    }
    return {};
}

std::string spans_text(const std::vector<NamedSpan>& spans)
{
    std::string out;
    for (const NamedSpan& s : spans) out += fmt::format("{}{} {}+{}", out.empty() ? "" : ", ", s.name, s.start_bar, s.bars);
    return out;
}

}  // namespace tavrilen::library::testing
