/*
 * Turns placed block spans into a named sequence of sections for a song. name_block_spans edits
 * its own copy of the layout in steps: starts are moved by harmony when there is enough of it, the
 * last block is fitted to its repeats, spans and gaps get names, and boundaries then shift by one
 * bar. The order matters, because each step reads the starts and ends left by the one before. A
 * span's block number indexes in.tables, whose own block field indexes in.chart.blocks, so the two
 * numbers must not be mixed.
 */
#include "library/charts/named_spans.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "library/charts/chart_trace.h"

namespace tavrilen::library {

namespace {

constexpr std::string_view kIntro = "Intro";
constexpr std::string_view kFinal = "Final";
constexpr std::string_view kMinistry = "Ministração";
constexpr std::string_view kInstrumental = "Instrumental";

// Bar numbers are unsigned, so a plain a - b would wrap to a huge count when b is larger; here it
// stops at 0.
std::uint64_t sub0(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

void trace(const std::string& line)
{
    if (trace_enabled(kDebugChart)) write_trace(line);
}

// Compares content keys, not indexes, so two different table entries count as the same block when
// their keys agree.
bool same_content(const AlignInputs& in, std::uint64_t a, std::uint64_t b)
{
    return content_key(in.chart.blocks, in.tables, a) == content_key(in.chart.blocks, in.tables, b);
}

std::string offsets_text(const std::vector<std::pair<std::uint64_t, float>>& offsets)
{
    std::string out = "[";
    for (std::size_t i = 0; i < offsets.size(); ++i)
        out += fmt::format("{}({}, {})", i ? ", " : "", offsets[i].first, offsets[i].second);
    return out + "]";
}

/** Step 1: a start that the harmony of the boundary places later. */
void chord_change_at_boundaries(const AlignInputs& in, BlockLayout& layout, std::span<const HarmonyVector> harmony)
{
    std::vector<BlockSpan>& S = layout.spans;
    // A start moved here is the S[i].start_bar of the next turn, so the next length is measured
    // from the new start.
    for (std::size_t i = 0; i + 1 < S.size(); ++i) {
        // The count includes S[i] itself, so 2 means that another span has the same content, and
        // this boundary is then left alone.
        const std::size_t same = static_cast<std::size_t>(
            std::count_if(S.begin(), S.end(), [&](const BlockSpan& s) { return same_content(in, s.block, S[i].block); }));
        if (same >= 2) continue;
        const std::uint64_t s1 = S[i + 1].start_bar;
        const std::uint64_t next2 = i + 2 < S.size() ? S[i + 2].start_bar : in.n;
        // The next block must keep at least four bars. This also stops next2 - 4 below from
        // wrapping or falling before s1.
        if (next2 < s1 + 4) continue;
        const float lines = static_cast<float>(in.tables[S[i].block].lines);
        const std::uint64_t L =
            snap_bar_count(std::max<std::uint64_t>(rounded_bars(lines * layout.default_ratio), 1));
        // Only a span at least two bars shorter than expected is tested. A block of 4 lines at 2
        // bars a line expects 8 bars; placed from 8 to 14 it has 6, which just qualifies.
        if (L < sub0(s1, S[i].start_bar) + 2) continue;
        const auto before1 = block_chord_template(in.chart.blocks, in.tables, S[i].block, true, 0);
        const auto after = block_chord_template(in.chart.blocks, in.tables, S[i + 1].block, false, 0);
        if (!before1 || !after) continue;
        // A block that yields no template at position 1 uses its position 0 template twice.
        const auto before2 = block_chord_template(in.chart.blocks, in.tables, S[i].block, true, 1).value_or(*before1);
        // The chords on both sides must differ clearly, or the harmony could not show where one
        // gives way to the other. The negated test also skips a NaN cosine.
        if (!(template_cosine(*before1, *after) <= 0.5F)) continue;

        const BoundaryProbe probe{harmony, before2, *before1, *after, in.n};
        // The search runs from the present start to the expected end, held back so the next block
        // keeps four bars. With start 8, L 8 and next2 30 it is min(16, 26) = 16.
        const std::uint64_t last = std::min(S[i].start_bar + L, next2 - 4);
        std::uint64_t best = s1;
        if (s1 < last) {
            float top = -std::numeric_limits<float>::infinity();
            bool found = false;
            for (std::uint64_t a = s1; a <= last; ++a) {
                const float v = harmony_match_at_bar(probe, a);
                if (std::isnan(v)) continue;
                // With >=, equal scores go to the later bar. NaN scores are skipped, and if no bar
                // has a score, best stays at s1.
                if (!found || v >= top) {
                    top = v;
                    best = a;
                    found = true;
                }
            }
        }
        trace(fmt::format("    acordes na troca da parte {} para a {}: {}\n", S[i].block, S[i + 1].block,
                          offsets_text(score_offsets(probe, s1, last))));
        // The runner-up among the other bars shows how distinct the best bar is. It stays at the
        // lowest float when no other bar has a score, so the margin test then passes.
        float second = std::numeric_limits<float>::lowest();
        for (std::uint64_t a = s1; a <= last; ++a) {
            if (a == best) continue;
            const float v = harmony_match_at_bar(probe, a);
            if (!std::isnan(v)) second = std::max(second, v);
        }
        const float at_best = harmony_match_at_bar(probe, best);
        const float at_start = harmony_match_at_bar(probe, s1);
        // The start moves only later, and only on a clear win: a score above 0.2, 0.2 over the
        // runner-up and 0.3 over the present start. A NaN score fails these comparisons, so
        // nothing moves.
        if (s1 < best && at_best > 0.2F && at_best - second >= 0.2F && at_best - at_start >= 0.3F) {
            trace(fmt::format("    pelos acordes da cifra: a parte {} comeca em {}, nao em {}\n", S[i + 1].block, best, s1));
            S[i + 1].start_bar = best;
        }
    }
}

/** Step 2: a word-less "Instrumental" written between two blocks gives its chords' bars. */
void written_instrumentals(const AlignInputs& in, BlockLayout& layout, std::span<const HarmonyVector> harmony)
{
    std::vector<BlockSpan>& S = layout.spans;
    const auto& K = layout.first_word_starts;
    for (std::size_t i = 0; i + 1 < S.size(); ++i) {
        const std::uint64_t s0 = S[i].start_bar, e0 = S[i].end_bar, s1 = S[i + 1].start_bar;
        const std::uint64_t b1 = S[i + 1].block;
        const std::uint64_t c0 = in.tables[S[i].block].block, c1 = in.tables[b1].block;
        // Exactly one chart block must lie between the two, the first span must be anchored, and
        // there must be free bars after its end. A start listed in first_word_starts is kept as it
        // is.
        if (c1 != c0 + 2 || !layout.anchored[i] || std::find(K.begin(), K.end(), s1) != K.end() ||
            !(s0 < e0 && e0 < s1))
            continue;
        const ChartBlock& between = in.chart.blocks[c0 + 1];
        if (between.kind != kInstrumental || block_has_lyric_words(between)) continue;
        const std::uint64_t k = block_chord_words(between.lines).size();
        const std::uint64_t m = block_chord_words(in.chart.blocks[c0].lines).size();
        if (k == 0 || m == 0) continue;
        // The first block's own pace, in bars per chord and at least 1, is applied to the
        // instrumental's chords. A block of 8 bars with 4 chords gives 2, so 4 more chords from
        // bar 8 put x at 16.
        const std::uint64_t per = std::max<std::uint64_t>(
            rounded_bars(static_cast<float>(e0 - s0) / static_cast<float>(m)), 1);
        const std::uint64_t x = e0 + per * k;
        const std::uint64_t next2 = i + 2 < S.size() ? S[i + 2].start_bar : in.n;
        // The start may move later by one to four bars, and the block must keep four bars before
        // the next start. The check s1 < x comes before x - s1, which would otherwise wrap.
        if (next2 < x + 4 || !(s1 < x) || x - s1 > 4) continue;
        const std::vector<std::string> chords = block_chord_words(in.chart.blocks[c1].lines);
        if (chords.empty()) continue;
        const auto sx = chord_match_at_bar(harmony, x, chords.front());
        const auto so = chord_match_at_bar(harmony, s1, chords.front());
        if (!sx || !so) continue;
        trace(fmt::format("    instrumental escrito: {} acordes x {} = parte {} em {} ({} soa {:.2f}), nao em {} ({:.2f})\n",
                          k, per, b1, x, chords.front(), *sx, s1, *so));
        // The next block's first chord must sound at x and fit there clearly better than at the
        // present start. S[i].end_bar stays put, so the bars in between become a gap that
        // names_and_gaps can name.
        if (*sx > 0.3F && *sx - *so >= 0.2F) S[i + 1].start_bar = x;
    }
}

/** Step 3: the last block lasts as long as its earlier repeats, and the unplaced blocks after it
    follow while the voice is heard. */
void last_block_as_its_repeats(const AlignInputs& in, BlockLayout& layout)
{
    std::vector<BlockSpan>& S = layout.spans;
    if (S.empty()) return;
    const std::uint64_t bL = S.back().block;
    std::vector<std::uint64_t> unplaced;
    // Collects only table entries after the last placed block that have no span; without one there
    // is nothing to lay after a shortened end.
    for (std::uint64_t u = bL + 1; u < in.tables.size(); ++u)
        if (std::none_of(S.begin(), S.end(), [&](const BlockSpan& s) { return s.block == u; })) unplaced.push_back(u);
    if (unplaced.empty()) return;
    const std::vector<std::uint64_t> lens = matching_span_lengths(in.chart, in.tables, S, bL, 0, S.size() - 1);
    // At least two earlier lengths are needed, and they must all agree; a single repeat or mixed
    // lengths leave the layout unchanged.
    if (lens.size() < 2 || std::any_of(lens.begin(), lens.end(), [&](std::uint64_t l) { return l != lens[0]; }))
        return;
    const std::uint64_t m = lens[0];
    const std::uint64_t sL = S.back().start_bar;
    // More than four bars must remain after the shortened block, or its end is not changed.
    if (!(sL + m + 4 < std::max(in.n, S.back().end_bar))) return;
    trace(fmt::format("    o ultimo bloco tem o tamanho das outras vezes ({}): o que vem depois na cifra comeca em {}\n", m,
                      sL + m));
    S.back().end_bar = sL + m;
    const RatioSource src{in.chart, in.tables, in.heard, in.runs, layout.default_ratio};
    std::uint64_t pos = sL + m;
    for (std::size_t ui = 0; ui < unplaced.size(); ++ui) {
        const std::uint64_t room = sub0(in.n, pos);
        // The last unplaced block takes all the room left; the others take their estimated length,
        // capped by that room. Spans appended in earlier turns are part of S for this estimate.
        const std::uint64_t len = ui + 1 == unplaced.size()
                                      ? room
                                      : std::min(block_bar_length(src, unplaced[ui], S, S.size()), room);
        // A block needs at least four bars, half of them voiced. A refused block does not advance
        // pos, so the next one is tried at the same bar.
        if (len > 3 && 2 * voiced_in_bars(in.voiced, pos, pos + len) >= len) {
            S.push_back({pos, unplaced[ui], pos + len});
            // anchored runs parallel to spans, so each appended span needs its own entry.
            layout.anchored.push_back(0);
            pos += len;
        }
    }
}

/** The kind of the first word-less chart block in [from, to) whose kind is neither `own` nor
    "Intro". */
std::optional<std::string_view> written_gap_kind(const Chart& chart, std::uint64_t from, std::uint64_t to,
                                                 std::string_view own)
{
    for (std::uint64_t c = from; c < to && c < chart.blocks.size(); ++c) {
        const ChartBlock& blk = chart.blocks[c];
        if (!block_has_lyric_words(blk) && blk.kind != own && blk.kind != kIntro)
            return fixed_section_name(blk.kind);
    }
    return std::nullopt;
}

/** Step 4: names and gaps. */
std::vector<NamedSpan> names_and_gaps(const AlignInputs& in, const std::vector<BlockSpan>& S)
{
    std::vector<NamedSpan> out;
    if (S.empty()) return out;
    if (S[0].start_bar > 0) out.push_back({0, S[0].start_bar, kIntro});
    for (std::size_t i = 0; i < S.size(); ++i) {
        const auto [s, b, e] = S[i];
        const bool is_last = i + 1 == S.size();
        // The song's end bounds the last span. The s + 1 keeps at least one bar for a span whose
        // successor starts at the same bar or earlier.
        const std::uint64_t hi = is_last ? in.n : std::max(s + 1, S[i + 1].start_bar);
        // A block gets at least four bars, unless hi comes first.
        const std::uint64_t end = std::min(std::max(e, s + 4), hi);
        const std::string_view kind = fixed_section_name(in.tables[b].kind);
        out.push_back({s, sub0(end, s), kind});
        if (!(end < hi)) continue;
        const std::uint64_t g = hi - end;
        const std::uint64_t words = long_words_in_bars(in.bar_words, end, hi);
        // Gaps under four bars join the span before them, as do gaps of four or five bars with
        // fewer than six long words, unless the span is the last. So 5 quiet bars between two
        // blocks vanish, while 5 bars after the last block get a name.
        if (g < 4 || (g <= 5 && words < 6 && !is_last)) {
            out.back().bars += g;
            continue;
        }
        const std::uint64_t ci = in.tables[b].block;
        std::uint64_t to = in.chart.blocks.size();
        // When the next span comes later in the chart, all the blocks up to it are searched. When
        // it repeats or goes back, or there is none, the search stops at the next table entry's
        // block.
        if (!is_last && in.tables[S[i + 1].block].block > ci) to = in.tables[S[i + 1].block].block;
        else if (b + 1 < in.tables.size()) to = in.tables[b + 1].block;
        const auto f = written_gap_kind(in.chart, ci + 1, to, in.tables[b].kind);
        std::string_view name;
        // After the last block a mostly unvoiced gap takes the written kind or "Final", and a
        // voiced one is "Ministração". Between blocks a written kind wins, except that an
        // "Instrumental" with six or more long words becomes "Ministração".
        if (is_last) name = 2 * voiced_in_bars(in.voiced, end, hi) < g ? f.value_or(kFinal) : kMinistry;
        else name = (!f || (*f == kInstrumental && words >= 6)) ? kMinistry : *f;
        out.push_back({end, g, name});
    }
    return out;
}

}  // namespace

std::vector<std::uint64_t> first_word_bars(const AlignInputs& in)
{
    std::vector<std::uint64_t> out;
    for (const LyricRun& r : in.runs)
        if (r.first_pos == 0) out.push_back(in.heard[r.first_word].bar);
    return out;
}

// Walks neighbouring pairs and moves their shared boundary by one bar, so each pair keeps its
// total length. Both spans need three bars or more, the first must be odd, and the second must be
// odd or the last.
void even_bar_boundaries(std::vector<NamedSpan>& spans, const AlignInputs& in, const std::vector<std::uint64_t>& first_bars)
{
    // Early pairs: a span whose kind's run began one bar before it.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> early;
    // The pairs keep the starts as they are before any move. That stays valid because a moved span
    // is never the second of a later pair.
    for (const NamedSpan& sp : spans) {
        if (sp.start_bar == 0) continue;
        for (const LyricRun& r : in.runs) {
            if (in.tables[r.block].kind == sp.name && in.heard[r.first_word].bar == sp.start_bar - 1) {
                early.emplace_back(sp.start_bar, sp.start_bar - 1);
                break;
            }
        }
    }
    // Reads the current lengths, so a span already evened by this loop serves as a model for later
    // spans of the same name.
    auto even_lengths = [&](std::size_t i) {
        std::vector<std::uint64_t> out;
        for (std::size_t j = 0; j < spans.size(); ++j)
            if (j != i && spans[j].name == spans[i].name && spans[j].bars % 2 == 0) out.push_back(spans[j].bars);
        return out;
    };
    auto holds = [](const std::vector<std::uint64_t>& v, std::uint64_t x) {
        return std::find(v.begin(), v.end(), x) != v.end();
    };
    std::size_t i = 0;
    while (i + 1 < spans.size()) {
        NamedSpan& a = spans[i];
        NamedSpan& b = spans[i + 1];
        const bool b_last = i + 2 == spans.size();
        if (!(a.bars % 2 == 1 && (b.bars % 2 == 1 || b_last) && !holds(first_bars, b.start_bar) && a.bars >= 3 &&
              b.bars >= 3)) {
            ++i;
            continue;
        }
        const auto Ea = even_lengths(i);
        const auto Eb = even_lengths(i + 1);
        int d = 0;
        // The second span's even namesakes decide first; the first span's count only when the
        // second has none. Lengths 7 and 9 with an 8-bar namesake of the second give d = 1, so the
        // boundary moves one bar later and both become 8.
        if (holds(Eb, b.bars + 1)) d = -1;
        else if (Eb.empty() && holds(Ea, a.bars - 1)) d = -1;
        else if (holds(Eb, b.bars - 1)) d = 1;
        else if (Eb.empty() && holds(Ea, a.bars + 1)) d = 1;
        else if (b.start_bar > 0) {
            const bool early_pair =
                std::find(early.begin(), early.end(), std::pair{b.start_bar, b.start_bar - 1}) != early.end();
            // Words in the last bar of an intro or instrumental suggest that the singing begins a
            // bar early, so that bar goes to the next span.
            const bool sung_before = (a.name == kInstrumental || a.name == kIntro) &&
                                     b.start_bar - 1 < in.bar_words.size() && !in.bar_words[b.start_bar - 1].empty();
            if (early_pair || sung_before) d = -1;
        }
        if (d == 0) {
            ++i;
            continue;
        }
        const std::uint64_t moved = d < 0 ? b.start_bar - 1 : b.start_bar + 1;
        trace(fmt::format("    compassos pares: {} {}+{} | {} -> fronteira {} vira {}\n", a.name, a.start_bar, a.bars,
                          b.name, b.start_bar, static_cast<std::int64_t>(moved)));
        a.bars = d < 0 ? a.bars - 1 : a.bars + 1;
        b.start_bar = moved;
        b.bars = d < 0 ? b.bars + 1 : b.bars - 1;
        // Skips both spans of the moved pair, so the next move cannot make the second one odd
        // again.
        i += 2;
    }
}

std::vector<NamedSpan> name_block_spans(const AlignInputs& in, BlockLayout layout, std::span<const HarmonyVector> harmony)
{
    // The harmony steps index vectors by bar up to n, so a shorter list is ignored as a whole. The
    // empty check matters when n is 0.
    if (!harmony.empty() && harmony.size() >= in.n) {
        chord_change_at_boundaries(in, layout, harmony);
        written_instrumentals(in, layout, harmony);
    }
    last_block_as_its_repeats(in, layout);
    std::vector<NamedSpan> spans = names_and_gaps(in, layout.spans);
    even_bar_boundaries(spans, in, first_word_bars(in));
    return spans;
}

}  // namespace tavrilen::library
