/*
 * Scores how well each chart block fits at each start bar, for each line length.
 * profile_chart_blocks reduces lines to their words and chord counts, line_bar_counts turns those
 * into bars per line, and placement_scores combines both with the heard words and voiced bars. The
 * results share one indexing: entry p belongs to profile p and line i to that profile's line i, so
 * lines must not be added or reordered between the calls.
 */
#include "library/charts/block_profiles.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrilen::library {
namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// Converting a float outside the target range is undefined in C++, so both ends are handled before
// the cast. The cast itself drops the fraction; rounding is left to the caller.
std::uint64_t saturating_count(float x)
{
    if (!(x > 0.0F)) return 0;  // negative or NaN
    if (x >= 18446744073709551616.0F) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    // Compares with the room left above a, because a test on the sum would come after it had
    // already wrapped.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

/** What each heard word of each bar adds to one sung line's hits, in the order heard; words
    adding nothing are left out (adding zero changes no sum).  */
struct LineHits {
    std::vector<std::uint32_t> first;  ///< bar b's values are values[first[b] .. first[b + 1])
    std::vector<float> values;
};

LineHits line_hits(const LineProfile& line, const BarWords& words, std::uint64_t n)
{
    LineHits h;
    h.first.reserve(n + 1);
    for (std::uint64_t b = 0; b < n; ++b) {
        h.first.push_back(static_cast<std::uint32_t>(h.values.size()));
        for (const std::string& w : words_in_bar(words, b)) {
            // The exact match is tried first so that it earns 1 and not 0.7.
            if (line.words.contains(w))
                h.values.push_back(1.0F);
            else if (line.words.prefix_match(w))
                h.values.push_back(0.7F);
        }
    }
    // The closing entry gives the last bar an end. With two hits in bar 0, none in bar 1 and one
    // in bar 2, first is 0, 2, 2, 3.
    h.first.push_back(static_cast<std::uint32_t>(h.values.size()));
    return h;
}

}  // namespace

bool BlockProfile::is_sung() const noexcept
{
    return sung_lines() > 0;
}

std::size_t BlockProfile::sung_lines() const noexcept
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [](const LineProfile& l) { return l.sung; }));
}

// Cells start at negative infinity, so a placement that is not scored later cannot win.
PlacementScores::PlacementScores(std::size_t profiles, std::uint64_t n)
    : profiles_(profiles), n_(n), data_(profiles * kLineLengths * n, kNegInf)
{
}

void PlacementScores::clear_row(std::size_t p, std::size_t k)
{
    // Rows lie by profile, then by length, with n cells each: with four lengths and n = 100,
    // profile 1 at length index 2 fills cells 600 to 699.
    const auto first = data_.begin() + static_cast<std::ptrdiff_t>((p * kLineLengths + k) * n_);
    std::fill(first, first + static_cast<std::ptrdiff_t>(n_), kNegInf);
}

std::vector<BlockProfile> profile_chart_blocks(const std::vector<ChartBlock>& blocks)
{
    std::vector<BlockProfile> profiles;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // The block's index is stored because blocks without usable lines are skipped, after which
        // profile and block numbers differ.
        BlockProfile profile{i, {}};
        for (const ChartLine& line : blocks[i].lines) {
            LineProfile lp;
            for (const std::string& w : chart_text_words(line.lyrics))
                if (char_count(w) > 2) lp.words.insert(w);
            for (std::string_view token : split_white_space(line.chords))
                if (is_chord_token(token)) ++lp.chord_count;
            lp.sung = lp.words.size() > 0;
            // A line with neither a long enough word nor a chord is dropped and takes no bars.
            if (lp.sung || lp.chord_count > 0) profile.lines.push_back(std::move(lp));
        }
        if (!profile.lines.empty()) profiles.push_back(std::move(profile));
    }
    return profiles;
}

