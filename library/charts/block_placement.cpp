/*
 * Turns chart blocks into keyed runs of bars. place_chart_blocks profiles the blocks and scores
 * all placements once, then searches for the best path again and again under different line
 * lengths per block kind, keeping each change that pays. The winning path must pass
 * path_meets_voice before spans_of_block_path converts it to runs. Profile numbers index the
 * profiles, the bar counts and the scores alike, while a profile's block field leads back to the
 * chart.
 */
#include "library/charts/block_placement.h"

#include <algorithm>

#include <fmt/format.h>

#include "library/charts/chart_trace.h"

namespace tavrilen::library {
namespace {

// Sorting comes first because unique drops equal neighbours alone; it also fixes the order in
// which kinds are tried, and so the result when changes compete.
std::vector<std::string> sung_kinds(const std::vector<BlockProfile>& profiles,
                                    const std::vector<ChartBlock>& blocks)
{
    std::vector<std::string> kinds;
    for (const BlockProfile& p : profiles)
        if (p.is_sung()) kinds.push_back(blocks[p.block].kind);
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    return kinds;
}

// Looser than a sung line, which needs a word of more than two characters: a block whose lyrics
// are just short words still gets its key.
bool has_lyrics(const ChartBlock& block)
{
    return std::any_of(block.lines.begin(), block.lines.end(),
                       [](const ChartLine& l) { return !split_white_space(l.lyrics).empty(); });
}

}  // namespace

bool path_meets_voice(const BlockPath& path, const std::vector<BlockProfile>& profiles,
                      const LineBars& line_bars, const VoicedBars& voiced)
{
    std::uint64_t sung = 0;
    std::uint64_t voiced_lines = 0;
    for (const BlockPlacement& pl : path.placements) {
        const std::vector<LineProfile>& lines = profiles[pl.profile].lines;
        const std::vector<std::uint64_t>& bars = line_bars.lines[pl.profile][pl.length];
        std::uint64_t c = pl.start_bar;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].sung) {
                ++sung;
                std::uint64_t v = 0;
                for (std::uint64_t b = c; b < c + bars[i]; ++b) v += is_voiced(voiced, b) ? 1 : 0;
                // Doubling the count keeps the test in whole numbers: 1 voiced bar of 2 passes (2
                // >= 2), 1 of 3 does not (2 < 3).
                if (2 * v >= bars[i]) ++voiced_lines;
            }
            // Chord-only lines are not counted but still take up bars, so the position moves on
            // for them too.
            c += bars[i];
        }
    }
    // Taking at least 1 for the sung count makes a path without sung lines fail, as 0 is below
    // 0.6.
    return !(static_cast<float>(voiced_lines) < 0.6F * static_cast<float>(std::max<std::uint64_t>(sung, 1)));
}

std::vector<KeyedSpan> spans_of_block_path(const BlockPath& path, const std::vector<BlockProfile>& profiles,
                                           const LineBars& line_bars, const std::vector<ChartBlock>& blocks,
                                           std::uint64_t n)
{
    std::vector<KeyedSpan> spans;
    // The first bar not yet in a run. Placements must come in bar order without overlap, or the
    // unsigned lengths below would wrap.
    std::uint64_t c = 0;
    for (const BlockPlacement& pl : path.placements) {
        const BlockProfile& profile = profiles[pl.profile];
        const std::vector<LineProfile>& lines = profile.lines;
        const std::vector<std::uint64_t>& bars = line_bars.lines[pl.profile][pl.length];

        const auto first_sung = std::find_if(lines.begin(), lines.end(), [](const LineProfile& l) { return l.sung; });
        std::vector<std::size_t> cuts{0};
        if (first_sung != lines.end())
            for (std::size_t i = 2; i < lines.size(); ++i)
                if (lines[i].sung && lines[i].words.words() == first_sung->words.words() && i >= cuts.back() + 2)
                    cuts.push_back(i);

        // Holds one entry more than there are lines; the last is the block's full length, which
        // ends the final piece.
        std::vector<std::uint64_t> offsets{0};
        for (std::uint64_t b : bars) offsets.push_back(offsets.back() + b);

        const std::optional<BlockKey> key =
            has_lyrics(blocks[profile.block]) ? std::optional<BlockKey>(blocks[profile.block].group) : std::nullopt;
        for (std::size_t j = 0; j < cuts.size(); ++j) {
            const std::uint64_t a = pl.start_bar + offsets[cuts[j]];
            const std::uint64_t b = pl.start_bar + (j + 1 < cuts.size() ? offsets[cuts[j + 1]] : offsets.back());
            // A short gap is not emitted, so the next run starts at c instead of a: with c = 2 and
            // a = 4 the block takes bars 2 and 3 as well.
            if (c < a && (c == 0 || a - c > 2)) {
                spans.push_back({c, a - c, std::nullopt});
                c = a;
            }
            spans.push_back({c, b - c, key});
            c = b;
        }
    }
    if (c < n) spans.push_back({c, n - c, std::nullopt});
    return spans;
}

