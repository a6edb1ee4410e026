/*
 * Chooses the sequence of block placements with the best total score by dynamic programming over
 * profile, line length and start bar. best_block_path seeds the possible first placements, extends
 * them bar by bar with costs for gaps, repeats and jumps back, then picks the best ending and
 * follows the back links to its start. restrict_line_lengths returns scores of the same form with
 * rows removed, so its result can be passed to best_block_path to hold each chosen kind to one
 * line length.
 */
#include "library/charts/block_path.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace tavrilen::library {
namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();
// Marks a cell with no predecessor, which ends the walk back, and also stands for no winner yet.
constexpr std::uint64_t kNoBack = std::numeric_limits<std::uint64_t>::max();
// The longest gap tried between two placements. Blocks further apart than 16 bars cannot follow
// each other in a path.
constexpr std::uint64_t kMaxGap = 16;

// Kinds a path may return to after moving past them. Others can only be entered from the profile
// just before or repeated directly.
bool may_go_back_to(std::string_view kind)
{
    return kind == "Tag" || kind == "Ponte" || kind == "Refrão" || kind == "Pré-refrão";
}

}  // namespace

PlacementScores restrict_line_lengths(const PlacementScores& scores, const LengthChoice& choice,
                                      const std::vector<BlockProfile>& profiles,
                                      const std::vector<ChartBlock>& blocks)
{
    PlacementScores out = scores;
    for (std::size_t p = 0; p < profiles.size() && p < scores.profiles(); ++p) {
        const std::size_t b = profiles[p].block;
        // A profile whose block is outside the chart, or whose kind has no choice, keeps all its
        // line lengths.
        if (b >= blocks.size()) continue;
        const auto it = choice.find(blocks[b].kind);
        if (it == choice.end()) continue;
        for (std::size_t k = 0; k < kLineLengths; ++k)
            if (k != it->second) out.clear_row(p, k);
    }
    return out;
}

