/*
 * Turns chart blocks into entries and keeps the bar counts learned while those entries are placed
 * in order. Estimates for sung blocks look for a length stored under the entry's key, then for
 * bars per line under that key, then fall back to the state's general value, so a learning step
 * changes what later entries are expected to take. The learning steps leave the state as it was
 * when their evidence is thin or out of range.
 */
#include "library/charts/block_entries.h"

#include <algorithm>
#include <cmath>

#include "library/charts/chart_words.h"
#include "platform/saturate.h"

namespace tavrilen::library {
namespace {

constexpr std::size_t kOpeningWords = 8;

bool ratio_counts(float r)
{
    return r >= 0.75F && r <= 6.0F;
}

/** Whether an entry strictly between a and b has line sets.  */
bool lyric_between(const std::vector<BlockEntry>& entries, std::size_t a, std::size_t b)
{
    for (std::size_t i = a + 1; i < b; ++i)
        if (entries[i].is_lyric()) return true;
    return false;
}

}  // namespace

std::uint64_t rounded_count(float x) noexcept
{
    return platform::saturate_cast<std::uint64_t>(std::round(x));
}

float snap_near_whole(float x) noexcept
{
    const float r = std::round(x);
    return std::fabs(x - r) <= 0.35F ? r : x;
}

std::vector<BlockEntry> make_block_entries(const std::vector<ChartBlock>& blocks)
{
    std::vector<BlockEntry> entries;
    entries.reserve(blocks.size());
    for (const ChartBlock& block : blocks) {
        BlockEntry e;
        e.kind = fixed_section_name(block.kind);
        LineCursor cursor{block.lines};
        while (auto line = next_line_words(cursor)) {
            e.line_sets.push_back(std::move(line->first));
            e.first_words.push_back(std::move(line->second));
        }
        // Whether the entry is lyric is known only after the loop above has collected its line
        // sets. The opening words are then read from the raw lines, including lines that gave no
        // set.
        if (e.is_lyric()) {
            for (const ChartLine& l : block.lines) {
                for (std::string& w : chart_text_words(l.lyrics)) {
                    if (e.opening_words.size() == kOpeningWords) break;
                    e.opening_words.push_back(std::move(w));
                }
                if (e.opening_words.size() == kOpeningWords) break;
            }
            // Group 1 with two line sets gives 1002, so blocks of one group with different numbers
            // of line sets learn separately.
            e.key = block.group * 1000 + e.line_sets.size();
        } else {
            if (block.bars) e.written_bars = *block.bars;
            e.key = block.group;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

float line_bars_of(const PlacementState& state, const BlockEntry& entry)
{
    const auto it = state.line_bars.find(entry.key);
    return it != state.line_bars.end() ? it->second : state.bars_per_line;
}

std::uint64_t expected_bars(const PlacementState& state, const BlockEntry& entry)
{
    if (const auto it = state.block_lengths.find(entry.key); it != state.block_lengths.end()) return it->second;
    return rounded_count(static_cast<float>(entry.line_sets.size()) * line_bars_of(state, entry));
}

std::uint64_t estimated_block_bars(const PlacementState& state, const BlockEntry& entry)
{
    if (!entry.is_lyric())
        return entry.written_bars ? rounded_count(static_cast<float>(*entry.written_bars) * state.scale) : 0;
    if (const auto it = state.block_lengths.find(entry.key); it != state.block_lengths.end()) return it->second;
    return std::max<std::uint64_t>(1, rounded_count(static_cast<float>(entry.line_sets.size()) * line_bars_of(state, entry)));
}

// Takes the bars from the previous start to k, less the scaled written bars between, as that
// block's length. With 4 lines at bar 0, a 2-bar instrumental and k = 12, used is 10 and a line
// takes 2.5 bars.
void learn_from_previous_block(PlacementState& state, const std::vector<BlockEntry>& entries, std::size_t c,
                               std::uint64_t k)
{
    if (!state.previous) return;
    const std::size_t p = state.previous->entry;
    const std::uint64_t s = state.previous->start;
    if (lyric_between(entries, p, c)) return;
    std::uint64_t lines = 0;
    float written = 0.0F;
    for (std::size_t i = p; i < c; ++i) {
        lines += entries[i].line_sets.size();
        if (!entries[i].is_lyric() && entries[i].written_bars)
            written += static_cast<float>(*entries[i].written_bars) * state.scale;
    }
    // Keeps k - s from wrapping and the division below from having a zero divisor.
    if (lines == 0 || k <= s) return;
    const float used = static_cast<float>(k - s) - written;
    if (!(used > 0.0F)) return;
    const float per_line = used / static_cast<float>(lines);
    if (!ratio_counts(per_line)) return;
    // The length is stored only if the key has none yet, while the general bars per line is
    // replaced either way.
    state.block_lengths.try_emplace(entries[p].key, rounded_count(used));
    state.bars_per_line = snap_near_whole(per_line);
}

void learn_scale_from_intro(PlacementState& state, const std::vector<BlockEntry>& entries, std::size_t c,
                            std::uint64_t k)
{
    std::uint64_t written = 0;
    std::uint64_t lines = 0;
    for (std::size_t i = 0; i < c; ++i) {
        lines += entries[i].line_sets.size();
        if (!entries[i].is_lyric()) written += entries[i].written_bars.value_or(0);
    }
    if (written == 0) return;
    // Bars left for the written blocks once the sung lines before c are counted at the general
    // rate. NaN also fails the test below.
    const float a = static_cast<float>(k) - static_cast<float>(lines) * state.bars_per_line;
    if (!(a > 0.5F)) return;
    const float r = a / static_cast<float>(written);
    // Distances are taken in the log, so half and double are equally far from 1. With 8 written
    // bars and a = 12, r is 1.5, which lies 0.29 from 2 and 0.41 from 1, so the factor becomes 2.
    // With a = 24, r = 3 is 0.41 from 2 and the scale stays as it was.
    float f = std::fabs(std::log(r)) < std::fabs(std::log(2.0F * r)) ? 1.0F : 0.5F;
    if (std::fabs(std::log(r / 2.0F)) < std::fabs(std::log(r / f))) f = 2.0F;
    if (std::fabs(std::log(r / f)) < 0.35F) state.scale = f;
}

void learn_line_bars(PlacementState& state, const BarContext& ctx, const std::vector<BlockEntry>& entries,
                     std::size_t c, std::uint64_t k)
{
    const BlockEntry& e = entries[c];
    const std::size_t m = e.line_sets.size();
    if (m < 2) return;
    std::vector<float> ratios;
    for (std::size_t i = 1; i < std::min<std::size_t>(m, 8); ++i) {
        const auto b = find_line_start(ctx, e.line_sets[i], k + i, std::min(k + 5 * i + 1, ctx.n));
        if (!b || *b < k) continue;
        const float ratio = static_cast<float>(*b - k) / static_cast<float>(i);
        if (ratio_counts(ratio)) ratios.push_back(ratio);  // finite by the range test
    }
    if (ratios.size() < 2) return;
    std::sort(ratios.begin(), ratios.end());
    // With an even number of ratios this is the upper of the middle two.
    const float v = snap_near_whole(ratios[ratios.size() / 2]);
    state.bars_per_line = v;
    state.line_bars.try_emplace(e.key, v);
}

std::uint64_t measure_block_length(const PlacementState& state, const BarContext& ctx,
                                   const std::vector<BlockEntry>& entries, std::size_t c, std::uint64_t k)
{
    const BlockEntry& e = entries[c];
    const std::size_t m = e.line_sets.size();
    if (const auto it = state.block_lengths.find(e.key); it != state.block_lengths.end())
        return std::max<std::uint64_t>(it->second, 1);
    const std::uint64_t est = std::max<std::uint64_t>(1, rounded_count(static_cast<float>(m) * line_bars_of(state, e)));
    // Goes back from the last line to the middle one. The lower bound of 1 keeps i from wrapping
    // below zero and from being a zero divisor; with fewer than two lines the loop does not run.
    for (std::size_t i = m == 0 ? 0 : m - 1; i >= std::max<std::size_t>(1, m / 2) && i < m; --i) {
        // A line that also occurs earlier in the block may be heard at that earlier place, so it
        // cannot mark the end.
        const bool repeated = std::any_of(e.line_sets.begin(), e.line_sets.begin() + static_cast<std::ptrdiff_t>(i),
                                          [&](const LineWordSet& s) { return s == e.line_sets[i]; });
        if (repeated) continue;
        const auto b = find_line_start(ctx, e.line_sets[i], k + i, std::min(k + 5 * i + 2, ctx.n));
        if (!b || *b < k) continue;
        const float t = static_cast<float>(*b - k) / static_cast<float>(i);
        if (!ratio_counts(t)) continue;
        const std::uint64_t len =
            (*b - k) + std::max<std::uint64_t>(1, rounded_count(t * static_cast<float>(m - i)));
        // Only a difference of one bar is snapped: 9 becomes 8, but 10 is compared with 12 and
        // stays 10.
        const std::uint64_t q = std::max<std::uint64_t>(4, (len + 2) / 4 * 4);
        return (q > len ? q - len : len - q) < 2 ? q : len;
    }
    return est;
}

void record_placement(PlacementState& state, std::size_t c, std::uint64_t k, std::uint64_t length, bool located)
{
    state.placed[c] = k;
    state.lengths[c] = length;
    // learn_from_previous_block reads the old value, so it has to run before this line replaces
    // it.
    state.previous = PreviousPlacement{c, k, length};
    state.cursor = k + length;
    if (located) ++state.located;
}

}  // namespace tavrilen::library
