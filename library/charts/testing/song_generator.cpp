/*
 * Builds seeded test songs in stages that callers chain: chart text is written, parsed elsewhere
 * into a Chart, laid out on bars by plan_in_chart_order and then sung by generate_song. The
 * planner and the generator both measure a block with planned_block_bars, so the bars reserved for
 * a block are the bars its chords fill. Each public function that needs randomness makes its own
 * Random from the seed it is given, so calls share no state.
 */
#include "library/charts/testing/song_generator.h"

#include <array>
#include <string_view>

#include "library/charts/chord_templates.h"

namespace tavrilen::library::testing {

namespace {

/** splitmix64: the same numbers on every platform and standard library.  */
struct Random {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // A zero n gives 0 without advancing the state; otherwise the result lies in 0 to n - 1.
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
};

// The fillers "oh" and "uh" are too short for the vote form, so they show up in the alignment form
// only.
constexpr std::array<std::string_view, 6> kFillers{"uou", "yeah", "oh", "hmm", "iê", "uh"};

// Lines without words are dropped, so positions in the result count sung lines and can differ from
// positions in block.lines.
std::vector<std::vector<std::string>> lyric_lines(const ChartBlock& block)
{
    std::vector<std::vector<std::string>> out;
    for (const ChartLine& l : block.lines)
        if (auto w = chart_text_words(l.lyrics); !w.empty()) out.push_back(std::move(w));
    return out;
}

}  // namespace

// With 2 bars per line, a block of six lines of which four have words lasts 8 bars, a chords-only
// block of three lasts 6 and an empty one 2. An index outside the chart throws from at().
std::uint64_t planned_block_bars(const Chart& chart, const PlannedBlock& p)
{
    const ChartBlock& block = chart.blocks.at(p.block);
    std::uint64_t lines = lyric_lines(block).size();
    if (lines == 0) lines = std::max<std::uint64_t>(block.lines.size(), 1);
    return lines * p.bars_per_line;
}

// The per-bar vectors are sized to plan.n first and later bars are skipped, but segments are kept
// even when their frame lies past the last bar.
SyntheticSong generate_song(const Chart& chart, const SongPlan& plan)
{
    SyntheticSong song;
    song.words.resize(plan.n);
    song.vote_words.resize(plan.n);
    song.voiced.assign(plan.n, false);
    song.harmony.assign(plan.n, HarmonyVector{});
    Random rng{plan.seed};
    const std::uint64_t fpb = plan.frames_per_bar;
    // With the default 88200 frames and 4 beats this is 264600 / 16, cut to 16537 frames. The max
    // avoids dividing by zero beats.
    const std::uint64_t vote_shift = 3 * fpb / (4 * std::max<std::uint32_t>(plan.beats_per_bar, 1));

    for (const PlannedBlock& p : plan.blocks) {
        const ChartBlock& block = chart.blocks.at(p.block);
        const std::uint64_t bars = planned_block_bars(chart, p);

        // Harmony: the block's chords spread evenly over its bars.
        const std::vector<std::string> chords = block_chord_words(block.lines);
        // Integer scaling keeps the index below the chord count: 4 chords over 8 bars hold two
        // bars each, while 8 chords over 4 bars use only chords 0, 2, 4 and 6.
        for (std::uint64_t k = 0; k < bars && !chords.empty(); ++k) {
            const std::uint64_t bar = p.start_bar + k;
            if (bar >= plan.n) break;
            if (auto t = chord_text_template(chords[k * chords.size() / bars])) song.harmony[bar] = *t;
        }

        const auto lines = lyric_lines(block);
        for (std::size_t j = 0; j < lines.size(); ++j) {
            const std::uint64_t line_start = p.start_bar + j * p.bars_per_line;
            for (std::uint64_t k = 0; k < p.bars_per_line; ++k)
                if (line_start + k < plan.n) song.voiced[line_start + k] = true;
            const std::uint64_t m = lines[j].size();
            for (std::uint64_t i = 0; i < m; ++i) {
                // Multiplying before dividing keeps the even spacing: 4 words over 2 bars of 88200
                // frames fall 22050, 66150, 110250 and 154350 frames after the line starts.
                const std::uint64_t frame = line_start * fpb + p.bars_per_line * fpb * (2 * i + 1) / (2 * m);
                // One roll settles the word's fate: with 100 missed and 50 wrong, 0 to 99 drops
                // it, 100 to 149 makes it a filler and the rest keep it. A filler costs a second
                // draw, so changing the rates also shifts the rolls of later words.
                const std::uint64_t roll = rng.below(1000);
                if (roll < plan.missed_per_mille) continue;
                std::string word = lines[j][i];
                if (roll < plan.missed_per_mille + plan.wrong_per_mille)
                    word = std::string(kFillers[rng.below(kFillers.size())]);
                song.segments.push_back({frame, word});
                if (const std::uint64_t bar = frame / fpb; bar < plan.n) song.words[bar].push_back(word);
                // The shift can carry a word over a bar line: frame 80000 is in bar 0, but 96537
                // is in bar 1.
                if (const std::uint64_t bar = (frame + vote_shift) / fpb; bar < plan.n && char_count(word) > 2)
                    song.vote_words[bar].push_back(word);
            }
        }
    }
    return song;
}

// Blocks of 8 and 6 bars from bar 4 start at 4 and 12; with a tail of 4 the song has 22 bars. The
// noise rates stay at zero unless the caller sets them on the returned plan.
SongPlan plan_in_chart_order(const Chart& chart, const InOrder& how)
{
    SongPlan plan;
    plan.seed = how.seed;
    std::uint64_t pos = how.first_bar;
    for (std::size_t b = 0; b < chart.blocks.size(); ++b) {
        PlannedBlock p{b, pos, how.bars_per_line};
        pos += planned_block_bars(chart, p);
        plan.blocks.push_back(p);
    }
    plan.n = pos + how.tail_bars;
    return plan;
}

std::string synthetic_chart_text(const ChartShape& shape)
{
    Random rng{shape.seed};
    static constexpr std::array<std::string_view, 12> kOnsets{"b", "c", "d", "f", "g", "l", "m", "n", "p", "r", "s", "t"};
    static constexpr std::array<std::string_view, 5> kVowels{"a", "e", "i", "o", "u"};
    static constexpr std::array<std::string_view, 8> kChords{"G", "D", "Em", "C", "Am7", "D/F#", "Bm", "C7M"};
    auto word = [&] {
        std::string w;
        // Two to four syllables of two letters give words of 4 to 8 letters, long enough for the
        // vote form.
        const std::uint64_t syllables = 2 + rng.below(3);
        for (std::uint64_t s = 0; s < syllables; ++s)
            w += std::string(kOnsets[rng.below(kOnsets.size())]) + std::string(kVowels[rng.below(kVowels.size())]);
        return w;
    };
    auto chord_line = [&] {
        std::string line;
        for (int c = 0; c < 4; ++c) line += std::string(c ? "   " : "") + std::string(kChords[rng.below(kChords.size())]);
        return line + "\n";
    };
    auto stanza = [&] {
        std::string text;
        for (std::size_t l = 0; l < shape.lines_per_block; ++l) {
            text += chord_line();
            for (std::size_t w = 0; w < shape.words_per_line; ++w) text += (w ? " " : "") + word();
            text += "\n";
        }
        return text;
    };

    // Drawn once before the loop so that every repeat has identical words and chords. Moving these
    // draws would change the whole text for a given seed.
    const std::string chorus = stanza();
    const std::string pre = stanza();
    std::string text = "[Intro]\n" + chord_line() + "\n";
    std::size_t verse = 0;
    for (std::size_t b = 1; b < shape.blocks; ++b) {
        // Eight blocks come out as Intro, Verso 1, Pré-refrão, Refrão, Solo, Refrão, Verso 2,
        // Final. The last block is the ending whatever its phase, and a count of 0 or 1 leaves
        // just the Intro.
        const std::size_t phase = (b - 1) % 5;
        if (b + 1 == shape.blocks) text += "[Final]\n" + chord_line() + chord_line();
        else if (phase == 0) text += "[Verso " + std::to_string(++verse) + "]\n" + stanza();
        else if (phase == 1) text += "[Pré-refrão]\n" + pre;
        else if (phase == 2 || phase == 4) text += "[Refrão]\n" + chorus;
        else text += "[Solo]\n" + chord_line() + chord_line();
        text += "\n";
    }
    return text;
}

}  // namespace tavrilen::library::testing
