/*
 * Places a chart's blocks on the song's bars in chart order, guided by where their words are
 * heard. The walk keeps a cursor, the bar where the next block is expected: blocks without lyrics
 * just advance it, and a sung block is placed by prediction from a known length, by its opening
 * words or by its lines. A start found feeds bar counts back into the shared PlacementState, so
 * early placements shape later windows. The completed starts then become spans, which are split
 * where blocks were sung again and cut to the song.
 */
#include "library/charts/block_order.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "library/charts/block_entries.h"
#include "library/charts/chart_trace.h"
#include "library/charts/chart_words.h"
#include "library/charts/lyric_lines.h"
#include "library/charts/placed_sections.h"

namespace tavrilen::library {
namespace {

constexpr std::size_t kRepeatPasses = 8;

// Sticks at the largest value instead of wrapping, so a sum past the song's end still compares as
// past the end.
std::uint64_t add_bars(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t sub_bars(std::uint64_t a, std::uint64_t b)
{
    return a > b ? a - b : 0;
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b)
{
    return a > b ? a - b : b - a;
}

std::optional<std::uint64_t> smallest_bar(const std::vector<PhraseCandidate>& cands)
{
    if (cands.empty()) return std::nullopt;
    return std::min_element(cands.begin(), cands.end(),
                            [](const PhraseCandidate& a, const PhraseCandidate& b) { return a.bar < b.bar; })
        ->bar;
}

std::string candidates_text(const std::vector<PhraseCandidate>& cands)
{
    std::string out = "[";
    for (std::size_t i = 0; i < cands.size(); ++i)
        out += fmt::format("{}({}, {})", i ? ", " : "", cands[i].bar, cands[i].score);
    return out + "]";
}

/** The single words of the entry's first two line sets.  */
LineWordSet opening_singles(const BlockEntry& e)
{
    LineWordSet u;
    for (std::size_t i = 0; i < std::min<std::size_t>(e.line_sets.size(), 2); ++i)
        for (const std::string& w : e.line_sets[i].entries)
            if (w.empty() || w[0] != '+') u.entries.insert(w);
    return u;
}

/** One call's walk over the entries in chart order.  */
class OrderWalk {
public:
    // Entries, context and voiced bars are held by reference and must outlive the walk.
    OrderWalk(const std::vector<BlockEntry>& entries, const BarContext& ctx, const VoicedBars& voiced)
        : entries_(entries), ctx_(ctx), voiced_(voiced), state_(entries.size())
    {
    }

    void run()
    {
        for (std::size_t c = 0; c < entries_.size(); ++c) {
            const BlockEntry& e = entries_[c];
            if (!e.is_lyric()) {
                state_.cursor = add_bars(state_.cursor, estimated_block_bars(state_, e));
                continue;
            }
            // Nothing is left to search past the last bar; the remaining entries keep an empty
            // start.
            if (state_.cursor >= ctx_.n) break;
            search(c);
        }
    }

    PlacementState& state() { return state_; }

private:
    const std::vector<BlockEntry>& entries_;
    const BarContext& ctx_;
    const VoicedBars& voiced_;
    PlacementState state_;

    bool voiced_at(std::uint64_t b) const { return b < ctx_.n && is_voiced(voiced_, b); }

    bool lyric_between(std::size_t a, std::size_t b) const
    {
        for (std::size_t i = a + 1; i < b; ++i)
            if (entries_[i].is_lyric()) return true;
        return false;
    }

    void search(std::size_t c)
    {
        const BlockEntry& e = entries_[c];
        const float ft = line_bars_of(state_, e);
        const std::uint64_t dg = expected_bars(state_, e);
        std::uint64_t start = 0;
        std::uint64_t end = ctx_.n;
        if (state_.previous) {
            const PreviousPlacement p = *state_.previous;
            // The window leaves out the first 60 percent of the previous block. For a start of 10
            // and a length of 8 the floor is 10 + 5 = 15, the same as the cursor 18 less 3.
            const std::uint64_t floor = add_bars(p.start, (3 * p.length + 4) / 5);  // ceil(0.6 x length)
            const std::uint64_t repeat_floor = sub_bars(add_bars(p.start, p.length), 1);
            start = std::max(floor, sub_bars(state_.cursor, 3));
            const std::uint64_t reach = std::max<std::uint64_t>(dg, 9);
            end = add_bars(state_.cursor, reach);
            // A block may be sung again where the chart does not show it. A pass looks for the
            // opening of an already placed block with other content; when that comes before this
            // block's own opening, the cursor jumps past the repeat and the window moves with it.
            for (std::size_t pass = 0; pass < kRepeatPasses; ++pass) {
                const std::optional<std::uint64_t> mine = smallest_bar(phrase_candidates(ctx_, e.opening_words, start, end));
                std::optional<std::uint64_t> x;
                std::size_t j = 0;
                for (std::size_t i = 0; i < c; ++i) {
                    const BlockEntry& earlier = entries_[i];
                    if (!state_.placed[i] || earlier.opening_words.empty() || earlier.key == e.key) continue;
                    const auto b = smallest_bar(
                        phrase_candidates(ctx_, earlier.opening_words, std::max(start, repeat_floor), end));
                    if (b && (!x || *b < *x)) {
                        x = b;
                        j = i;
                    }
                }
                if (!x) break;
                // The repeat must lead this block's own opening by at least 3 bars. If this
                // block's opening is not heard in the window, a repeat counts wherever it lies
                // there.
                if (mine && add_bars(*x, 2) >= *mine) break;
                // A length of at least 4 puts the new start at least one bar after x, so the next
                // pass does not find the same opening again.
                const std::uint64_t len = state_.lengths[j] ? std::max<std::uint64_t>(*state_.lengths[j], 4) : 8;
                state_.cursor = add_bars(*x, len);
                start = sub_bars(state_.cursor, 3);
                if (trace_enabled(kDebugChart))
                    write_trace(fmt::format("    antes da parte {}: o bloco da parte {} foi cantado de novo em {} ({} compassos)\n",
                                            c, j, *x, len));
                end = add_bars(state_.cursor, reach);
                if (start >= ctx_.n) break;
            }
        }

        const std::uint64_t cpl = std::max<std::uint64_t>(1, rounded_count(ft));
        const std::uint64_t far_end = std::min(add_bars(end, std::max<std::uint64_t>(dg, 16)), ctx_.n);
        // predicted_start clears this when it supplies the start; the pull-back below and the
        // located count depend on it.
        bool located = true;
        std::optional<std::uint64_t> k = predicted_start(c, dg, located);

        if (!k) {
            bool seen_before = false;
            for (std::size_t i = 0; i < c && !seen_before; ++i)
                seen_before = entries_[i].key == e.key && state_.placed[i].has_value();
            // The later window is tried only for content that already has a placed entry.
            const bool second = end < far_end && state_.previous && seen_before;
            const std::pair<std::uint64_t, std::uint64_t> windows[] = {{start, end}, {end, far_end}};
            for (std::size_t w = 0; w < (second ? 2U : 1U) && !k; ++w) {
                const auto [ws, we] = windows[w];
                const std::vector<PhraseCandidate> cands = phrase_candidates(ctx_, e.opening_words, ws, we);
                if (trace_enabled(kDebugChart))
                    write_trace(fmt::format("    frase da parte {} ({}): {} busca {}..{}\n", c,
                                            fmt::join(e.opening_words, " "), candidates_text(cands), ws, we));
                k = state_.previous ? later_start(c, cands, ws, we, ft, cpl) : first_start(c, cands, ws, we, cpl);
            }
            // The entry stays without a start and previous is not changed, so later learning sees
            // a sung block in between and draws nothing from the gap.
            if (!k) {
                state_.cursor = add_bars(state_.cursor, dg);
                return;
            }
        }

        std::uint64_t at = *k;
        // A start found by words moves back up to two bars if the block's first word is heard
        // there. The scan runs forward, so the earlier bar wins; a one-character first word does
        // not count.
        if (located && char_count(e.first_words[0]) >= 2) {
            for (std::uint64_t b = sub_bars(at, 2); b < at; ++b) {
                const auto words = words_in_bar(ctx_.words, b);
                if (b < ctx_.n && std::find(words.begin(), words.end(), e.first_words[0]) != words.end()) {
                    at = b;
                    break;
                }
            }
        }
        // A start in an unvoiced bar moves on by one bar if the next is voiced or is the last,
        // else by two. The result stays below n: with n = 40, an unvoiced bar 38 moves to 39.
        if (at + 1 < ctx_.n && !voiced_at(at)) at = (at + 2 == ctx_.n || voiced_at(at + 1)) ? at + 1 : at + 2;

        // The order matters: the previous block must be read before record_placement replaces it,
        // and measure_block_length uses the bars per line learned just before it.
        if (state_.previous) learn_from_previous_block(state_, entries_, c, at);
        else learn_scale_from_intro(state_, entries_, c, at);
        learn_line_bars(state_, ctx_, entries_, c, at);
        const std::uint64_t length = measure_block_length(state_, ctx_, entries_, c, at);
        record_placement(state_, c, at, length, located);
    }

    /** The start from the previous block's known length, checked against where the first line is
        heard; none when there is no such prediction. Clears `located` when there is one.  */
    std::optional<std::uint64_t> predicted_start(std::size_t c, std::uint64_t dg, bool& located) const
    {
        if (!state_.previous) return std::nullopt;
        const PreviousPlacement prev = *state_.previous;
        const BlockEntry& p = entries_[prev.entry];
        const auto known = state_.block_lengths.find(p.key);
        // A length is stored for a block once a sung block after it gets its start, so a
        // prediction needs the previous block's content to have been placed earlier too.
        if (known == state_.block_lengths.end() || lyric_between(prev.entry, c)) return std::nullopt;
        // For a previous start of 40, a stored length of 8 and a 2-bar instrumental between, the
        // prediction is bar 50.
        std::uint64_t k0 = add_bars(prev.start, known->second);
        for (std::size_t i = prev.entry + 1; i < c; ++i) k0 = add_bars(k0, estimated_block_bars(state_, entries_[i]));
        if (k0 >= ctx_.n) return std::nullopt;
        located = false;

        const BlockEntry& e = entries_[c];
        const std::uint64_t limit = std::max(std::min(add_bars(k0, std::max<std::uint64_t>(dg, 9) + 24), ctx_.n), k0 + 3);
        std::optional<std::uint64_t> heard_at;
        for (std::uint64_t b = k0 + 3; b < bar_end(ctx_, limit); ++b)
            if (find_line_start(ctx_, e.line_sets[0], b, b + 2) == b) {
                heard_at = b;
                break;
            }
        if (!heard_at) return k0;

        std::uint64_t count = 0;
        std::uint64_t foreign = 0;
        LongWordCursor cursor{ctx_, k0, *heard_at};
        const auto belongs = [&](const std::string& w, const BlockEntry& entry) {
            return std::any_of(entry.line_sets.begin(), entry.line_sets.end(), [&](const LineWordSet& s) {
                return s.entries.contains(w) ||
                       std::any_of(s.entries.begin(), s.entries.end(), [&](const std::string& x) { return near_words(x, w); });
            });
        };
        // Counts the long words between the prediction and the bar where the first line is heard,
        // and how many of them fit neither the previous block nor this one.
        while (const std::string* w = next_long_word(cursor)) {
            ++count;
            if (!belongs(*w, p) && !belongs(*w, e)) ++foreign;
        }
        if (count <= 3) return k0;
        // The later bar wins when at least 70 percent of the words are foreign, a sign that
        // something else is sung in between: 7 of 10 move the start, 6 of 10 do not.
        return 10 * foreign >= 7 * count ? *heard_at : k0;
    }

    /** The first sung block: its opening words, else its first lines' words together, else the
        starts of its first lines.  */
    std::optional<std::uint64_t> first_start(std::size_t c, const std::vector<PhraseCandidate>& cands,
                                             std::uint64_t ws, std::uint64_t we, std::uint64_t cpl) const
    {
        if (auto b = smallest_bar(cands)) return b;
        const BlockEntry& e = entries_[c];
        const LineWordSet u = opening_singles(e);
        // Asks for three different opening words, or for all of them when there are fewer.
        const std::size_t need = std::min<std::size_t>(u.entries.size(), 3);
        for (std::uint64_t b = ws; b < bar_end(ctx_, we); ++b)
            if (!matched_line_words(ctx_, e.line_sets[0], b, b + 1).empty() &&
                matched_line_words(ctx_, u, b, b + 4).size() >= need)
                return b;

        const std::size_t lines = std::min<std::size_t>(e.line_sets.size(), 4);
        for (std::size_t i = 0; i < lines; ++i) {
            const auto x = find_line_start(ctx_, e.line_sets[i], ws + cpl * i, we);
            if (!x || *x < cpl * i) continue;
            std::uint64_t k = *x - cpl * i;
            for (std::size_t j = i + 1; j < lines; ++j) {
                const auto y = find_line_start(ctx_, e.line_sets[j], ws + cpl * j, we);
                if (y && *y >= cpl * j) k = std::min(k, *y - cpl * j);
            }
            return k;
        }
        return std::nullopt;
    }

    /** A later sung block: the earliest strong candidate (pulled back when the block's first
        line comes back inside it and that lies nearer the cursor), else the scoring scan.  */
    std::optional<std::uint64_t> later_start(std::size_t c, const std::vector<PhraseCandidate>& cands,
                                             std::uint64_t ws, std::uint64_t we, float ft, std::uint64_t cpl) const
    {
        if (cands.empty()) return scoring_scan(c, ws, we, ft, cpl);
        const BlockEntry& e = entries_[c];
        std::int64_t best = cands.front().score;
        for (const PhraseCandidate& p : cands) best = std::max<std::int64_t>(best, p.score);
        std::optional<std::uint64_t> k;
        // Takes the earliest candidate with at least 80 percent of the best score: next to a 10 at
        // bar 30, an 8 at bar 22 wins and a 7 would not.
        for (const PhraseCandidate& p : cands)
            if (static_cast<std::int64_t>(p.score) * 5 >= best * 4 && (!k || p.bar < *k)) k = p.bar;
        if (e.line_sets.size() >= 2) {
            for (std::size_t h = 1; h < e.line_sets.size(); ++h) {
                if (!(e.line_sets[h] == e.line_sets[0])) continue;
                const std::uint64_t a = sub_bars(*k, rounded_count(static_cast<float>(h) * ft));
                if (add_bars(a, 2) >= ws && distance(a, state_.cursor) < distance(*k, state_.cursor)) k = a;
                break;
            }
        }
        return k;
    }

    /** The bar of the window whose lines' words are heard best near the cursor.  */
    std::optional<std::uint64_t> scoring_scan(std::size_t c, std::uint64_t ws, std::uint64_t we, float ft,
                                              std::uint64_t cpl) const
    {
        const BlockEntry& e = entries_[c];
        const std::size_t m = e.line_sets.size();
        const std::size_t lines = std::min<std::size_t>(m, 6);
        const std::uint64_t last = bar_end(ctx_, we);
        const LineWordSet u = opening_singles(e);
        const std::size_t need = std::min<std::size_t>(u.entries.size(), 3);
        const auto near_first = [&](std::uint64_t b) { return !matched_line_words(ctx_, e.line_sets[0], b, b + 2).empty(); };
        // If the first line is heard anywhere in the window, only bars where it is heard can win;
        // otherwise the other lines decide.
        bool heard_first = false;
        for (std::uint64_t b = ws; b < last && !heard_first; ++b) heard_first = near_first(b);

        std::optional<std::uint64_t> best;
        float best_value = 0.0F;
        for (std::uint64_t b = ws; b < last; ++b) {
            if (heard_first && !(near_first(b) && matched_line_words(ctx_, u, b, b + 2 * cpl + 1).size() >= need)) continue;
            float points = 0.0F;
            float p0 = 0.0F;
            std::size_t hit = 0;
            for (std::size_t i = 0; i < lines; ++i) {
                const std::uint64_t from = add_bars(b, rounded_count(static_cast<float>(i) * ft));
                float pi = 0.0F;
                for (const std::string* w : matched_line_words(ctx_, e.line_sets[i], from, from + cpl + 1)) {
                    // A word found in several lines of the block says little about which one is
                    // sung, so it counts as a share: half a point if two lines have it.
                    const auto sets = std::count_if(e.line_sets.begin(), e.line_sets.end(),
                                                    [&](const LineWordSet& s) { return matches_line(s, *w); });
                    pi += 1.0F / static_cast<float>(std::max<std::ptrdiff_t>(sets, 1));
                }
                if (pi > 0.0F) {
                    // Finds the bar where the line is first heard; more than one bar after its
                    // expected place cuts its points to 0.6.
                    for (std::uint64_t x = from; x < std::min(from + cpl + 1, ctx_.n); ++x)
                        if (!matched_line_words(ctx_, e.line_sets[i], x, x + 1).empty()) {
                            if (x > from + 1) pi = 0.6F * pi;
                            break;
                        }
                    ++hit;
                }
                if (i == 0) p0 = pi;
                points += pi;
            }
            // Needs 1.5 points, and words from two lines unless the block has one line or the
            // first line alone brings 1.5.
            if (points < 1.5F || (hit < std::min<std::size_t>(m, 2) && p0 < 1.5F)) continue;
            // Ten bars from the cursor cost 0.8 points. On equal values the earlier bar is kept.
            const float value = points - 0.08F * static_cast<float>(distance(b, state_.cursor));
            if (trace_enabled(kDebugChart))
                write_trace(fmt::format("    parte {} inicio {} pontos {:.2f} linhas {} valor {:.2f} (busca {}..{}, conta {}, cpl {})\n",
                                        c, b, points, hit, value, ws, we, state_.cursor, ft));
            if (!best || value > best_value) {
                best = b;
                best_value = value;
            }
        }
        if (!best) return std::nullopt;
        // The scan also accepts a first line heard in the bar after b, so the start moves there if
        // that is where the line begins.
        const auto x = find_line_start(ctx_, e.line_sets[0], *best, *best + 2);
        if (x && *x > *best && *x <= *best + 1) return x;
        return best;
    }
};

/** The spans cut to bars 0 to n - 1, empty ones dropped.  */
std::vector<NamedSpan> inside_song(std::vector<NamedSpan> spans, std::uint64_t n)
{
    std::vector<NamedSpan> out;
    for (NamedSpan s : spans) {
        // Checked before the subtraction below, which would wrap for a start past n. With n = 40,
        // 8 bars from bar 36 are cut to 4.
        if (s.start_bar >= n) continue;
        s.bars = std::min(s.bars, n - s.start_bar);
        if (s.bars > 0) out.push_back(s);
    }
    return out;
}

}  // namespace

std::optional<std::vector<NamedSpan>> place_blocks_in_order(const std::vector<ChartBlock>& blocks,
                                                            const BarWords& heard, const VoicedBars& voiced,
                                                            std::uint64_t n)
{
    const std::vector<BlockEntry> entries = make_block_entries(blocks);
    if (std::none_of(entries.begin(), entries.end(), [](const BlockEntry& e) { return e.is_lyric(); }))
        return std::nullopt;
    const BarContext ctx{heard, n};
    OrderWalk walk(entries, ctx, voiced);
    walk.run();
    const std::optional<FinalStarts> starts = complete_placement(entries, walk.state(), ctx, voiced);
    if (!starts) return std::nullopt;
    const std::optional<std::vector<NamedSpan>> spans = build_named_spans(entries, walk.state(), *starts, voiced, n);
    if (!spans) return std::nullopt;
    // The cut comes last so that spans produced by the split are cut too.
    return inside_song(split_resung_blocks(entries, *starts, *spans, ctx), n);
}

}  // namespace tavrilen::library
