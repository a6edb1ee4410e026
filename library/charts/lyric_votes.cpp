/*
 * Guesses the lyric group sung in each bar from the heard words and cuts the guesses into spans.
 * `word_spread` must be built from the same sets that `vote_bar_groups` scores, since it supplies
 * the weight of each word. The raw guesses then go through `clean_guesses`, which edits them in
 * place, and `spans_from_guesses` turns the list into contiguous runs.
 */
#include "library/charts/lyric_votes.h"

#include <cmath>

namespace tavrilen::library {

WordSpread word_spread(const GroupWordSets& sets)
{
    WordSpread spread;
    for (const auto& [key, set] : sets)
        for (const std::string& w : set.words()) ++spread[w];
    return spread;
}

BarGuesses vote_bar_groups(const BarWords& vote_words, const VoicedBars& voiced,
                           const GroupWordSets& sets, const std::vector<BlockKey>& keys,
                           const WordSpread& spread)
{
    const std::size_t n = vote_words.size();
    BarGuesses guesses(n);
    const auto groups = static_cast<float>(keys.size());
    std::vector<const PrefixWordSet*> by_key;
    by_key.reserve(keys.size());
    for (BlockKey k : keys) {
        const auto it = sets.find(k);
        // A key without a set keeps its slot as null, so index g means the same group in `keys`,
        // `by_key`, `score` and `scored`.
        by_key.push_back(it == sets.end() ? nullptr : &it->second);
    }
    std::vector<float> score(keys.size());
    std::vector<bool> scored(keys.size());
    struct Entry {
        std::int64_t offset;
        float weight;
    };
    constexpr Entry kWindow[] = {{-1, 0.5F}, {0, 1.0F}, {1, 0.5F}};

    for (std::size_t b = 0; b < n; ++b) {
        // Only the bar being guessed must be voiced; the window below also reads words from
        // unvoiced neighbours.
        if (!is_voiced(voiced, b)) continue;
        std::fill(score.begin(), score.end(), 0.0F);
        std::fill(scored.begin(), scored.end(), false);
        float total = 0.0F;
        for (const Entry& e : kWindow) {
            const auto bar = static_cast<std::int64_t>(b) + e.offset;
            if (bar < 0 || bar >= static_cast<std::int64_t>(n)) continue;
            for (const std::string& w : vote_words[static_cast<std::size_t>(bar)]) {
                const auto d = spread.find(w);
                float weight = d != spread.end() && d->second > 0
                                   ? std::log(groups / static_cast<float>(d->second) + 1.0F)
                                   : 0.35F;
                weight = weight * e.weight;
                for (std::size_t g = 0; g < keys.size(); ++g) {
                    const PrefixWordSet* set = by_key[g];
                    if (set == nullptr) continue;
                    if (set->contains(w)) {
                        score[g] += weight;
                        scored[g] = true;
                    } else if (set->prefix_match(w)) {
                        score[g] += 0.7F * weight;
                        scored[g] = true;
                    }
                }
                // Added once per word whether or not a group matched, so unknown words lower the
                // share of every group.
                total += weight;
            }
        }
        if (total < 0.8F) continue;
        std::size_t best = keys.size();
        // The strict comparison leaves a tie with the group that comes first in `keys`. `scored`
        // keeps groups without a match out of the choice.
        for (std::size_t g = 0; g < keys.size(); ++g)
            if (scored[g] && (best == keys.size() || score[g] > score[best])) best = g;
        if (best == keys.size()) continue;
        if (score[best] / total >= 0.25F) guesses[b] = keys[best];
    }
    return guesses;
}

void fill_guess_gaps(BarGuesses& guesses)
{
    const std::size_t n = guesses.size();
    std::size_t b = 0;
    while (b < n) {
        if (guesses[b]) {
            ++b;
            continue;
        }
        std::size_t end = b;
        while (end < n && !guesses[end]) ++end;
        const std::size_t len = end - b;
        // The gap needs a guessed bar on both sides, so gaps touching either end of the song stay
        // open.
        if (b > 0 && end < n && len <= 2 && guesses[b - 1] == guesses[end])
            for (std::size_t i = b; i < end; ++i) guesses[i] = guesses[b - 1];
        b = end;
    }
}

void clean_guesses(BarGuesses& guesses)
{
    fill_guess_gaps(guesses);
    const std::size_t n = guesses.size();
    // Resetting in place is sound: a lonely guess differs from both neighbours, so removing it
    // cannot change their own test. In A A B A A the B is dropped here and the second gap fill
    // then closes the hole with A.
    for (std::size_t b = 0; b < n; ++b) {
        if (!guesses[b]) continue;
        const bool before = b > 0 && guesses[b - 1] == guesses[b];
        const bool after = b + 1 < n && guesses[b + 1] == guesses[b];
        if (!before && !after) guesses[b].reset();
    }
    fill_guess_gaps(guesses);
}

std::vector<KeyedSpan> spans_from_guesses(const BarGuesses& guesses)
{
    std::vector<KeyedSpan> out;
    const std::size_t n = guesses.size();
    std::size_t b = 0;
    while (b < n) {
        std::size_t end = b + 1;
        while (end < n && guesses[end] == guesses[b]) ++end;
        const KeyedSpan run{b, end - b, guesses[b]};
        // The span before is always keyed here, because adjacent unguessed bars already form one
        // run. Six bars of A, two without a guess and five of B give spans of 8 and 5 bars; a
        // short unguessed run at the very start has nothing to join and stays.
        if (!run.key && run.bars < 3 && !out.empty())
            out.back().bars += run.bars;
        else
            out.push_back(run);
        b = end;
    }
    return out;
}

}  // namespace tavrilen::library
