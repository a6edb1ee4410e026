/*
 * Finds where chart lyrics are sung by comparing their words with the words heard bar by bar.
 * There are two routes: next_line_words turns a line into a set, which find_line_start and
 * matched_line_words test heard words against through matches_line, while phrase_candidates aligns
 * a whole word sequence in order. Both accept misheard words through near_words and cut their bar
 * ranges with bar_end. Only the two cursors carry state between calls, and returned string
 * pointers refer to the heard words, which must outlive them.
 */
#include "library/charts/lyric_lines.h"

#include <algorithm>
#include <array>

#include "library/charts/chart_words.h"
#include "platform/utf8.h"

namespace tavrilen::library {
namespace {

constexpr std::size_t kShortWord = 3;  // heard words below this are passed over
constexpr std::size_t kLongWord = 4;   // chart words of this many characters count alone

/** Code points of a word into a small fixed buffer; longer words use the vector.  */
struct Chars {
    // Words of up to 48 code points need no heap allocation, which counts because matches_line may
    // compare a heard word with every entry of a set.
    std::array<char32_t, 48> small{};
    std::vector<char32_t> large;
    std::size_t size = 0;
    explicit Chars(std::string_view text)
    {
        std::size_t pos = 0;
        while (pos < text.size()) {
            const char32_t cp = platform::next_code_point(text, pos);
            if (size < small.size()) {
                small[size] = cp;
            } else {
                // The 49th code point brings the first 48 along, so from then on the vector holds
                // the whole word.
                if (large.empty()) large.assign(small.begin(), small.end());
                large.push_back(cp);
            }
            ++size;
        }
    }
    [[nodiscard]] std::span<const char32_t> view() const
    {
        // The vector stays empty until the array overflows, so it tells which buffer is in use.
        // The span points into this object and must not outlive it.
        return large.empty() ? std::span<const char32_t>(small.data(), size) : std::span<const char32_t>(large);
    }
};

}  // namespace

std::uint64_t bar_end(const BarContext& ctx, std::uint64_t end)
{
    // When a caller's first bar is at or past this value its loop runs zero times.
    return std::min({end, ctx.n, static_cast<std::uint64_t>(ctx.words.size())});
}

std::size_t LineWordSet::single_words() const
{
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const std::string& e) { return e.empty() || e[0] != '+'; }));
}

std::optional<std::pair<LineWordSet, std::string>> next_line_words(LineCursor& cursor)
{
    while (cursor.next < cursor.lines.size()) {
        const std::vector<std::string> words = chart_text_words(cursor.lines[cursor.next++].lyrics);
        LineWordSet set;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (char_count(words[i]) >= kLongWord) set.entries.insert(words[i]);
            // Pairs have no length limit, so a line of two words always yields a set: "de mim"
            // gives +demim, while "paz" alone gives nothing.
            if (i + 1 < words.size()) set.entries.insert("+" + words[i] + words[i + 1]);
        }
        // A non-empty set implies at least one word, which front() needs.
        if (!set.entries.empty()) return std::pair{std::move(set), words.front()};
    }
    return std::nullopt;
}

bool near_words(std::string_view a, std::string_view b)
{
    while (!a.empty() && a.front() == '+') a.remove_prefix(1);
    const Chars ca(a);
    const Chars cb(b);
    const std::size_t la = ca.size;
    const std::size_t lb = cb.size;
    if (la < kLongWord || lb < kLongWord) return false;
    // The edit distance is never below the length difference, so this spares computing it for
    // words that would fail anyway. The smaller length is subtracted because both are unsigned.
    if ((la > lb ? la - lb : lb - la) > 2) return false;
    const std::size_t d = edit_distance(ca.view(), cb.view());
    // amor / amores has distance 2 with a longer length of 6 and fails; louvarei / louvaria also
    // has distance 2 but eight characters, and passes.
    return std::max(la, lb) <= 7 ? d <= 1 : d <= 2;
}

bool matches_line(const LineWordSet& set, std::string_view w)
{
    if (set.entries.contains(w)) return true;
    std::string joined;
    joined.reserve(w.size() + 1);
    joined += '+';
    joined += w;
    if (set.entries.contains(std::string_view(joined))) return true;
    // This scan comes last because it may compute an edit distance per entry. It covers joined
    // pairs too, since near_words drops the plus: demin is near +demim.
    return std::any_of(set.entries.begin(), set.entries.end(), [&](const std::string& e) { return near_words(e, w); });
}

std::vector<const std::string*> matched_line_words(const BarContext& ctx, const LineWordSet& set,
                                                   std::uint64_t first, std::uint64_t end)
{
    std::vector<const std::string*> out;
    for (std::uint64_t b = first; b < bar_end(ctx, end); ++b)
        for (const std::string& w : words_in_bar(ctx.words, b)) {
            if (char_count(w) < kShortWord) continue;
            // Texts are compared, not addresses, so a word heard again is dropped while a variant
            // such as louvados stays beside louvado.
            if (std::any_of(out.begin(), out.end(), [&](const std::string* o) { return *o == w; })) continue;
            if (matches_line(set, w)) out.push_back(&w);
        }
    return out;
}

