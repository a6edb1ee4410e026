/*
 * Boils a chart's lyric lines down to a yes or no on sung text, a set of distinct words to count
 * heard words against, and one prompt string. Chart and heard text are both split by
 * chart_text_words, so a plain set lookup can match them; the prompt keeps the lines' own text.
 */
#include "library/charts/chart_lyrics.h"

#include <unordered_set>

#include "library/charts/chart_words.h"
#include "library/song/text_trim.h"

namespace tavrilen::library {

bool chart_has_lyrics(const Chart& chart)
{
    for (const ChartBlock& b : chart.blocks) {
        for (const ChartLine& l : b.lines) {
            // Both words must stand on the same line: two lines of one word each do not count.
            if (chart_text_words(l.lyrics).size() >= 2) return true;
        }
    }
    return false;
}

std::unordered_set<std::string> chart_word_set(const Chart& chart)
{
    std::unordered_set<std::string> words;
    for (const ChartBlock& b : chart.blocks) {
        for (const ChartLine& l : b.lines) {
            for (std::string& w : chart_text_words(l.lyrics)) words.insert(std::move(w));
        }
    }
    return words;
}

std::uint64_t count_words_in(const std::unordered_set<std::string>& words, std::string_view heard)
{
    std::uint64_t count = 0;
    if (words.empty()) return 0;
    for (const std::string& w : chart_text_words(heard)) {
        if (char_count(w) >= 3 && words.contains(w)) ++count;
    }
    return count;
}

std::string chart_prompt(const Chart& chart)
{
    std::unordered_set<std::string_view> taken;
    std::string out;
    for (const ChartBlock& b : chart.blocks) {
        for (const ChartLine& l : b.lines) {
            const std::string_view line = trim_white_space(l.lyrics);
            // The views point into the chart's own strings, so nothing is copied for the check.
            // Only exact repeats are dropped; lines that differ in case are both kept.
            if (line.empty() || !taken.insert(line).second) continue;
            if (!out.empty()) out += ' ';
            out += line;
        }
    }
    return out;
}

}  // namespace tavrilen::library
