/*
 * Turns the chords written in a chart block into pitch-class templates and scores them against the
 * measured harmony of bars. A cursor pulls chord words out of the lines, chord_text_template makes
 * a template from a word, and template_cosine compares it with a bar. Boundary scoring combines
 * four such cosines, and score_offsets repeats that over a range of bars.
 */
#include "library/charts/chord_templates.h"

#include <cmath>
#include <limits>

namespace tavrilen::library {

std::optional<std::string_view> next_chord_word(ChordWordCursor& cursor)
{
    if (cursor.lines == nullptr) return std::nullopt;
    for (;;) {
        // `loaded` lets a call resume in the middle of a line. At the end it stays false and
        // `line` stays put, so further calls keep returning none.
        if (!cursor.loaded) {
            if (cursor.line >= cursor.lines->size()) return std::nullopt;
            cursor.words = split_white_space((*cursor.lines)[cursor.line].chords);
            cursor.word = 0;
            cursor.loaded = true;
        }
        while (cursor.word < cursor.words.size()) {
            // The position moves on before the test, so the next call starts after the returned
            // word.
            const std::string_view w = cursor.words[cursor.word++];
            if (is_chord_token(w)) return w;
        }
        ++cursor.line;
        cursor.loaded = false;
    }
}

std::optional<std::string> next_chord_word_text(ChordWordCursor& cursor)
{
    if (auto w = next_chord_word(cursor)) return std::string(*w);
    return std::nullopt;
}

std::vector<std::string> block_chord_words(const std::vector<ChartLine>& lines)
{
    std::vector<std::string> out;
    ChordWordCursor cursor;
    cursor.lines = &lines;
    while (auto w = next_chord_word_text(cursor)) out.push_back(std::move(*w));
    return out;
}

ChordTemplate chord_template(const std::vector<std::uint8_t>& pitch_classes)
{
    ChordTemplate t;
    // The slots of a template sum to zero, apart from rounding: C has classes 0, 4 and 7, so three
    // slots hold 0.75 and nine hold -0.25. The size is made a float before the minus sign, as
    // negating it unsigned would wrap.
    t.fill(-static_cast<float>(pitch_classes.size()) / 12.0F);
    // A class listed twice is added twice, which gives a doubled bass note more weight.
    for (std::uint8_t pc : pitch_classes) t[pc % 12] += 1.0F;
    return t;
}

std::optional<ChordTemplate> chord_text_template(std::string_view chord)
{
    auto pcs = chord_pitch_classes(chord);
    if (!pcs) return std::nullopt;
    return chord_template(*pcs);
}

float template_cosine(const std::array<float, 12>& x, const std::array<float, 12>& y)
{
    float dot = 0.0F, xx = 0.0F, yy = 0.0F;
    for (std::size_t i = 0; i < 12; ++i) {
        dot += x[i] * y[i];
        xx += x[i] * x[i];
        yy += y[i] * y[i];
    }
    // The floor keeps an all-zero bar from dividing 0 by 0; its cosine is 0, not NaN.
    return dot / std::max(std::sqrt(xx) * std::sqrt(yy), 1e-9F);
}

std::optional<ChordTemplate> block_chord_template(const std::vector<ChartBlock>& blocks,
                                                  const std::vector<BlockWords>& tables, std::uint64_t t,
                                                  bool from_end, std::uint64_t k)
{
    // Tables skip blocks without words, so `t` must be turned into a chart position through
    // `block`. Both indexes must be in range, as neither is checked.
    const std::vector<std::string> words = block_chord_words(blocks[tables[t].block].lines);
    if (words.empty()) return std::nullopt;
    if (!from_end) return chord_text_template(words.front());
    // Without this test the unsigned index below would wrap. With four words, k = 1 picks index 2.
    if (k >= words.size()) return std::nullopt;
    return chord_text_template(words[words.size() - 1 - k]);
}

std::optional<float> chord_match_at_bar(std::span<const HarmonyVector> harmony, std::uint64_t bar,
                                        std::string_view chord)
{
    const auto tmpl = chord_text_template(chord);
    if (!tmpl || bar >= harmony.size()) return std::nullopt;
    return template_cosine(*tmpl, harmony[bar]);
}

float harmony_match_at_bar(const BoundaryProbe& probe, std::uint64_t a)
{
    const std::uint64_t limit = std::min<std::uint64_t>(probe.n, probe.harmony.size());
    if (a < 2 || a >= limit) return std::numeric_limits<float>::quiet_NaN();
    const std::uint64_t c = std::min(a + 1, probe.n - 1);
    const auto& h = probe.harmony;
    const float z0 = template_cosine(h[a - 2], probe.before2);
    const float z1 = template_cosine(h[a - 1], probe.before1);
    const float z2 = template_cosine(h[a], probe.after);
    const float z3 = template_cosine(h[c], probe.after);
    return (((z0 + z1) + z2) + z3) * 0.5F;
}

std::vector<std::pair<std::uint64_t, float>> score_offsets(const BoundaryProbe& probe, std::uint64_t first,
                                                           std::uint64_t last)
{
    std::vector<std::pair<std::uint64_t, float>> out;
    for (std::uint64_t b = first; b <= last && first <= last; ++b) {
        // Halves round away from zero: 0.875 becomes 0.88 and -0.125 becomes -0.13. A NaN score
        // passes through as NaN.
        out.emplace_back(b, std::round(harmony_match_at_bar(probe, b) * 100.0F) / 100.0F);
        // If `last` is the largest value, the increment would wrap to 0 and the loop would not
        // end.
        if (b == std::numeric_limits<std::uint64_t>::max()) break;
    }
    return out;
}

}  // namespace tavrilen::library