std::optional<std::uint64_t> find_line_start(const BarContext& ctx, const LineWordSet& set, std::uint64_t first,
                                             std::uint64_t end)
{
    const std::size_t s = set.single_words();
    // Half of the single words rounded up, within limits: 1 needs 1, 2 to 4 need 2, 5 or more need
    // 3. A set of joined pairs alone gives 0, so the first window settles the answer, found or
    // not.
    const std::size_t need = std::min<std::size_t>(3, std::max(std::min<std::size_t>(s, 2), (s + 1) / 2));
    const std::uint64_t last = bar_end(ctx, end);
    std::vector<std::pair<std::string_view, std::uint64_t>> recorded;
    for (std::uint64_t i = first; i < last; ++i) {
        recorded.clear();
        const std::uint64_t window_end = std::min(i + 3, ctx.n);
        for (std::uint64_t b = i; b < window_end; ++b)
            for (const std::string& w : words_in_bar(ctx.words, b)) {
                const bool seen = std::any_of(recorded.begin(), recorded.end(),
                                              [&](const auto& r) { return r.first == w; });
                if (!seen && matches_line(set, w)) recorded.emplace_back(w, b);
            }
        const auto earliest = [&]() -> std::optional<std::uint64_t> {
            if (recorded.empty()) return std::nullopt;
            return std::min_element(recorded.begin(), recorded.end(),
                                    [](const auto& x, const auto& y) { return x.second < y.second; })
                ->second;
        };
        if (recorded.size() >= need) return earliest();
        if (std::any_of(recorded.begin(), recorded.end(), [](const auto& r) { return char_count(r.first) > 5; }))
            return earliest();
    }
    return std::nullopt;
}

std::vector<PhraseCandidate> phrase_candidates(const BarContext& ctx, std::span<const std::string> words,
                                               std::uint64_t first, std::uint64_t end)
{
    std::vector<PhraseCandidate> out;
    const std::size_t m = words.size();
    if (m < 3 || first >= bar_end(ctx, end)) return out;

    std::vector<bool> long_word(m);
    std::size_t longs = 0;
    for (std::size_t j = 0; j < m; ++j) {
        long_word[j] = char_count(words[j]) >= kLongWord;
        longs += long_word[j] ? 1 : 0;
    }
    // A phrase with fewer than two long words asks only for those it has: "a luz do mundo" has
    // just mundo, so 1.
    const std::uint32_t long_needed = static_cast<std::uint32_t>(std::min<std::size_t>(2, longs));

    struct Heard {
        const std::string* text;
        std::uint64_t bar;
    };
    std::vector<Heard> stream;
    // The eight bars past end let a match that begins inside the range finish outside it. The
    // comparison keeps end + 8 from wrapping around.
    const std::uint64_t stream_end = bar_end(ctx, end > UINT64_MAX - 8 ? UINT64_MAX : end + 8);
    for (std::uint64_t b = first; b < stream_end; ++b)
        for (const std::string& w : words_in_bar(ctx.words, b)) stream.push_back({&w, b});
    const std::uint64_t count = stream.size();

    struct Cell {
        std::uint64_t start = 0;
        std::int32_t score = 0;
        std::uint32_t matches = 0;
        std::uint32_t longs = 0;
    };
    // Only two rows of the alignment table are kept, for the last heard word and the current one.
    // Column 0 stays at score 0, so a match can begin at any heard word.
    std::vector<Cell> previous(m + 1);
    std::vector<Cell> row(m + 1);
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::string& s = *stream[k].text;
        std::fill(row.begin(), row.end(), Cell{k + 1, 0, 0, 0});
        for (std::size_t j = 1; j <= m; ++j) {
            const Cell& diag = previous[j - 1];
            // The diagonal step uses up one heard word and one phrase word, for +2 or -1. A zero
            // diagonal has nothing to extend, so the match begins at heard word k.
            Cell cell{diag.score != 0 ? diag.start : k, 0, diag.matches, diag.longs};
            if (words[j - 1] == s || near_words(words[j - 1], s)) {
                cell.score = diag.score + 2;
                ++cell.matches;
                if (long_word[j - 1]) ++cell.longs;
            } else {
                cell.score = diag.score - 1;
            }
            // Passes over heard word k for -1; the next line passes over a phrase word at the same
            // cost. "a luz uh do mundo" scores 2 + 2 - 1 + 2 + 2 = 7.
            if (previous[j].score - 1 > cell.score) cell = {previous[j].start, previous[j].score - 1, previous[j].matches, previous[j].longs};
            if (row[j - 1].score - 1 > cell.score) cell = {row[j - 1].start, row[j - 1].score - 1, row[j - 1].matches, row[j - 1].longs};
            // Starting afresh also clears the counts, so matches of an abandoned stretch do not
            // help a later one.
            if (cell.score < 1) cell = Cell{k + 1, 0, 0, 0};
            row[j] = cell;

            // Each match uses up one phrase word, so a phrase of three words never passes this
            // test.
            if (cell.matches >= 4 && cell.longs >= long_needed) {
                const std::uint64_t bar = stream[std::min(cell.start, count - 1)].bar;
                // Matches that begin in the extra bars are dropped here.
                if (bar >= first && bar < end) {
                    const auto it = std::find_if(out.begin(), out.end(), [&](const PhraseCandidate& c) { return c.bar == bar; });
                    if (it != out.end()) it->score = std::max(it->score, cell.score);
                    else out.push_back({bar, cell.score});
                }
            }
        }
        std::swap(previous, row);
    }
    return out;
}

const std::string* next_long_word(LongWordCursor& cursor)
{
    const std::uint64_t last = bar_end(cursor.ctx, cursor.end);
    while (cursor.bar < last) {
        const std::span<const std::string> words = words_in_bar(cursor.ctx.words, cursor.bar);
        while (cursor.index < words.size()) {
            // The index moves on before the test, so the next call resumes after the returned
            // word.
            const std::string& w = words[cursor.index++];
            if (char_count(w) >= kShortWord) return &w;
        }
        ++cursor.bar;
        // Without this reset the first words of the next bar would be skipped.
        cursor.index = 0;
    }
    return nullptr;
}

}  // namespace tavrilen::library