std::optional<BlockPath> best_block_path(const PlacementScores& scores,
                                         const std::vector<BlockProfile>& profiles,
                                         const LineBars& line_bars, const VoicedBars& voiced,
                                         const std::vector<ChartBlock>& blocks, std::uint64_t n)
{
    const std::size_t P = std::min(profiles.size(), scores.profiles());
    // Start bars up to n - 1 are read from scores below, so a shorter table is refused.
    if (P == 0 || n == 0 || scores.bars() < n) return std::nullopt;

    // voiced_before[b]: voiced bars among 0 .. b - 1.
    std::vector<std::uint64_t> voiced_before(n + 1, 0);
    for (std::uint64_t b = 0; b < n; ++b) voiced_before[b + 1] = voiced_before[b] + (is_voiced(voiced, b) ? 1 : 0);
    // Counts voiced bars from from up to but not including to, and needs from <= to. If bars 2, 3
    // and 5 are voiced, voiced_in(3, 6) is 3 - 1 = 2.
    const auto voiced_in = [&](std::uint64_t from, std::uint64_t to) { return voiced_before[to] - voiced_before[from]; };

    // The start bar varies fastest. The walk back undoes this with % n and / n, so both must
    // change together.
    const auto cell = [n](std::uint64_t p, std::size_t k, std::uint64_t s) { return (p * kLineLengths + k) * n + s; };
    std::vector<float> best(P * kLineLengths * n, kNegInf);
    std::vector<std::uint64_t> back(best.size(), kNoBack);

    // Starts.
    for (std::uint64_t p = 0; p < std::min<std::size_t>(P, 2); ++p) {
        // A path may start at the second profile. Skipping the first costs 2 if it is sung and
        // nothing otherwise.
        const float v = p == 1 && profiles[0].is_sung() ? 2.0F : 0.0F;
        for (std::size_t k = 0; k < kLineLengths; ++k)
            for (std::uint64_t s = 0; s < n; ++s) {
                const float x = scores.at(p, k, s);
                if (x == kNegInf) continue;
                // A score of 9 with 5 voiced bars before the start gives 9 - 1.5 = 7.5, or 5.5
                // after skipping a sung first profile.
                best[cell(p, k, s)] = (x - v) - 0.3F * static_cast<float>(voiced_before[s]);
            }
    }

    // Gap costs depend only on where the gap starts and its length.
    const auto gap_cost = [&](std::uint64_t e, std::uint64_t g) -> float {
        if (g == 0) return 0.0F;
        // A single bar costs 4.2 even when unvoiced, where the rule below would charge 0.55.
        if (g == 1) return 4.0F + 0.2F * 1.0F;
        const std::uint64_t unvoiced = g - voiced_in(e, e + g);
        const auto gf = static_cast<float>(g);
        // Cheap when at least three quarters of the gap is unvoiced: 3 of 4 bars cost 0.7, 2 of 4
        // cost 4.8.
        return 4 * unvoiced >= 3 * g ? 0.5F + 0.05F * gf : 4.0F + 0.2F * gf;
    };
    std::vector<std::string_view> kinds(P);
    for (std::size_t p = 0; p < P; ++p)
        kinds[p] = profiles[p].block < blocks.size() ? std::string_view(blocks[profiles[p].block].kind) : std::string_view();

    float costs[kMaxGap + 1];
    // Start bars go outermost because placements lead to later bars, so a cell is final when it is
    // read. This relies on totals of at least 1.
    for (std::uint64_t s = 0; s < n; ++s)
        for (std::uint64_t p = 0; p < P; ++p)
            for (std::size_t k = 0; k < kLineLengths; ++k) {
                const float v = best[cell(p, k, s)];
                if (v == kNegInf) continue;
                const std::uint64_t total = line_bars.total[p][k];
                // Comparing with n - s avoids overflow in s + total.
                if (total >= n - s) continue;  // ends at the last bar: nothing can follow
                const std::uint64_t e = s + total;
                // Keeps e + g below n. With e = 12 and n = 20 the gaps are 0 to 7.
                const std::uint64_t gaps = std::min<std::uint64_t>(kMaxGap + 1, n - e);
                for (std::uint64_t g = 0; g < gaps; ++g) costs[g] = gap_cost(e, g);
                const std::uint64_t from = cell(p, k, s);
                // Moving to the next profile earns 1, repeating costs 2 and an allowed jump back
                // costs 2.5. Skipping forward is impossible.
                for (std::uint64_t q = 0; q < P && q <= p + 1; ++q) {
                    float t;
                    if (q == p + 1)
                        t = -1.0F;
                    else if (q == p)
                        t = 2.0F;
                    else if (may_go_back_to(kinds[q]))
                        t = 2.5F;
                    else
                        continue;
                    const float vt = v - t;
                    for (std::uint64_t g = 0; g < gaps; ++g) {
                        const float rest = vt - costs[g];
                        for (std::size_t k2 = 0; k2 < kLineLengths; ++k2) {
                            const float x = scores.at(q, k2, e + g);
                            if (x == kNegInf) continue;
                            const float candidate = x + rest;
                            const std::uint64_t to = cell(q, k2, e + g);
                            // On a tie the earlier candidate stays.
                            if (candidate > best[to]) {
                                best[to] = candidate;
                                back[to] = from;
                            }
                        }
                    }
                }
            }

    // End: the tail pays for its voiced bars.
    std::uint64_t winner = kNoBack;
    // A path may end at any profile, since reaching the last one is not required.
    float winner_score = kNegInf;
    for (std::uint64_t p = 0; p < P; ++p)
        for (std::size_t k = 0; k < kLineLengths; ++k)
            for (std::uint64_t s = 0; s < n; ++s) {
                const float v = best[cell(p, k, s)];
                if (v == kNegInf) continue;
                const std::uint64_t total = line_bars.total[p][k];
                // A block of 8 bars at 28 in a 40-bar song leaves bars 36 to 39. If all four are
                // voiced, they cost 1.2.
                const std::uint64_t tail = total >= n - s ? 0 : voiced_in(s + total, n);
                const float final_score = v - 0.3F * static_cast<float>(tail);
                if (winner == kNoBack || final_score > winner_score) {
                    winner = cell(p, k, s);
                    winner_score = final_score;
                }
            }
    if (winner == kNoBack) return std::nullopt;

    BlockPath path{winner_score, {}};
    for (std::uint64_t at = winner; at != kNoBack; at = back[at]) {
        const std::uint64_t s = at % n;
        const std::uint64_t pk = at / n;
        path.placements.push_back({pk / kLineLengths, static_cast<std::size_t>(pk % kLineLengths), s});
    }
    // The links run from the last placement to the first.
    std::reverse(path.placements.begin(), path.placements.end());
    return path;
}

}  // namespace tavrilen::library
