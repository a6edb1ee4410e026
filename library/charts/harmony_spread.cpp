/*
 * Turns scattered bar votes into song-wide lyric spans by filling one per-bar list of groups in
 * stages. Parts with enough votes become anchors and fill their bars first. The best-voted anchor
 * of each group is then slid over the song, and local peaks in its harmony score that are voiced
 * and strong enough become candidates. Candidates claim bars from the highest score down and take
 * free bars only, so the order of the stages decides who wins an overlap.
 */
#include "library/charts/harmony_spread.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "library/charts/lyric_votes.h"

namespace tavrilen::library {
namespace {

struct Anchor {
    std::uint64_t start = 0;
    std::uint64_t bars = 0;
    BlockKey group = 0;
    std::uint64_t count = 0;
};

struct Candidate {
    std::uint64_t start = 0;
    std::uint64_t bars = 0;
    float score = 0.0F;
    BlockKey group = 0;
};

}  // namespace

float harmony_window_score(const std::vector<HarmonyVector>& harmony, std::uint64_t s,
                           std::uint64_t i, std::uint64_t l)
{
    // 10 and 11 are -2 and -1 modulo 12, which keeps the index unsigned.
    constexpr std::uint64_t kShifts[] = {0, 1, 2, 10, 11};
    // Stays at the lowest float when no shift gives a number, which then fails the 0.55 test in
    // assign_parts_by_harmony.
    float best = std::numeric_limits<float>::lowest();
    const float inv = 1.0F / static_cast<float>(l);
    for (std::uint64_t t : kShifts) {
        float sum = 0.0F;
        for (std::uint64_t j = 0; j < l; ++j) {
            const HarmonyVector& a = harmony[i + j];
            const HarmonyVector& b = harmony[s + j];
            for (std::uint64_t k = 0; k < 12; ++k) sum += a[(k + t) % 12] * b[k];
        }
        const float p = inv * sum;
        if (std::isnan(p)) continue;
        if (p > best) best = p;
    }
    return best;
}

std::vector<KeyedSpan> assign_parts_by_harmony(
    const BarGuesses& guesses, std::uint32_t n, const VoicedBars& voiced,
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& parts,
    const std::vector<HarmonyVector>& harmony)
{
    const auto guess = [&](std::uint64_t b) -> std::optional<BlockKey> {
        return b < guesses.size() ? guesses[b] : std::nullopt;
    };

    // Anchors: parts clamped to the song whose voted bars agree enough on one group.
    std::vector<Anchor> anchors;
    for (auto [start, bars] : parts) {
        if (start >= n) continue;
        bars = std::min<std::uint64_t>(bars, n - start);
        std::map<BlockKey, std::uint64_t> counts;
        for (std::uint64_t b = start; b < start + bars; ++b)
            if (const auto g = guess(b)) ++counts[*g];
        // Two votes suffice below 12 bars, then a quarter rounded down: 12 bars need 3, 16 need 4.
        const std::uint64_t threshold = bars < 12 ? 2 : bars / 4;
        const std::pair<const BlockKey, std::uint64_t>* best = nullptr;
        // The map runs in key order and the comparison is strict, so a tie goes to the smaller
        // group key.
        for (const auto& c : counts)
            if (c.second >= threshold && (best == nullptr || c.second > best->second)) best = &c;
        if (best != nullptr) anchors.push_back({start, bars, best->first, best->second});
    }

    BarGuesses assigned(n);
    for (const Anchor& a : anchors)
        for (std::uint64_t b = a.start; b < a.start + a.bars; ++b) assigned[b] = a.group;

    // The anchor with the most votes stands for its group; the earlier one on equal counts.
    std::vector<Anchor> best_of_group;
    for (const Anchor& a : anchors) {
        auto it = std::find_if(best_of_group.begin(), best_of_group.end(),
                               [&](const Anchor& x) { return x.group == a.group; });
        if (it == best_of_group.end())
            best_of_group.push_back(a);
        else if (a.count > it->count)
            *it = a;
    }

    std::vector<Candidate> candidates;
    std::vector<float> scores;
    // Too few harmony vectors: the anchors stand alone rather than reading past the list.
    if (harmony.size() < n) best_of_group.clear();
    for (const Anchor& a : best_of_group) {
        const std::uint64_t l = a.bars;
        if (l < 2 || l > n) continue;
        const std::uint64_t last = n - l;
        scores.assign(last + 1, 0.0F);
        for (std::uint64_t i = 0; i <= last; ++i) scores[i] = harmony_window_score(harmony, a.start, i, l);
        for (std::uint64_t i = 0; i <= last; ++i) {
            const float sc = scores[i];
            const std::uint64_t lo = i >= 2 ? i - 2 : 0;
            const std::uint64_t hi = std::min(i + 2, last);
            bool peak = true;
            // Only a strictly higher neighbour within two bars rules a window out, so equal scores
            // side by side both remain.
            for (std::uint64_t m = lo; m <= hi && peak; ++m) peak = !(sc < scores[m]);
            if (!peak) continue;
            std::uint64_t voiced_bars = 0;
            for (std::uint64_t b = i; b < i + l; ++b) voiced_bars += is_voiced(voiced, b) ? 1 : 0;
            if (static_cast<float>(voiced_bars) < 0.4F * static_cast<float>(l)) continue;
            if (!(sc >= 0.55F)) continue;
            candidates.push_back({i, l, sc, a.group});
        }
    }
    // Stable, so equal scores keep the order in which their groups were first anchored, then that
    // of their bars.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& x, const Candidate& y) { return x.score > y.score; });

    for (const Candidate& c : candidates) {
        std::uint64_t free = 0;
        for (std::uint64_t b = c.start; b < c.start + c.bars; ++b) free += assigned[b] ? 0 : 1;
        // Three quarters must be free: of 8 bars, 6 pass (24 against 24) and 5 fail (20 against
        // 24). An anchor's match with itself has no free bar and drops out here.
        if (4 * free < 3 * c.bars) continue;
        for (std::uint64_t b = c.start; b < c.start + c.bars; ++b)
            if (!assigned[b]) assigned[b] = c.group;
    }
    return spans_from_guesses(assigned);
}

}  // namespace tavrilen::library
