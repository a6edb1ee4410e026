/*
 * Turns a chart, the heard segments and the vocal samples into labelled sections of bars.
 * `map_lyrics` marks the voiced bars from their levels and then takes one of two paths. A chart
 * with `named` set goes through `map_by_alignment`; for any other, the blocks are grouped by
 * lyrics and `choose_spans` picks between word votes, block placement and harmony before the spans
 * are named and merged. Both paths place segments with `bar_index_at`, whose numbering must agree
 * with `bar_start_at`, and both clip spans to the song before bar numbers are narrowed to 32 bits.
 */
#include "library/charts/map_lyrics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "library/charts/block_order.h"
#include "library/charts/block_placement.h"
#include "library/charts/chart_align.h"
#include "library/charts/chart_words.h"
#include "library/charts/harmony_spread.h"
#include "library/charts/lyric_sections.h"
#include "library/charts/lyric_votes.h"
#include "library/song/arrangement.h"
#include "platform/saturate.h"

namespace tavrilen::library {

namespace {

// No bar count of 32 bits exceeds this value, so the `b >= n` tests of the word builders drop it.
constexpr std::uint32_t kNoBar = std::numeric_limits<std::uint32_t>::max();
constexpr float kSilentDb = -120.0f;

/** The bar length of a grid with fewer than two marks, in frames.  */
double regular_length(const BeatGrid& grid)
{
    // For example, 4 beats at 120 bpm and 48000 frames a second give 4 * (48000 * 0.5) = 96000
    // frames.
    return static_cast<double>(grid.beats_per_bar) * (static_cast<double>(grid.sample_rate) * (60.0 / grid.bpm));
}

/** Whether the grid rules give bars of some length: a rate, and a finite positive bar length
    when the bars are not marked.  */
bool grid_is_usable(const BeatGrid& grid)
{
    if (grid.sample_rate == 0) return false;
    if (grid.bars.size() >= 2) return true;
    // A `bpm` of zero makes this infinite or NaN and a negative one makes it negative; all of
    // these are refused, as the bar functions divide by this length or multiply with it.
    const double l = regular_length(grid);
    return std::isfinite(l) && l > 0;
}

/** The last mark interval; marks that do not rise give 0.  */
std::uint64_t last_interval(const BeatGrid& grid)
{
    // Needs at least two marks; both callers have dealt with shorter lists before they get here.
    const std::uint64_t last = grid.bars.back();
    const std::uint64_t prev = grid.bars[grid.bars.size() - 2];
    return last > prev ? last - prev : 0;
}

/** The words of more than two characters.  */
std::vector<std::string> long_words(std::string_view text)
{
    std::vector<std::string> words = chart_text_words(text);
    std::erase_if(words, [](const std::string& w) { return char_count(w) <= 2; });
    return words;
}

struct Groups {
    std::map<BlockKey, std::string_view> names;
    GroupWordSets sets;
};

// Collects the word set and display name of each lyric group. A group without long words gets a
// name but no set, so it takes no part in the votes and does not count towards the number of
// groups.
Groups lyric_groups(const Chart& chart)
{
    Groups g;
    for (const ChartBlock& block : chart.blocks) {
        const std::vector<std::string> words = long_words(block_lyric_text(block));
        if (words.empty()) continue;
        // `try_emplace` keeps the first entry, so the first block with long words names its group,
        // even when an earlier block of that group has another kind but no long words.
        g.names.try_emplace(block.group, fixed_section_name(block.kind));
        PrefixWordSet& set = g.sets[block.group];
        for (const std::string& w : words) set.insert(w);
    }
    // A stage may key a group whose blocks hold no long word: it takes its first block's kind.
    for (const ChartBlock& block : chart.blocks) g.names.try_emplace(block.group, fixed_section_name(block.kind));
    return g;
}

/** The vote form: long words, each segment three quarters of a beat after its frame.  */
BarWords vote_words_of(std::span<const SungSegment> segments, const BeatGrid& grid, std::uint32_t n)
{
    BarWords out(n);
    const double beats = std::max<std::uint32_t>(grid.beats_per_bar, 1);
    for (const SungSegment& s : segments) {
        // With a bar of 96000 frames and 4 beats, the shift is 0.75 * 96000 / 4 = 18000 frames.
        const double f = static_cast<double>(s.frame) + 0.75 * bar_len_at(grid, s.frame) / beats;
        // `bar_index_at` would put an earlier frame in bar 0, so it has to be dropped here. The
        // negated form drops a NaN as well.
        if (!(f >= static_cast<double>(grid.first_beat))) continue;
        const std::uint32_t b = bar_index_at(grid, f);
        if (b >= n) continue;
        for (std::string& w : long_words(s.text)) out[b].push_back(std::move(w));
    }
    return out;
}

/** The alignment form: all words, each segment at its frame.  */
BarWords alignment_words_of(std::span<const SungSegment> segments, const BeatGrid& grid, std::uint32_t n)
{
    BarWords out(n);
    for (const SungSegment& s : segments) {
        if (s.frame < grid.first_beat) continue;
        const std::uint32_t b = bar_index_at(grid, static_cast<double>(s.frame));
        if (b >= n) continue;
        for (std::string& w : chart_text_words(s.text)) out[b].push_back(std::move(w));
    }
    return out;
}

/** The vocal level of each bar in dB; an empty or non-finite bar is at -120 dB.  */
std::vector<float> bar_levels(std::span<const float> samples, const BeatGrid& grid, std::uint32_t n)
{
    std::vector<float> levels(n, kSilentDb);
    const std::uint64_t count = samples.size();
    for (std::uint32_t b = 0; b < n; ++b) {
        // Both ends are cut to the sample count, so bars beyond the recording are empty and keep
        // the silent level, as do bars whose marks do not rise.
        const std::uint64_t from = std::min(bar_start_at(grid, b), count);
        const std::uint64_t to = std::min(bar_start_at(grid, std::uint64_t{b} + 1), count);
        if (from >= to) continue;
        double sum = 0;
        for (std::uint64_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        const double mean = sum / static_cast<double>(to - from);
        // The floor of 1e-12 equals -120 dB, so digital silence gets the same level as an empty
        // bar. A NaN passes through `std::max` in this argument order and is caught by the check
        // below.
        const auto level = static_cast<float>(10.0 * std::log10(std::max(mean, 1e-12)));
        if (std::isfinite(level)) levels[b] = level;
    }
    return levels;
}

/** Bars louder than the level about nine tenths of the bars do not exceed, less 15 dB.  */
VoicedBars voiced_bars(const std::vector<float>& levels)
{
    std::vector<float> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    // Needs at least one level, which the minimum of four bars in `map_lyrics` ensures. With 40
    // bars, index 36 of the ascending list is read; if that level is -20 dB, bars above -35 dB are
    // voiced.
    const float threshold = sorted[sorted.size() * 9 / 10] - 15.0f;
    VoicedBars voiced(levels.size());
    for (std::size_t b = 0; b < levels.size(); ++b) voiced[b] = levels[b] > threshold;
    return voiced;
}

struct Chosen {
    std::vector<KeyedSpan> spans;
    SpanMerge merge = SpanMerge::loose;
};

// Tries the sources of spans from the most to the least demanding and takes the first that
// applies. With 100 voiced bars, 60 guesses are used directly; fewer, but at least one, try block
// placement; if that gives nothing, 10 or more go to harmony when there is a vector for every bar;
// without that, 35 or more are still used directly.
std::optional<Chosen> choose_spans(const Chart& chart, const BarWords& vote_words, const VoicedBars& voiced,
                                   const Groups& groups, std::uint32_t n, const AudioParts* parts)
{
    std::vector<BlockKey> keys;
    for (const auto& [key, set] : groups.sets) keys.push_back(key);
    BarGuesses guesses = vote_bar_groups(vote_words, voiced, groups.sets, keys, word_spread(groups.sets));
    clean_guesses(guesses);

    // Counted after cleaning, so filled gaps are included. These may be unvoiced bars, which means
    // the ratio can exceed 1.
    const auto g = static_cast<std::uint64_t>(std::count_if(guesses.begin(), guesses.end(),
                                                            [](const auto& k) { return k.has_value(); }));
    std::uint64_t v = static_cast<std::uint64_t>(std::count(voiced.begin(), voiced.end(), true));
    if (v == 0) v = 1;
    const float ratio = static_cast<float>(g) / static_cast<float>(v);

    if (ratio >= 0.6f) return Chosen{spans_from_guesses(guesses), SpanMerge::loose};
    if (g > 0) {
        if (auto placed = place_chart_blocks(chart.blocks, vote_words, voiced, n)) {
            return Chosen{std::move(*placed), SpanMerge::strict};
        }
    }
    if (parts != nullptr && parts->harmony.size() >= n &&
        static_cast<double>(g) >= std::max(0.1 * static_cast<double>(v), 4.0)) {
        return Chosen{assign_parts_by_harmony(guesses, n, voiced, parts->parts, parts->harmony), SpanMerge::loose};
    }
    if (ratio >= 0.35f) return Chosen{spans_from_guesses(guesses), SpanMerge::loose};
    return std::nullopt;
}

/** Keeps the parts of spans inside bars 0 to n - 1; spans left without bars go.  */
template <class Span>
void clip_to_song(std::vector<Span>& spans, std::uint64_t n)
{
    // The start is tested first so that `n - s.start_bar` cannot wrap. With n = 40, a span of 8
    // bars from bar 36 keeps 4.
    for (Span& s : spans) s.bars = s.start_bar >= n ? 0 : std::min(s.bars, n - s.start_bar);
    std::erase_if(spans, [](const Span& s) { return s.bars == 0; });
}

bool in_order_placement_asked()
{
    // Just the exact text "0" selects placement in order; an unset variable or any other value
    // leaves alignment in use.
    const char* v = std::getenv("ALINHAR");
    return v != nullptr && std::strcmp(v, "0") == 0;
}

std::optional<std::vector<ChartSection>> map_by_alignment(const Chart& chart, std::span<const SungSegment> segments,
                                                          const VoicedBars& voiced, const BeatGrid& grid,
                                                          std::uint32_t n, const AudioParts* parts)
{
    const BarWords words = alignment_words_of(segments, grid, n);
    std::optional<std::vector<NamedSpan>> r;
    if (in_order_placement_asked()) {
        r = place_blocks_in_order(chart.blocks, words, voiced, n);
    } else {
        // An empty optional means no audio analysis was given. Otherwise the span views the
        // vectors in the caller's `parts` without copying them.
        std::optional<std::span<const HarmonyVector>> harmony;
        if (parts != nullptr) harmony = std::span<const HarmonyVector>(parts->harmony);
        r = align_chart_blocks(chart, words, voiced, n, harmony);
    }
    if (!r) return std::nullopt;
    clip_to_song(*r, n);
    std::vector<ChartSection> sections;
    sections.reserve(r->size());
    for (const NamedSpan& s : *r) {
        sections.push_back({"", s.name, static_cast<std::uint32_t>(s.start_bar), static_cast<std::uint32_t>(s.bars)});
    }
    // Sections are labelled exactly as the spans came; unlike the voting path, this one does not
    // merge neighbours of one name.
    label_sections(sections);
    return sections;
}

}  // namespace

std::uint32_t bar_index_at(const BeatGrid& grid, double frame)
{
    const auto p = platform::saturate_cast<std::uint64_t>(frame);
    if (p < grid.first_beat) return 0;
    const std::size_t marks = grid.bars.size();
    if (marks < 2) {
        // Whole bars since the first beat; `grid_is_usable` must have accepted the grid, or the
        // divisor could be zero.
        const double q = std::floor(static_cast<double>(p - grid.first_beat) / regular_length(grid));
        return platform::saturate_cast<std::uint32_t>(q);
    }
    const std::uint64_t last = grid.bars.back();
    if (p < last) {
        // The first mark above p ends its bar, so the bar is one less than that mark's index. With
        // marks 100, 200 and 300, frames 200 and 250 both fall in bar 1, while a frame before 100
        // has no bar. The marks must be in ascending order.
        const auto it = std::upper_bound(grid.bars.begin(), grid.bars.end(), p);
        if (it == grid.bars.begin()) return kNoBar;
        return platform::saturate_cast<std::uint32_t>(static_cast<double>(it - grid.bars.begin() - 1));
    }
    // From the last mark on, bars go on at the last interval. With marks 100, 200 and 300, frame
    // 450 is one whole interval past the end: bar 2 + 1 = 3. With no usable interval, all later
    // frames stay in the last marked bar.
    const std::uint64_t interval = last_interval(grid);
    const double q = interval == 0 ? 0.0
                                   : std::floor(static_cast<double>(p - last) / static_cast<double>(interval));
    const std::uint64_t b = (marks - 1) + platform::saturate_cast<std::uint32_t>(q);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(b, kNoBar));
}

std::uint64_t bar_start_at(const BeatGrid& grid, std::uint64_t bar)
{
    const std::size_t marks = grid.bars.size();
    std::uint64_t base = 0;
    double step = 0;
    if (marks < 2) {
        base = grid.first_beat;
        step = static_cast<double>(bar) * regular_length(grid);
    } else if (bar < marks) {
        return grid.bars[bar];
    } else {
        base = grid.bars.back();
        // Mirrors the continuation in `bar_index_at`: with marks 100, 200 and 300, bar 3 starts
        // one interval after the last mark, at 400.
        step = static_cast<double>(last_interval(grid)) * static_cast<double>(bar - marks + 1);
    }
    const std::uint64_t add = platform::saturate_round<std::uint64_t>(step);
    // The sum is checked before it is made, so a far bar stops at the largest value instead of
    // wrapping to an early frame.
    return add > std::numeric_limits<std::uint64_t>::max() - base ? std::numeric_limits<std::uint64_t>::max()
                                                                  : base + add;
}

std::string block_lyric_text(const ChartBlock& block)
{
    std::string text;
    for (const ChartLine& line : block.lines) {
        if (line.lyrics.empty()) continue;
        // Added only between lines that have lyrics, so the last word of one line does not run
        // into the first of the next.
        if (!text.empty()) text += '\n';
        text += line.lyrics;
    }
    return text;
}

std::optional<std::vector<ChartSection>> map_lyrics(const Chart& chart, std::span<const SungSegment> segments,
                                                    std::span<const float> samples, const BeatGrid& grid,
                                                    std::uint32_t n, const AudioParts* parts)
{
    // Later steps rely on both tests: `voiced_bars` indexes into a list of n levels, and the bar
    // functions work with the grid's bar length.
    if (n < 4 || !grid_is_usable(grid)) return std::nullopt;

    const VoicedBars voiced = voiced_bars(bar_levels(samples, grid, n));
    if (chart.named) return map_by_alignment(chart, segments, voiced, grid, n, parts);

    const Groups groups = lyric_groups(chart);
    const BarWords vote_words = vote_words_of(segments, grid, n);
    std::optional<Chosen> chosen = choose_spans(chart, vote_words, voiced, groups, n, parts);
    if (!chosen) return std::nullopt;
    // Must come before naming, since clipping changes a span's length and voiced share, and with
    // them its name and whether it merges.
    clip_to_song(chosen->spans, n);
    return sections_from_spans(chosen->spans, chosen->merge, groups.names, voiced);
}

}  // namespace tavrilen::library
