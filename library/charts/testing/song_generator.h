// Synthetic songs for tests and benchmarks: a chart and a plan of where each of its blocks is
// sung (start bar, bars per line) become what the listening stages would hand to the lyric
// mapping: the heard words per bar in both forms, the voiced bars and one harmony vector per bar
// from the chord templates. The same plan and seed always give the same song.
//
//   Chart chart = parse_chart(synthetic_chart_text({.blocks = 8}));
//   SongPlan plan = plan_in_chart_order(chart, {.first_bar = 4, .bars_per_line = 2});
//   SyntheticSong song = generate_song(chart, plan);
//
// Each chart word of a lyric line is sung at an even place inside the line's bars (word i of m
// at line start + bars per line x (i + 1/2) / m) and heard as one segment at that frame. The
// alignment form puts it in the bar of its frame; the vote form keeps only words of more than
// two characters and puts each three quarters of a beat later. With the seeded noise a word may
// be missed or heard as a filler that belongs to no chart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/charts/chart_align_deps.h"
#include "library/charts/lyric_records.h"

namespace tavrilen::library::testing {

/** Where one chart block is sung. */
struct PlannedBlock {
    std::size_t block = 0;            ///< chart block index
    std::uint64_t start_bar = 0;
    std::uint64_t bars_per_line = 2;
};

struct SongPlan {
    std::vector<PlannedBlock> blocks;     ///< in bar order
    std::uint64_t n = 0;                  ///< the song's bar count
    std::uint64_t seed = 1;
    std::uint32_t missed_per_mille = 0;   ///< words the recogniser did not hear
    std::uint32_t wrong_per_mille = 0;    ///< words heard as a filler
    std::uint32_t beats_per_bar = 4;
    std::uint64_t frames_per_bar = 88200; ///< 4 beats at 120 BPM, 44,100 Hz
};

struct SyntheticSong {
    std::vector<SungSegment> segments;      ///< one per heard word, in order
    BarWords words;                         ///< alignment form
    BarWords vote_words;                    ///< vote form
    VoicedBars voiced;
    std::vector<HarmonyVector> harmony;     ///< n vectors; zero where no block is played
};

/** Bars one planned block lasts: its lines with lyric words (or, for a chords-only block, its
    lines, at least one) times its bars per line.  */
[[nodiscard]] std::uint64_t planned_block_bars(const Chart& chart, const PlannedBlock& p);

/** The song of a plan.  */
[[nodiscard]] SyntheticSong generate_song(const Chart& chart, const SongPlan& plan);

/** Every chart block once, in chart order, back to back from `first_bar`, with `tail_bars`
    of silence at the end.  */
struct InOrder {
    std::uint64_t first_bar = 4;
    std::uint64_t bars_per_line = 2;
    std::uint64_t tail_bars = 4;
    std::uint64_t seed = 1;
};
[[nodiscard]] SongPlan plan_in_chart_order(const Chart& chart, const InOrder& how);

/** The shape of a generated chart: a chords-only Intro, then verses with new words and a chorus
    repeated with the same words (a pre-chorus and a chords-only Solo now and then), an ending. */
struct ChartShape {
    std::size_t blocks = 8;
    std::size_t lines_per_block = 4;
    std::size_t words_per_line = 6;
    std::uint64_t seed = 7;
};

/** The text of a generated chart with section headers and chord lines.  */
[[nodiscard]] std::string synthetic_chart_text(const ChartShape& shape);

}  // namespace tavrilen::library::testing