std::optional<std::vector<KeyedSpan>> place_chart_blocks(const std::vector<ChartBlock>& blocks,
                                                         const BarWords& vote_words,
                                                         const VoicedBars& voiced, std::uint64_t n,
                                                         std::uint64_t* searches)
{
    std::uint64_t runs = 0;
    // Set before the early return below, so a chart that is turned down reports zero searches.
    if (searches != nullptr) *searches = 0;
    const std::vector<BlockProfile> profiles = profile_chart_blocks(blocks);
    std::size_t sung_lines = 0;
    for (const BlockProfile& p : profiles) sung_lines += p.sung_lines();
    if (profiles.empty() || sung_lines < 2) return std::nullopt;

    const LineBars line_bars = line_bar_counts(profiles);
    const PlacementScores scores = placement_scores(profiles, line_bars, vote_words, voiced, n);
    const auto search = [&](const LengthChoice& choice) {
        ++runs;
        return best_block_path(restrict_line_lengths(scores, choice, profiles, blocks), profiles, line_bars,
                               voiced, blocks, n);
    };

    const std::vector<std::string> kinds = sung_kinds(profiles, blocks);
    LengthChoice choice;
    for (const std::string& kind : kinds) choice[kind] = 1;
    std::optional<BlockPath> best = search(choice);

    for (int pass = 0; pass < 3; ++pass) {
        bool accepted = false;
        for (const std::string& kind : kinds)
            for (std::size_t k = 0; k < kLineLengths; ++k) {
                // The current length is read afresh each time, since an accepted trial changes it
                // within this loop.
                if (choice[kind] == k) continue;
                LengthChoice trial = choice;
                trial[kind] = k;
                std::optional<BlockPath> r = search(trial);
                if (r && (!best || r->score - best->score > 0.001F)) {
                    best = std::move(r);
                    choice = std::move(trial);
                    accepted = true;
                }
            }
        if (!accepted) break;
    }

    // With no path under any tried choice, the unrestricted scores get one last search, in which
    // blocks of one kind may differ in line length.
    if (!best) {
        ++runs;
        best = best_block_path(scores, profiles, line_bars, voiced, blocks, n);
    }
    if (searches != nullptr) *searches = runs;
    if (!best) return std::nullopt;

    // Traced before the voice check, so a path that is then rejected shows up as well.
    if (trace_enabled(kDebugChart))
        for (const BlockPlacement& pl : best->placements)
            write_trace(fmt::format("  {} no compasso {} com linhas de {}\n", blocks[profiles[pl.profile].block].name,
                                    pl.start_bar + 1, pl.length + 1));

    if (!path_meets_voice(*best, profiles, line_bars, voiced)) return std::nullopt;
    return spans_of_block_path(*best, profiles, line_bars, blocks, n);
}

}  // namespace tavrilen::library
