/*
 * Settles where each block with words starts, then turns those starts into named spans that cover
 * the song. complete_placement fills gaps in the search result by estimating from placed
 * neighbours and spaces the starts out. build_named_spans takes these starts, cuts the song at
 * them and lays the word-less entries between them. split_resung_blocks then cuts a span where the
 * opening words of an earlier block are heard again. Starts, entries and the placement state's
 * lists share one index, so they must keep the same order and length.
 */
#include "library/charts/placed_sections.h"

#include <algorithm>
#include <map>
#include <span>

#include <fmt/format.h>

#include "library/charts/chart_trace.h"
#include "library/charts/chart_words.h"

namespace tavrilen::library {
namespace {

// These names are picked by position, so reordering kSectionKinds would change the names given to
// spans.
constexpr std::string_view kIntro = kSectionKinds[0];
constexpr std::string_view kInstrumental = kSectionKinds[5];
constexpr std::string_view kFinal = kSectionKinds[6];
constexpr std::string_view kMinistracao = kSectionKinds[8];

constexpr std::uint64_t kMinGap = 4;  // bars between two final starts, and a short span

// Stops at the largest value instead of wrapping, so a huge estimate still compares as past the
// song's end.
std::uint64_t add_bars(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t sub_bars(std::uint64_t a, std::uint64_t b)
{
    return a > b ? a - b : 0;
}

bool voiced_at(const VoicedBars& voiced, std::uint64_t n, std::uint64_t b)
{
    return b < n && is_voiced(voiced, b);
}

std::string some_or_none(const std::optional<std::uint64_t>& v)
{
    return v ? fmt::format("Some({})", *v) : std::string("None");
}

/** Bars the entries [from, to) are estimated at; those with line sets only when `lyric`.  */
std::uint64_t estimated_sum(const PlacementState& state, const std::vector<BlockEntry>& entries, std::size_t from,
                            std::size_t to, bool with_lyric)
{
    std::uint64_t sum = 0;
    for (std::size_t i = from; i < to; ++i)
        if (with_lyric || !entries[i].is_lyric()) sum = add_bars(sum, estimated_block_bars(state, entries[i]));
    return sum;
}

/** The end of the bars that may be voiced: the song's, or the voiced list's when shorter.  */
std::uint64_t voiced_end(const VoicedBars& voiced, std::uint64_t n)
{
    return std::min<std::uint64_t>(n, voiced.size());
}

/** "Instrumental" when fewer than half the bars of [from, to) are voiced, else "Ministração".  */
std::string_view voice_name(const VoicedBars& voiced, std::uint64_t n, std::uint64_t from, std::uint64_t to)
{
    std::uint64_t v = 0;
    // Bars past the voiced list are not counted as voiced but still belong to the length. With 3
    // voiced bars of 8 the name is "Instrumental"; with 4 it is "Ministração".
    for (std::uint64_t b = from; b < std::min(to, voiced_end(voiced, n)); ++b) v += voiced[b] ? 1 : 0;
    return 2 * v < to - from ? kInstrumental : kMinistracao;
}

/** Unvoiced bars at the song's end, counting back from bar n - 1 and no further back than bar s
    (s < n).  */
std::uint64_t unvoiced_tail(const VoicedBars& voiced, std::uint64_t n, std::uint64_t s)
{
    // Starting from the shorter of the two ends makes song bars past the voiced list count as
    // unvoiced. With n = 40 and the last voiced bar at 33, b stops at 34 and the tail is 6 bars.
    std::uint64_t b = voiced_end(voiced, n);
    while (b > 0 && !voiced[b - 1]) --b;
    return std::min(n - b, n - s);
}

/** The start the search missed for entry a, from its placed neighbours; none at or past n.  */
std::optional<std::uint64_t> interpolated_start(const std::vector<BlockEntry>& entries, const PlacementState& state,
                                                std::size_t a, std::uint64_t n)
{
    std::optional<std::size_t> p;
    // The post-decrement in the condition visits a - 1 down to 0 and ends cleanly when a is 0.
    for (std::size_t i = a; i-- > 0;)
        if (state.placed[i]) {
            p = i;
            break;
        }
    std::optional<std::size_t> q;
    for (std::size_t i = a + 1; i < entries.size(); ++i)
        if (state.placed[i]) {
            q = i;
            break;
        }

    std::uint64_t d = 0;
    if (p) {
        const std::uint64_t len = state.lengths[*p] ? *state.lengths[*p] : estimated_block_bars(state, entries[*p]);
        // Forward estimate: the earlier neighbour's start and length, plus the entries strictly
        // between. Without such a neighbour the count starts at bar 0.
        d = add_bars(add_bars(*state.placed[*p], len), estimated_sum(state, entries, *p + 1, a, true));
    } else {
        d = estimated_sum(state, entries, 0, a, true);
    }
    if (q) {
        // The backward estimate includes entry a itself, as its own bars must also fit before q.
        // When they do not fit, the forward estimate stands and the subtraction cannot wrap.
        const std::uint64_t t = estimated_sum(state, entries, a, *q, true);
        if (*state.placed[*q] >= t) {
            const std::uint64_t g = *state.placed[*q] - t;
            // The backward estimate wins without an earlier neighbour, or when q is strictly
            // nearer in the entry list and the result still lies after p's start. With a = 3, p =
            // 1 at bar 8 and q = 4 at bar 40, an 8-bar entry a gets 40 - 8 = 32.
            if (!p || (*q - a < a - *p && *state.placed[*p] < g)) d = g;
        }
    }
    if (d < n) return d;
    return std::nullopt;
}

}  // namespace

// Returns no placement when the evidence is too thin, and otherwise one optional start per entry,
// set only for entries with words. It may write a first start into state, which the estimates then
// build on.
std::optional<FinalStarts> complete_placement(const std::vector<BlockEntry>& entries, PlacementState& state,
                                              const BarContext& ctx, const VoicedBars& voiced)
{
    const std::uint64_t n = ctx.n;
    std::uint64_t heard = 0;
    LongWordCursor words{ctx, 0, n};
    while (next_long_word(words) != nullptr) ++heard;
    const auto lyric_entries = static_cast<std::uint64_t>(
        std::count_if(entries.begin(), entries.end(), [](const BlockEntry& e) { return e.is_lyric(); }));
    // With many long words heard and several blocks with words, fewer than two located blocks
    // means the chart and the song hardly match, so no placement is given.
    if (heard >= 30 && lyric_entries >= 3 && state.located < 2) return std::nullopt;

    if (std::none_of(state.placed.begin(), state.placed.end(), [](const auto& p) { return p.has_value(); })) {
        const auto first = std::find_if(entries.begin(), entries.end(), [](const BlockEntry& e) { return e.is_lyric(); });
        if (first == entries.end()) return std::nullopt;
        std::uint64_t s = 0;
        // The written lengths of the entries before the first block with words set the earliest
        // bar to look at; entries without a written length add nothing.
        for (auto it = entries.begin(); it != first; ++it) s = add_bars(s, it->written_bars.value_or(0));
        std::optional<std::uint64_t> b;
        // Two voiced bars in a row are required, so a single voiced bar does not set the start.
        for (std::uint64_t i = s; i < voiced_end(voiced, n); ++i)
            if (voiced_at(voiced, n, i) && voiced_at(voiced, n, i + 1)) {
                b = i;
                break;
            }
        if (!b) return std::nullopt;
        state.placed[static_cast<std::size_t>(first - entries.begin())] = b;
    }

    FinalStarts starts(entries.size());
    for (std::size_t a = 0; a < entries.size(); ++a) {
        if (!entries[a].is_lyric()) continue;
        // Estimates read state.placed, not starts, so one guessed start never serves as the
        // neighbour for the next guess.
        starts[a] = state.placed[a] ? state.placed[a] : interpolated_start(entries, state, a, n);
    }

    if (trace_enabled(kDebugChart)) {
        for (std::size_t a = 0; a < entries.size(); ++a)
            write_trace(fmt::format("  {:>2} {:<12} linhas {:>2} compassos {} achada {} inicio {}\n", a,
                                    entries[a].kind, entries[a].line_sets.size(),
                                    some_or_none(entries[a].written_bars), some_or_none(state.placed[a]),
                                    some_or_none(starts[a])));
        write_trace(fmt::format("  compassos por linha {}, escala {}\n", state.bars_per_line, state.scale));
    }

    // Starts can only move later here, so that each lies at least four bars after the one before:
    // 10, 12 and 13 become 10, 14 and 18.
    std::uint64_t e = 0;
    for (auto& s : starts) {
        if (!s) continue;
        s = std::max(*s, e);
        e = add_bars(*s, kMinGap);
    }
    // Dropping comes after the spacing, which may have pushed starts past the end. The starts
    // rise, so the dropped ones are the last ones.
    for (auto& s : starts)
        if (s && add_bars(*s, kMinGap) > n) s.reset();
    return starts;
}

std::optional<std::vector<NamedSpan>> build_named_spans(const std::vector<BlockEntry>& entries,
                                                        const PlacementState& state, const FinalStarts& starts,
                                                        const VoicedBars& voiced, std::uint64_t n)
{
    const auto next_start = [&](std::size_t from) -> std::optional<std::size_t> {
        for (std::size_t i = from; i < starts.size() && i < entries.size(); ++i)
            if (starts[i]) return i;
        return std::nullopt;
    };
    const std::optional<std::size_t> f = next_start(0);
    if (!f) return std::nullopt;

    std::vector<NamedSpan> out;
    if (const std::uint64_t s0 = *starts[*f]; s0 > 0) {
        std::string_view name = kIntro;
        // Bars before the first start take the kind of the first word-less entry written there, or
        // "Intro" when there is none.
        for (std::size_t i = 0; i < *f; ++i)
            if (!entries[i].is_lyric()) {
                name = entries[i].kind;
                break;
            }
        out.push_back({0, s0, name});
    }

    // Keeps the first measured length for each entry key, against which later spans with that key
    // are compared.
    std::map<std::uint64_t, std::uint64_t> span_lengths;
    for (std::optional<std::size_t> a = f; a;) {
        const BlockEntry& entry = entries[*a];
        const std::uint64_t s = *starts[*a];
        const std::optional<std::size_t> q = next_start(*a + 1);
        const std::size_t between_end = q ? *q : entries.size();

        std::uint64_t end = 0;
        if (q) {
            end = std::max(s + 1, *starts[*q]);
        } else {
            // The last block gives up the bars estimated for word-less entries after it, or the
            // unvoiced tail if that is longer. s < n must hold first, as unvoiced_tail subtracts s
            // from n.
            std::uint64_t c = estimated_sum(state, entries, *a + 1, entries.size(), false);
            if (s < n) c = std::max(c, unvoiced_tail(voiced, n, s));
            // The last block keeps four bars if the song has them. With n = 40, s = 24 and c = 6
            // it ends at 34.
            end = std::min(std::max(add_bars(s, kMinGap), sub_bars(n, c)), n);
        }
        const std::uint64_t between = estimated_sum(state, entries, *a + 1, between_end, false);
        // Room for the entries in between is taken only if at least one bar is left for the block.
        // Otherwise the block runs up to the next start, and those entries get no span.
        if (q && add_bars(s, between) < end) end -= between;
        const std::uint64_t span = sub_bars(end, s);

        bool lay_between = false;
        const auto known = span_lengths.find(entry.key);
        // A repeat at least four bars longer than the first time is cut to the known length. With
        // 8 known, a span of 14 becomes 8 plus 6 of filler, while a span of 11 stays whole.
        if (q && known != span_lengths.end() && known->second + 3 < span) {
            const std::uint64_t l = known->second;
            out.push_back({s, l, entry.kind});
            std::optional<std::string_view> filler;
            // Entries with written bars are passed over as the filler's name, so an entry without
            // a stated length names the extra bars.
            for (std::size_t i = *a + 1; i < between_end; ++i)
                if (!entries[i].is_lyric() && !entries[i].written_bars && entries[i].kind != entry.kind) {
                    filler = entries[i].kind;
                    break;
                }
            out.push_back({s + l, span - l, filler ? *filler : voice_name(voiced, n, s + l, end)});
            lay_between = true;
        } else if (const std::optional<std::uint64_t> len = state.lengths[*a];
                   !q && len && 2 * std::max<std::uint64_t>(*len, 4) < span) {
            // The last block has no following start to bound it, so a span more than twice its
            // length, counted as at least four bars, is cut there. The rest is named by how much
            // of it is voiced.
            const std::uint64_t u = std::max<std::uint64_t>(*len, 4);
            out.push_back({s, u, entry.kind});
            out.push_back({s + u, span - u, voice_name(voiced, n, s + u, end)});
        } else {
            // try_emplace does not overwrite, so the first length stays the reference even when a
            // later span differs.
            span_lengths.try_emplace(entry.key, span);
            out.push_back({s, span, entry.kind});
            lay_between = q.has_value();
        }

        if (lay_between) {
            // The word-less entries go in chart order from the trimmed end to the next start. When
            // nothing was trimmed, pos is already at stop and each gets 0 bars.
            std::uint64_t pos = end;
            const std::uint64_t stop = *starts[*q];
            for (std::size_t i = *a + 1; i < between_end; ++i) {
                if (entries[i].is_lyric()) continue;
                const std::uint64_t m = std::min(estimated_block_bars(state, entries[i]), sub_bars(stop, pos));
                if (m == 0) continue;
                out.push_back({pos, m, entries[i].kind});
                pos += m;
            }
        }
        a = q;
    }

    const std::uint64_t e = out.empty() ? 0 : out.back().start_bar + out.back().bars;
    if (e < n) {
        // More than three bars left over become "Final"; fewer are added to the last span, so the
        // spans reach the song's end.
        if (n - e > 3) out.push_back({e, n - e, kFinal});
        else if (!out.empty()) out.back().bars += n - e;
    }
    return out;
}

// Copies the spans, replacing a later stretch with another block's kind where that block's opening
// words return. Each cut stays inside its span, so the total of bars is unchanged.
std::vector<NamedSpan> split_resung_blocks(const std::vector<BlockEntry>& entries, const FinalStarts& starts,
                                           const std::vector<NamedSpan>& spans, const BarContext& ctx)
{
    struct ReferenceBlock {
        std::span<const std::string> opening_words;
        std::string_view kind;
        std::uint64_t bars = 0;
        std::uint64_t start = 0;
        std::uint64_t key = 0;
    };
    std::vector<ReferenceBlock> refs;
    for (std::size_t a = 0; a < entries.size() && a < starts.size(); ++a) {
        const BlockEntry& e = entries[a];
        if (!e.is_lyric() || !starts[a] || e.opening_words.empty()) continue;
        // One reference per key is enough. An entry without a matching span adds none, so a later
        // entry with the same key can still supply it.
        if (std::any_of(refs.begin(), refs.end(), [&](const ReferenceBlock& r) { return r.key == e.key; })) continue;
        const auto sp = std::find_if(spans.begin(), spans.end(), [&](const NamedSpan& s) {
            return s.start_bar == *starts[a] && s.name == e.kind;
        });
        if (sp != spans.end()) refs.push_back({e.opening_words, e.kind, sp->bars, sp->start_bar, e.key});
    }

    std::vector<NamedSpan> out;
    for (const NamedSpan& span : spans) {
        std::uint64_t v = span.start_bar;
        const std::uint64_t end = span.start_bar + span.bars;
        const std::uint64_t search_end = sub_bars(end, 3);
        bool found = false;
        // Fewer than eight remaining bars are not split further.
        while (end - v >= 8) {
            const ReferenceBlock* best = nullptr;
            std::uint64_t best_bar = 0;
            for (const ReferenceBlock& r : refs) {
                // A block counts as sung again only if its reference starts before v, and a match
                // with the span's own kind would change no name.
                if (r.start >= v || r.kind == span.name) continue;
                // The first search leaves the span at least four bars under its own name; after a
                // find, the next block may follow at once.
                const std::vector<PhraseCandidate> cands =
                    phrase_candidates(ctx, r.opening_words, found ? v : v + 4, search_end);
                if (cands.empty()) continue;
                const std::uint64_t b =
                    std::min_element(cands.begin(), cands.end(),
                                     [](const PhraseCandidate& x, const PhraseCandidate& y) { return x.bar < y.bar; })
                        ->bar;
                // The earliest match wins, so no later one can swallow it; at the same bar the
                // reference listed first is kept.
                if (best == nullptr || b < best_bar) {
                    best = &r;
                    best_bar = b;
                }
            }
            if (best == nullptr) break;
            // The resung block takes its reference length, at least four bars, cut at the span's
            // end. In a span 40+20 with an 8-bar block heard at 48, the result is 40+8, 48+8 and
            // 56+4, the last under the span's own name.
            const std::uint64_t len = std::min(std::max<std::uint64_t>(best->bars, 4), end - best_bar);
            if (v < best_bar) out.push_back({v, best_bar - v, span.name});
            out.push_back({best_bar, len, best->kind});
            v = best_bar + len;
            found = true;
        }
        if (v < end) {
            // A remainder under four bars joins the resung block before it. Without a find, the
            // span is copied as it was, however short.
            if (end - v < 4 && found && !out.empty()) out.back().bars += end - v;
            else out.push_back({v, end - v, span.name});
        }
    }
    return out;
}

}  // namespace tavrilen::library
