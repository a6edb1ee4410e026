// Lyric block profiles and placement scores: each chart block reduced to its lines (the words
// of more than two characters of a sung line, the chord count of a chord-only line), the bars
// each line takes at one, two, three or four bars per sung line, and the score of laying every
// block at every start bar with each of those line lengths, from the words heard in its bars and
// whether the vocal is loud there.
//
// A chord-only line takes (its chords / the average chords of a sung line) x L bars, rounded,
// at least 1. A sung line scores 2 x min(hits / max(words, 3), 1) (a heard word equal to one of
// its words is a hit of 1, one sharing the first four of five or more characters 0.7) and +0.15
// per voiced bar, -0.35 per quiet one; a chord-only line -0.1 per voiced bar, +0.15 per quiet
// one. Two bars per line starts from 0.5. All sums are 32-bit floats in line and bar order.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "library/charts/chart_align_deps.h"
#include "library/charts/lyric_records.h"
#include "library/charts/word_prefix.h"

namespace tavrilen::library {

inline constexpr std::size_t kLineLengths = 4;  ///< index k: k + 1 bars per sung line

struct LineProfile {
    PrefixWordSet words;            ///< distinct words of more than two characters
    std::uint64_t chord_count = 0;  ///< chord symbols in the line's chord text
    bool sung = false;              ///< words not empty
};

struct BlockProfile {
    std::size_t block = 0;  ///< index in the chart's block list
    std::vector<LineProfile> lines;
    [[nodiscard]] bool is_sung() const noexcept;
    [[nodiscard]] std::size_t sung_lines() const noexcept;
};

/** Bars of every line of every profile, and the block's total, per line length index. */
struct LineBars {
    std::vector<std::array<std::vector<std::uint64_t>, kLineLengths>> lines;
    std::vector<std::array<std::uint64_t, kLineLengths>> total;
};

/** The score of every (profile, line length index, start bar); negative infinity where the
    block does not fit before bar n. */
class PlacementScores {
public:
    PlacementScores() = default;
    PlacementScores(std::size_t profiles, std::uint64_t n);
    [[nodiscard]] float at(std::size_t p, std::size_t k, std::uint64_t s) const noexcept
    {
        return data_[(p * kLineLengths + k) * n_ + s];
    }
    float& at(std::size_t p, std::size_t k, std::uint64_t s) noexcept
    {
        return data_[(p * kLineLengths + k) * n_ + s];
    }
    /** Sets every bar of one row to negative infinity.  [any] */
    void clear_row(std::size_t p, std::size_t k);
    [[nodiscard]] std::size_t profiles() const noexcept { return profiles_; }
    [[nodiscard]] std::uint64_t bars() const noexcept { return n_; }

private:
    std::size_t profiles_ = 0;
    std::uint64_t n_ = 0;
    std::vector<float> data_;
};

/** One profile per block with a usable line, in chart order.  [any] */
[[nodiscard]] std::vector<BlockProfile> profile_chart_blocks(const std::vector<ChartBlock>& blocks);

/** Line and block bar counts at the four line lengths.  [any] */
[[nodiscard]] LineBars line_bar_counts(const std::vector<BlockProfile>& profiles);

/** Every placement's score; `words` and `voiced` hold n entries (shorter lists read as silent
    and unvoiced bars).  [any] */
[[nodiscard]] PlacementScores placement_scores(const std::vector<BlockProfile>& profiles,
                                               const LineBars& line_bars, const BarWords& words,
                                               const VoicedBars& voiced, std::uint64_t n);

}  // namespace tavrilen::library
