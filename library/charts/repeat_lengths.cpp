/*
 * Evens out repeated spans by trying every combination of small shifts. equalize_repeat_lengths
 * copies starts and content keys out of the spans, marks the spans whose key occurs at least
 * twice, and scores each valid combination with repeat_length_mismatch; has_same_length_twin
 * decides whether a moved start is acceptable. The last span has a start but no length here, so
 * the loops over lengths stop one before it. The spans are written once, at the end, and only for
 * a strictly lower score.
 */
#include "library/charts/repeat_lengths.h"

#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "library/charts/chart_trace.h"

namespace tavrilen::library {

namespace {

std::string bracketed(const std::vector<std::int64_t>& starts)
{
    std::string out = "[";
    for (std::size_t i = 0; i < starts.size(); ++i) out += (i ? ", " : "") + std::to_string(starts[i]);
    return out + "]";
}

// Needs i + 1 < starts.size(); the callers' loop bounds and the early return in
// has_same_length_twin ensure it.
std::int64_t length_of(const std::vector<std::int64_t>& starts, std::size_t i)
{
    return starts[i + 1] - starts[i];
}

}  // namespace

std::int64_t repeat_length_mismatch(const std::vector<bool>& repeated, const std::vector<ContentKey>& keys,
                                    const std::vector<std::int64_t>& starts)
{
    const std::size_t a = starts.size();
    std::int64_t sum = 0;
    for (std::size_t i = 0; i + 1 < a; ++i) {
        if (!repeated[i]) continue;
        // The maximum marks "no other span with this key"; such a span adds nothing to the sum.
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        for (std::size_t j = 0; j + 1 < a; ++j) {
            if (j == i || keys[j] != keys[i]) continue;
            const std::int64_t d = length_of(starts, i) - length_of(starts, j);
            // A pair is counted from both sides: lengths 8 7 9 8 with keys A B A B give 1 for each
            // of the four spans, 4 in all.
            best = std::min(best, d < 0 ? -d : d);
        }
        if (best != std::numeric_limits<std::int64_t>::max()) sum += best;
    }
    return sum;
}

bool has_same_length_twin(std::size_t b, const std::vector<ContentKey>& keys, const std::vector<std::int64_t>& starts)
{
    const std::size_t a = starts.size();
    if (b + 1 >= a) return false;
    for (std::size_t j = 0; j + 1 < a; ++j)
        if (j != b && keys[j] == keys[b] && length_of(starts, j) == length_of(starts, b)) return true;
    return false;
}

void equalize_repeat_lengths(std::vector<BlockSpan>& spans, std::size_t count, const std::vector<ChartBlock>& blocks,
                             const std::vector<BlockWords>& tables)
{
    const std::size_t a = std::min(count, spans.size());
    // A start can move only between two spans that both have lengths, which takes three starts.
    if (a < 3) return;
    std::vector<std::int64_t> starts(a);
    std::vector<ContentKey> keys(a);
    for (std::size_t i = 0; i < a; ++i) {
        starts[i] = static_cast<std::int64_t>(spans[i].start_bar);
        keys[i] = content_key(blocks, tables, spans[i].block);
    }
    std::vector<bool> repeated(a, false);
    for (std::size_t i = 0; i + 1 < a; ++i) {
        std::size_t same = 0;
        // The count includes span i itself, hence the 2 below.
        for (std::size_t j = 0; j + 1 < a; ++j) same += keys[j] == keys[i] ? 1 : 0;
        repeated[i] = same >= 2;
    }
    std::vector<std::size_t> movable;
    for (std::size_t m = 1; m + 1 < a; ++m)
        if (repeated[m - 1] && repeated[m]) movable.push_back(m);
    // Ten starts give 3^10 = 59049 combinations, and each further one would triple that.
    if (movable.empty() || movable.size() > 10) return;

    const std::int64_t m0 = repeat_length_mismatch(repeated, keys, starts);
    std::int64_t best_v = m0;
    std::size_t best_moves = 0;
    std::vector<std::int64_t> best = starts;

    std::vector<int> shift(movable.size(), -1);
    std::vector<std::int64_t> trial(a);
    for (;;) {
        trial = starts;
        std::size_t moves = 0;
        for (std::size_t k = 0; k < movable.size(); ++k) {
            trial[movable[k]] += shift[k];
            moves += shift[k] != 0 ? 1 : 0;
        }
        bool valid = true;
        for (std::size_t i = 1; i < a && valid; ++i) valid = trial[i] > trial[i - 1];
        // Both spans beside a moved start must have an exact twin after all shifts are applied, so
        // a move that merely narrows a difference is refused.
        for (std::size_t k = 0; k < movable.size() && valid; ++k)
            if (shift[k] != 0)
                valid = has_same_length_twin(movable[k] - 1, keys, trial) && has_same_length_twin(movable[k], keys, trial);
        if (valid) {
            const std::int64_t v = repeat_length_mismatch(repeated, keys, trial);
            // Among equal scores the fewest moves win. best_moves starts at 0, so a combination
            // that only ties with the unmoved starts is never taken.
            if (v < best_v || (v == best_v && moves < best_moves)) {
                best_v = v;
                best_moves = moves;
                best = trial;
            }
        }
        // Odometer: the first movable start turns fastest.
        std::size_t k = 0;
        while (k < shift.size() && shift[k] == 1) shift[k++] = -1;
        // Every shift has wrapped from 1 back to -1: all combinations were tried.
        if (k == shift.size()) break;
        ++shift[k];
    }

    if (best_v >= m0) return;
    if (trace_enabled(kDebugChart))
        write_trace(fmt::format("    mesmo bloco, mesmo tamanho: comecos {} -> {}\n", bracketed(starts), bracketed(best)));
    // The first start never moves and valid starts rise strictly, so no negative value reaches the
    // cast.
    for (std::size_t i = 0; i < a; ++i) spans[i].start_bar = static_cast<std::uint64_t>(best[i]);
    // Ends are only ever pulled back. A start moved from 15 to 16 leaves the end before it at 15,
    // one from 17 to 16 cuts it to 16.
    for (std::size_t i = 0; i + 1 < a; ++i)
        spans[i].end_bar = std::min(spans[i].end_bar, spans[i + 1].start_bar);
}

}  // namespace tavrilen::library
