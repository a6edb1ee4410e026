/*
 * Builds word tables from chart blocks, picks out the heard words and judges whether two words are
 * alike. Both sides are read through a cursor the caller keeps, so each call resumes after the
 * last item delivered, and the collecting functions simply drain such a cursor into a vector. The
 * likeness test runs from cheap to costly: equality, then a shared ending, then the lengths, and
 * the edit distance last.
 */
#include "library/charts/chart_word_tables.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "platform/utf8.h"

namespace tavrilen::library {

namespace {

using Line = std::vector<std::string>;

// Flattens the lines into words, word_line and word_place, which grow together so that one index
// serves all three. Lines of 3 and 2 words give places 0, 1/3, 2/3, 1 and 1.5, and starts at words
// 0, 1, 2 and 3, the last with penalty -0.8.
BlockWords build_table(const ChartBlock& block, std::uint64_t index, std::vector<Line> lines)
{
    BlockWords t;
    t.block = index;
    t.kind = std::string(block.kind);
    t.lines = lines.size();
    for (std::size_t j = 0; j < lines.size(); ++j) {
        const std::size_t before = t.words.size();
        // Words 0 to 2 get their own entries below, so a line that begins at one of them is not
        // entered twice.
        if (j >= 1 && before > 2)
            t.starts.push_back({before, -0.8F * static_cast<float>(j)});
        const std::size_t m = lines[j].size();
        for (std::size_t i = 0; i < m; ++i) {
            t.words.push_back(lines[j][i]);
            t.word_line.push_back(j);
            t.word_place.push_back(static_cast<float>(j) +
                                   static_cast<float>(i) / static_cast<float>(m));
        }
    }
    // The three entry points at the block's first words come before the line starts; the first
    // penalty is a negative zero (it compares equal to zero but orders below it).
    std::vector<TableStart> first;
    constexpr float kFirst[3] = {-0.0F, -0.5F, -1.0F};
    for (std::size_t o = 0; o < 3 && o < t.words.size(); ++o) first.push_back({o, kFirst[o]});
    t.starts.insert(t.starts.begin(), first.begin(), first.end());

    const std::size_t L = lines.size();
    // Stands when no repeat is found: 6 lines give 5, a single line gives 2. At least one line is
    // needed, as L - 1 would wrap at zero; next_block_words sees to that.
    t.repeat_line = std::max<std::uint64_t>(2, L - 1);
    if (L >= 4) {
        for (std::size_t k = 2; k + 2 <= L; ++k) {
            if (lines[k] == lines[0] && lines[k + 1] == lines[1]) {
                t.repeats = true;
                t.repeat_line = k;
                break;
            }
        }
    }
    return t;
}

bool is_alphabetic(char32_t c)
{
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_isUAlphabetic(static_cast<UChar32>(c)) != 0;
}

}  // namespace

bool word_has_letter(std::string_view word)
{
    std::size_t pos = 0;
    while (pos < word.size())
        if (is_alphabetic(platform::next_code_point(word, pos))) return true;
    return false;
}

namespace {

bool ends_with(std::span<const char32_t> a, std::span<const char32_t> b)
{
    // The size test must come first, or the iterator would step back before the start of a.
    return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.end() - static_cast<std::ptrdiff_t>(b.size()));
}

}  // namespace

bool block_has_lyric_words(const ChartBlock& block)
{
    return std::any_of(block.lines.begin(), block.lines.end(),
                       [](const ChartLine& l) { return !chart_text_words(l.lyrics).empty(); });
}

std::optional<BlockWords> next_block_words(BlockWordsCursor& cursor)
{
    if (cursor.chart == nullptr) return std::nullopt;
    const auto& blocks = cursor.chart->blocks;
    while (cursor.next < blocks.size()) {
        // The cursor moves on before the block is examined, so neither a skipped nor a delivered
        // block is seen again. The index counts skipped blocks too.
        const std::size_t index = cursor.next++;
        std::vector<Line> lines;
        for (const ChartLine& line : blocks[index].lines) {
            Line words = chart_text_words(line.lyrics);
            if (!words.empty()) lines.push_back(std::move(words));
        }
        if (!lines.empty()) return build_table(blocks[index], index, std::move(lines));
    }
    return std::nullopt;
}

std::vector<BlockWords> chart_word_tables(const Chart& chart)
{
    std::vector<BlockWords> tables;
    BlockWordsCursor cursor{&chart, 0};
    while (auto t = next_block_words(cursor)) tables.push_back(std::move(*t));
    return tables;
}

std::optional<HeardWord> next_heard_word(HeardWordCursor& cursor)
{
    if (cursor.bar_words == nullptr) return std::nullopt;
    const std::uint64_t end = std::min<std::uint64_t>(cursor.n, cursor.bar_words->size());
    while (cursor.bar < end) {
        const auto& bar = (*cursor.bar_words)[cursor.bar];
        while (cursor.word < bar.size()) {
            const std::string& w = bar[cursor.word++];
            if (word_has_letter(w)) return HeardWord{cursor.bar, w};
        }
        // Word positions restart with each bar. After a bar's last word is delivered, this step
        // waits until the following call.
        ++cursor.bar;
        cursor.word = 0;
    }
    return std::nullopt;
}

std::vector<HeardWord> collect_heard_words(const BarWords& bar_words, std::uint64_t n)
{
    std::vector<HeardWord> heard;
    HeardWordCursor cursor{&bar_words, n, 0, 0};
    while (auto h = next_heard_word(cursor)) heard.push_back(*h);
    return heard;
}

std::vector<char32_t> collect_chars(std::string_view text)
{
    std::vector<char32_t> out;
    std::size_t pos = 0;
    while (pos < text.size()) out.push_back(platform::next_code_point(text, pos));
    return out;
}

bool words_alike(std::string_view a, std::string_view b)
{
    if (a == b) return true;
    return chars_alike(collect_chars(a), collect_chars(b));
}

bool chars_alike(std::span<const char32_t> a, std::span<const char32_t> b)
{
    if (std::equal(a.begin(), a.end(), b.begin(), b.end())) return true;
    const std::size_t na = a.size();
    const std::size_t nb = b.size();
    // A shared ending needs three extra characters: lengths 8 and 5 can pass here, while 7 and 5
    // go on to the edit distance and fail, needing at least 2 edits.
    if (nb >= 5 && na >= nb + 3 && ends_with(a, b)) return true;
    if (na >= 5 && nb >= na + 3 && ends_with(b, a)) return true;
    // The edit distance is never below the length gap, so a gap above 2 could not pass anyway. The
    // larger length comes first because the unsigned difference would wrap.
    if (na < 4 || nb < 4 || (na > nb ? na - nb : nb - na) > 2) return false;
    const std::size_t d = edit_distance(a, b);
    return d <= 1 || (d <= 2 && std::max(na, nb) > 7);
}

}  // namespace tavrilen::library
