// Anchors and block spans: the merged lyric runs become bars. Every run anchors its block (a
// start bar from the first heard word, walked over unvoiced bars and back into the line; an end
// from the run), unheard blocks are laid between anchors and after the last with estimated
// lengths, a few corrections move starts onto the right bar from the voiced bars and the heard
// words, and repeated blocks are evened to equal lengths last.
#pragma once

#include <cstdint>
#include <vector>

#include "library/charts/bar_ratios.h"

namespace tavrilen::library {

/** What the word stages know of the song, held for one alignment. */
struct AlignInputs {
    const Chart& chart;
    const std::vector<BlockWords>& tables;
    const std::vector<HeardWord>& heard;
    const std::vector<LyricRun>& runs;  ///< merged
    const BarWords& bar_words;
    const VoicedBars& voiced;
    std::uint64_t n = 0;
};

/** The block spans in bar order with their anchored flags. */
struct BlockLayout {
    std::vector<BlockSpan> spans;
    std::vector<std::uint8_t> anchored;            ///< 1 for a span from an anchor
    std::vector<std::uint64_t> first_word_starts;  ///< anchor starts whose run began at word 0
    float default_ratio = 2.0F;                    ///< R, the upper median of the run ratios
};

/** The upper median of the accepted run ratios, or 2.0 without any.  [any] */
[[nodiscard]] float default_bar_ratio(const std::vector<BlockWords>& tables, const std::vector<HeardWord>& heard,
                                      const std::vector<LyricRun>& runs);

/** Lays the blocks on bars; traces its corrections under DEBUG_CHART.  [any] */
[[nodiscard]] BlockLayout lay_block_spans(const AlignInputs& in);

/** Words of more than two characters heard in bars [from, to).  [any] */
[[nodiscard]] std::uint64_t long_words_in_bars(const BarWords& words, std::uint64_t from, std::uint64_t to);

/** Voiced bars in [from, to); bars past the list count as unvoiced.  [any] */
[[nodiscard]] std::uint64_t voiced_in_bars(const VoicedBars& voiced, std::uint64_t from, std::uint64_t to);

}  // namespace tavrilen::library