LineBars line_bar_counts(const std::vector<BlockProfile>& profiles)
{
    std::uint64_t chords = 0;
    std::uint64_t lines_with_chords = 0;
    for (const BlockProfile& p : profiles)
        for (const LineProfile& l : p.lines)
            if (l.sung && l.chord_count > 0) {
                chords = saturating_add(chords, l.chord_count);
                ++lines_with_chords;
            }
    // Each counted line has at least one chord, so the average is 1 or more and safe to divide by.
    const float average = lines_with_chords == 0
                              ? 2.0F
                              : static_cast<float>(chords) / static_cast<float>(lines_with_chords);

    LineBars out;
    out.lines.resize(profiles.size());
    out.total.resize(profiles.size());
    for (std::size_t p = 0; p < profiles.size(); ++p) {
        for (std::size_t k = 0; k < kLineLengths; ++k) {
            const auto length = static_cast<std::uint64_t>(k + 1);
            std::uint64_t total = 0;
            for (const LineProfile& l : profiles[p].lines) {
                std::uint64_t bars = length;
                if (!l.sung) {
                    // Chord-only lines scale with their chords: at an average of 3, a line of 6
                    // chords gets 4 bars when sung lines get 2. A line of 1 chord at length 1
                    // rounds to 0 and is raised to 1, so no line is empty.
                    const float share = static_cast<float>(l.chord_count) / average;
                    bars = std::max<std::uint64_t>(
                        saturating_count(std::round(share * static_cast<float>(length))), 1);
                }
                out.lines[p][k].push_back(bars);
                total = saturating_add(total, bars);
            }
            out.total[p][k] = total;
        }
    }
    return out;
}

PlacementScores placement_scores(const std::vector<BlockProfile>& profiles, const LineBars& line_bars,
                                 const BarWords& words, const VoicedBars& voiced, std::uint64_t n)
{
    PlacementScores scores(profiles.size(), n);
    std::vector<LineHits> hits;
    for (std::size_t p = 0; p < profiles.size(); ++p) {
        const std::vector<LineProfile>& lines = profiles[p].lines;
        hits.clear();
        // Hits do not depend on the line length, so they are found once per profile. Chord-only
        // lines get an empty entry to keep hits in step with lines.
        for (const LineProfile& l : lines)
            hits.push_back(l.sung ? line_hits(l, words, n) : LineHits{});
        for (std::size_t k = 0; k < kLineLengths; ++k) {
            const std::uint64_t total = line_bars.total[p][k];
            // A block longer than the song leaves its row at negative infinity; this also catches
            // a total that has saturated.
            if (total > n) continue;
            const std::vector<std::uint64_t>& bars = line_bars.lines[p][k];
            for (std::uint64_t s = 0; s + total <= n; ++s) {
                float score = k == 1 ? 0.5F : 0.0F;
                std::uint64_t c = s;
                for (std::size_t li = 0; li < lines.size(); ++li) {
                    const LineProfile& line = lines[li];
                    const std::uint64_t end = c + bars[li];
                    float voice = 0.0F;
                    if (!line.sung) {
                        for (std::uint64_t b = c; b < end; ++b) voice += is_voiced(voiced, b) ? -0.1F : 0.15F;
                        score += voice;
                    } else {
                        const LineHits& h = hits[li];
                        float got = 0.0F;
                        // The values of neighbouring bars lie side by side, so one range covers
                        // the whole line. The end may equal n, which is what the closing entry is
                        // for.
                        for (std::uint32_t i = h.first[c]; i < h.first[end]; ++i) got += h.values[i];
                        // The floor of 3 keeps very short lines from scoring high on one word: a
                        // one-word line heard once earns 2 * 1/3, about 0.67, not 2. A four-word
                        // line with hits 1, 1 and 0.7 earns 2 * 2.7/4 = 1.35.
                        const float divisor = static_cast<float>(std::max<std::size_t>(line.words.size(), 3));
                        score += 2.0F * std::min(got / divisor, 1.0F);
                        for (std::uint64_t b = c; b < end; ++b) voice += is_voiced(voiced, b) ? 0.15F : -0.35F;
                        // The voice part is summed apart and added once; adding it bar by bar
                        // could change the last bits of the float and so decide a tie differently.
                        score += voice;
                    }
                    c = end;
                }
                scores.at(p, k, s) = score;
            }
        }
    }
    return scores;
}

}  // namespace tavrilen::library
