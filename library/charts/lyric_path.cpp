/*
 * Aligns heard words with chart text by dynamic programming, then turns the winning state sequence
 * into runs. lyric_path seeds the scores for the first heard word, fills one row per later word
 * with a step function, adds that word's own score with emit, and walks the back pointers from the
 * best last state. cut_lyric_runs reads the path with the same state numbering, merge_lyric_runs
 * filters and joins, and find_lyric_runs chains the three. Both step functions must group their
 * float additions alike, because ties turn on exact equality.
 */
#include "library/charts/lyric_path.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "library/charts/chart_trace.h"

namespace tavrilen::library {

namespace {

// Marks a state that no move has reached; adding a finite cost leaves it at minus infinity.
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

/** Key of the IEEE total order of floats (-inf < ... < -0 < +0 < ... < +inf).  */
std::int32_t total_order_key(float x)
{
    auto i = std::bit_cast<std::int32_t>(x);
    // A negative float has its lower 31 bits flipped, so that a larger magnitude gives a smaller
    // key: -2.0 (0xC0000000) becomes 0xBFFFFFFF, below -1.0 (0xBF800000), which becomes
    // 0xC07FFFFF. Other values keep their bits.
    return i ^ ((i >> 31) & 0x7FFFFFFF);
}

/** Highest score by total order among states [first, last), ties to the higher number; kNoState
    when the range is empty or holds only unreachable states. */
std::uint32_t best_state(const std::vector<float>& score, std::uint32_t first, std::uint32_t last)
{
    std::uint32_t best = kNoState;
    for (std::uint32_t s = first; s < last; ++s) {
        if (score[s] == kNegInf) continue;
        // The >= favours the higher state, the reverse of the back pointers, where the lowest
        // source wins a tie.
        if (best == kNoState || total_order_key(score[s]) >= total_order_key(score[best])) best = s;
    }
    return best;
}

/** The state machine shared by both search forms. */
struct Machine {
    // Both inputs are held by reference and the string views below point into their words, so
    // tables and heard must outlive the machine and stay unchanged.
    const std::vector<BlockWords>& tables;
    const std::vector<HeardWord>& heard;
    std::uint32_t W = 0, B = 0, N = 0;  // states 0 .. N
    std::vector<std::uint32_t> base;    // first state of each table
    std::vector<std::uint32_t> table_of, word_of;  // per word state
    std::vector<std::uint32_t> chart_word_id;      // per word state: distinct chart word
    std::vector<std::vector<char32_t>> chart_chars;
    std::vector<std::string_view> chart_texts;
    std::vector<float> alike_score;                 // per distinct chart word: 0.8 or 2.0
    std::unordered_map<std::string_view, std::vector<std::uint8_t>> alike_cache;  // per heard text

    Machine(const std::vector<BlockWords>& t, const std::vector<HeardWord>& h) : tables(t), heard(h)
    {
        std::unordered_map<std::string_view, std::uint32_t> ids;
        for (std::uint32_t b = 0; b < tables.size(); ++b) {
            base.push_back(W);
            for (std::uint32_t i = 0; i < tables[b].words.size(); ++i) {
                const std::string& w = tables[b].words[i];
                // Equal spellings share one id, so a repeated chart word is compared with a heard
                // text once. The words santo santo deus get the ids 0, 0, 1.
                auto [it, fresh] = ids.try_emplace(w, static_cast<std::uint32_t>(chart_texts.size()));
                if (fresh) {
                    chart_texts.push_back(w);
                    chart_chars.push_back(collect_chars(w));
                    alike_score.push_back(chart_chars.back().size() <= 3 ? 0.8F : 2.0F);
                }
                table_of.push_back(b);
                word_of.push_back(i);
                chart_word_id.push_back(it->second);
                ++W;
            }
        }
        B = static_cast<std::uint32_t>(tables.size());
        N = W + B;
    }

    /** Whether heard word t is alike each distinct chart word (one byte each, kept per heard
        text: a song repeats its words). */
    const std::vector<std::uint8_t>& alike_flags(std::size_t t)
    {
        // A first sighting inserts an empty vector, which the branch below fills. The returned
        // reference survives later growth of the map, because unordered_map does not move its
        // elements.
        auto [it, fresh] = alike_cache.try_emplace(heard[t].word);
        if (fresh) {
            const std::vector<char32_t> heard_chars = collect_chars(heard[t].word);
            it->second.reserve(chart_texts.size());
            for (std::size_t c = 0; c < chart_texts.size(); ++c)
                it->second.push_back(chars_alike(chart_chars[c], heard_chars) ? 1 : 0);
        }
        return it->second;
    }

    // Adds what heard word t is worth in each state, once per row and after the moves into t are
    // scored. An alike chart word earns 0.8 or 2.0, another chart word costs 1.2, and the off-text
    // and start states cost 0.35.
    void emit(std::vector<float>& score, std::size_t t)
    {
        const std::vector<std::uint8_t>& alike = alike_flags(t);
        for (std::uint32_t s = 0; s <= N; ++s) {
            if (score[s] == kNegInf) continue;
            if (s >= W) score[s] = score[s] + -0.35F;
            else score[s] = score[s] + (alike[chart_word_id[s]] ? alike_score[chart_word_id[s]] : -1.2F);
        }
    }

    // Cost of a long wait before heard word t, applied only to moves between words of one table.
    // Four bars are free and each further bar costs 0.3, so bars 2 and 9 give d = 7 and -0.9.
    // Needs t >= 1 and bars that do not decrease, as the unsigned subtraction would wrap.
    [[nodiscard]] float gap(std::size_t t) const
    {
        const std::uint64_t d = heard[t].bar - heard[t - 1].bar;
        return -0.3F * static_cast<float>(d > 4 ? d - 4 : 0);
    }

    [[nodiscard]] std::uint32_t count(std::uint32_t b) const
    {
        return static_cast<std::uint32_t>(tables[b].words.size());
    }

    /** e of word state s: -3 when at least three more words follow it in its table. */
    [[nodiscard]] float leave_extra(std::uint32_t s) const
    {
        // In a table of ten words, words 0 to 6 pay the extra and words 7 to 9 do not. Adding 3 on
        // the left avoids the underflow of count - 3 in a shorter table.
        return word_of[s] + 3 < count(table_of[s]) ? -3.0F : 0.0F;
    }

    // Cost of going from table b to table k: nothing for the next table, 5 for each table skipped,
    // and a flat 2 for going back or re-entering the same table. From table 0 to table 3 two are
    // skipped, which gives -10.
    static float jump(std::uint32_t b, std::uint32_t k)
    {
        if (k == b + 1) return 0.0F;
        if (k > b + 1) return -5.0F * static_cast<float>(k - b - 1);
        return -2.0F;
    }

    // Each table passed over from the start state costs 5, so entering table 2 with p = 0 gives
    // -10.
    static float from_start(float p, std::uint32_t k) { return p - 5.0F * static_cast<float>(k); }

    void trace_step(std::size_t t, const std::vector<float>& score) const
    {
        const std::uint32_t w = best_state(score, 0, W);
        const std::uint32_t o = best_state(score, W, N + 1);
        const std::string word = w == kNoState ? std::string("None")
                                               : fmt::format("Some(({}, {}))", table_of[w], word_of[w]);
        const float ws = w == kNoState ? kNegInf : score[w];
        const float os = o == kNoState ? kNegInf : score[o];
        write_trace(fmt::format("      t{} melhor palavra {} {:.2f}  melhor fala {} {:.2f}\n", t, word, ws,
                                o == kNoState ? N : o, os));
    }
};

// Running best of the candidates for one target. It compares source numbers on equal values, so
// candidates may come in any order. The minus infinity test keeps an unreachable candidate from
// replacing kNoState, which is the largest source number.
struct Offer {
    float value = kNegInf;
    std::uint32_t source = kNoState;
    void take(float v, std::uint32_t s)
    {
        if (v > value || (v == value && v != kNegInf && s < source)) {
            value = v;
            source = s;
        }
    }
};

/** Offers every candidate of every state, in state order, with strict improvement. */
void step_every_candidate(const Machine& m, const std::vector<float>& prev, std::vector<float>& cur,
                          std::uint32_t* bp, float g)
{
    auto offer = [&](std::uint32_t target, float v, std::uint32_t source) {
        // cur is all minus infinity on entry and sources come in ascending order, so the strict >
        // leaves a tie with the lowest source. Targets that nothing reaches keep kNoState in bp.
        if (v > cur[target]) {
            cur[target] = v;
            bp[target] = source;
        }
    };
    // move_of returns the whole move cost before it is added to v. Its grouping, (e + p) + jump,
    // must match ca + j in step_best_source, since another grouping can round differently and
    // change a tie.
    auto enter_all = [&](std::uint32_t source, float v, auto move_of) {
        for (std::uint32_t k = 0; k < m.B; ++k)
            for (const TableStart& st : m.tables[k].starts)
                offer(m.base[k] + static_cast<std::uint32_t>(st.word), v + move_of(k, st.penalty), source);
    };
    for (std::uint32_t s = 0; s <= m.N; ++s) {
        const float v = prev[s];
        if (v == kNegInf) continue;
        if (s < m.W) {
            const std::uint32_t b = m.table_of[s];
            const std::uint32_t i = m.word_of[s];
            const std::uint32_t c = m.count(b);
            // Repeat the word, take the next, or skip one or two. The bounds tests stop the last
            // words from running into the next table, whose states follow directly in the
            // numbering.
            offer(s, v + (-0.9F + g), s);
            if (i + 1 < c) offer(s + 1, v + (0.0F + g), s);
            if (i + 2 < c) offer(s + 2, v + (-0.5F + g), s);
            if (i + 3 < c) offer(s + 3, v + (-1.0F + g), s);
            const float e = m.leave_extra(s);
            // The off-text state belongs to the table just left, so a later entry can still be
            // priced with jump from that table.
            offer(m.W + b, v + (-1.0F + e), s);
            enter_all(s, v, [&](std::uint32_t k, float p) { return (e + p) + Machine::jump(b, k); });
        } else if (s < m.N) {
            const std::uint32_t b = s - m.W;
            offer(s, v + 0.0F, s);
            enter_all(s, v, [&](std::uint32_t k, float p) { return p + Machine::jump(b, k); });
        } else {
            offer(s, v + 0.0F, s);
            enter_all(s, v, [&](std::uint32_t k, float p) { return Machine::from_start(p, k); });
        }
    }
}

/** The word states of one table that share a leaving extra e, reduced to their best score and
    the states close enough to it that adding a move could round them to the same value. */
struct SourceGroup {
    float best = kNegInf;
    std::vector<std::uint32_t> near;  // ascending state numbers

    /** The best candidate of the group for a move c: max fl(v + c), lowest state on ties. */
    [[nodiscard]] Offer best_for(const std::vector<float>& prev, float c) const
    {
        Offer o;
        if (best == kNegInf) return o;
        // Different scores can round to the same v + c, and then the lowest state has to win. near
        // is ascending, so the first state that reaches top is that one.
        const float top = best + c;
        for (std::uint32_t s : near)
            if (prev[s] + c == top) return {top, s};
        return o;
    }
};

/** For each target state, the best source with the same tie-break as offering every candidate:
    the highest value, then the lowest source state. Rounding is monotone, so within a group of
    sources that take the same move the best value comes from the best score; sources whose
    score lies within the rounding width of it are kept to find the lowest state on a tie.
    Entering a table at a start is found in two passes over the tables: the best value first,
    then the lowest source reaching it (word states before off-text states before the start
    state, tables in order). */
void step_best_source(const Machine& m, const std::vector<float>& prev, std::vector<float>& cur,
                      std::uint32_t* bp, float g, float widest_move)
{
    std::vector<SourceGroup> far(m.B), late(m.B);  // e = -3 and e = 0
    std::vector<float> far_best(m.B), late_best(m.B), jrow(m.B);
    for (std::uint32_t b = 0; b < m.B; ++b) {
        const std::uint32_t c = m.count(b);
        // With ten words split is 7, in step with leave_extra; a table of three words or fewer has
        // no far group.
        const std::uint32_t split = c > 3 ? c - 3 : 0;  // words before `split` have e = -3
        for (int part = 0; part < 2; ++part) {
            SourceGroup& grp = part == 0 ? far[b] : late[b];
            const std::uint32_t lo = m.base[b] + (part == 0 ? 0 : split);
            const std::uint32_t hi = m.base[b] + (part == 0 ? split : c);
            for (std::uint32_t s = lo; s < hi; ++s) grp.best = std::max(grp.best, prev[s]);
            // For an unreachable group reach would be infinite and width NaN.
            if (grp.best == kNegInf) continue;
            // reach exceeds the size of any sum of this group with an entering move, so one float
            // step at reach covers their rounding. A best of 10 and a widest_move of 31 give reach
            // 164 and width 2^-16. Too small a width could lose the lowest tied source; a larger
            // one only lengthens near.
            const float reach = 4.0F * (std::fabs(grp.best) + widest_move);
            const float width = std::nextafter(reach, std::numeric_limits<float>::infinity()) - reach;
            for (std::uint32_t s = lo; s < hi; ++s)
                if (prev[s] != kNegInf && prev[s] >= grp.best - width) grp.near.push_back(s);
        }
        far_best[b] = far[b].best;
        late_best[b] = late[b].best;
    }
    const float* off_v = prev.data() + m.W;
    const float start_v = prev[m.N];

    /** The best candidate entering table k at a start with penalty p. */
    auto enter = [&](std::uint32_t k, float p) {
        // jrow must already hold the jumps into table k. Only group bests are read here, so one
        // start costs work per table rather than per word.
        const float ca = -3.0F + p, cz = 0.0F + p;
        float top = start_v + Machine::from_start(p, k);
        for (std::uint32_t b = 0; b < m.B; ++b) {
            const float j = jrow[b];
            top = std::max(top, std::max(std::max(far_best[b] + (ca + j), late_best[b] + (cz + j)), off_v[b] + (p + j)));
        }
        // Minus infinity would compare equal to unreachable groups below.
        if (top == kNegInf) return Offer{};
        for (std::uint32_t b = 0; b < m.B; ++b) {
            const float j = jrow[b];
            // far is tested before late because its states have lower numbers; the first group to
            // reach top therefore holds the lowest source, and best_for finds the state inside it.
            if (far_best[b] + (ca + j) == top) return far[b].best_for(prev, ca + j);
            if (late_best[b] + (cz + j) == top) return late[b].best_for(prev, cz + j);
        }
        for (std::uint32_t b = 0; b < m.B; ++b)
            if (off_v[b] + (p + jrow[b]) == top) return Offer{top, m.W + b};
        return Offer{top, m.N};
    };

    for (std::uint32_t k = 0; k < m.B; ++k) {
        for (std::uint32_t b = 0; b < m.B; ++b) jrow[b] = Machine::jump(b, k);
        const std::uint32_t c = m.count(k);
        const auto& starts = m.tables[k].starts;
        for (std::uint32_t i = 0; i < c; ++i) {
            const std::uint32_t target = m.base[k] + i;
            Offer best;
            // Moves inside the table, from i - 3 (skip two) up to i (stay).
            constexpr float kInner[4] = {-1.0F, -0.5F, 0.0F, -0.9F};
            // back falls to 0, so sources rise towards i, and the cap at i keeps them inside the
            // table. For i = 1 it takes 1 and 0, reading 0.0 and -0.9 from kInner.
            for (std::uint32_t back = std::min<std::uint32_t>(i, 3) + 1; back-- > 0;) {
                const std::uint32_t s = target - back;
                if (prev[s] != kNegInf) best.take(prev[s] + (kInner[3 - back] + g), s);
            }
            for (const TableStart& st : starts) {
                if (st.word != i) continue;
                // The source found by enter may lie below or above the inner sources, so take must
                // settle a tie by number.
                const Offer e = enter(k, st.penalty);
                if (e.source != kNoState) best.take(e.value, e.source);
            }
            if (best.source != kNoState) {
                cur[target] = best.value;
                bp[target] = best.source;
            }
        }
        // The table's off-text state: from its word states, then staying.
        Offer off;
        for (std::uint32_t s = m.base[k]; s < m.base[k] + c; ++s)
            if (prev[s] != kNegInf) off.take(prev[s] + (-1.0F + m.leave_extra(s)), s);
        if (prev[m.W + k] != kNegInf) off.take(prev[m.W + k] + 0.0F, m.W + k);
        if (off.source != kNoState) {
            cur[m.W + k] = off.value;
            bp[m.W + k] = off.source;
        }
    }
    if (start_v != kNegInf) {
        cur[m.N] = start_v + 0.0F;
        bp[m.N] = m.N;
    }
}

}  // namespace

std::vector<std::uint32_t> lyric_path(const std::vector<BlockWords>& tables, const std::vector<HeardWord>& heard,
                                      PathSearch form, std::uint64_t* back_pointer_bytes)
{
    if (back_pointer_bytes) *back_pointer_bytes = 0;
    if (tables.empty() || heard.empty()) return {};
    Machine m(tables, heard);
    const std::size_t states = std::size_t{m.N} + 1;

    // Upper bound on the size of an entering move: leaving extra, table jumps and the largest
    // start penalty. The gap cost is absent because entering moves do not carry it. Raising a jump
    // or leaving cost means raising this bound too.
    float widest_move = 4.0F + 5.0F * static_cast<float>(m.B) + 2.0F;
    float widest_penalty = 0.0F;
    for (const BlockWords& t : tables)
        for (const TableStart& st : t.starts) widest_penalty = std::max(widest_penalty, std::fabs(st.penalty));
    widest_move += widest_penalty;

    std::vector<float> prev(states, kNegInf);
    std::vector<float> cur(states, kNegInf);
    // The start state is reachable at no cost, while a word state can hold the first heard word
    // only at a table start. emit runs for word 0 here because the loop begins at 1.
    prev[m.N] = 0.0F;
    for (std::uint32_t b = 0; b < m.B; ++b)
        for (const TableStart& st : tables[b].starts)
            prev[m.base[b] + st.word] = Machine::from_start(st.penalty, b);
    m.emit(prev, 0);

    // Row t - 1 holds the sources for heard word t; the first word needs none. With 8 heard words
    // and 15 states this is 7 x 15 = 105 entries, or 420 bytes.
    std::vector<std::uint32_t> back((heard.size() - 1) * states, kNoState);
    if (back_pointer_bytes) *back_pointer_bytes = back.size() * sizeof(std::uint32_t);
    for (std::size_t t = 1; t < heard.size(); ++t) {
        // After a swap cur holds an older row, whose scores could beat the new candidates.
        std::fill(cur.begin(), cur.end(), kNegInf);
        std::uint32_t* bp = back.data() + (t - 1) * states;
        const float g = m.gap(t);
        if (form == PathSearch::every_candidate) step_every_candidate(m, prev, cur, bp, g);
        else step_best_source(m, prev, cur, bp, g, widest_move);
        m.emit(cur, t);
        if (trace_enabled(kDebugPath)) m.trace_step(t, cur);
        std::swap(prev, cur);
    }

    std::vector<std::uint32_t> path(heard.size(), kNoState);
    // prev is the final row after the last swap, and also when a single heard word skips the loop.
    // All states compete, so a path may end off text.
    std::uint32_t s = best_state(prev, 0, m.N + 1);
    for (std::size_t t = heard.size(); t-- > 0;) {
        path[t] = s;
        if (t > 0 && s != kNoState) s = back[(t - 1) * states + s];
    }

    if (trace_enabled(kDebugPath)) {
        for (std::size_t t = 0; t < heard.size(); ++t) {
            const std::uint32_t st = path[t];
            const std::string where =
                st < m.W ? fmt::format("Some(({}, {}, \"{}\"))", m.table_of[st], m.word_of[st],
                                       tables[m.table_of[st]].words[m.word_of[st]])
                         : std::string("None");
            write_trace(fmt::format("      {} {} {}\n", heard[t].bar, heard[t].word, where));
        }
    }
    return path;
}

PathRuns cut_lyric_runs(const std::vector<BlockWords>& tables, const std::vector<HeardWord>& heard,
                        const std::vector<std::uint32_t>& path)
{
    PathRuns out;
    std::vector<std::uint32_t> base;
    std::uint64_t W = 0;
    for (const BlockWords& t : tables) {
        base.push_back(static_cast<std::uint32_t>(W));
        W += t.words.size();
    }
    // Splits a state into table and word, and returns false for off-text, start and kNoState,
    // which are all at or above W. With bases 0 and 7, state 9 gives b = 1 and i = 2. upper_bound
    // passes equal bases, so an empty table is not chosen.
    auto locate = [&](std::uint32_t s, std::uint64_t& b, std::uint64_t& i) {
        if (s >= W) return false;
        b = static_cast<std::uint64_t>(std::upper_bound(base.begin(), base.end(), s) - base.begin()) - 1;
        i = s - base[b];
        return true;
    };
    for (std::size_t t = 0; t < path.size() && t < heard.size(); ++t) {
        std::uint64_t b = 0, i = 0;
        if (!locate(path[t], b, i)) continue;
        const bool alike = words_alike(tables[b].words[i], heard[t].word);
        if (alike) ++out.matched;
        std::uint64_t pb = 0, pi = 0;
        // The heard word directly before must sit in the same table at the same or an earlier
        // position. One off-text word or a step back opens a new run, which merge_lyric_runs may
        // join again.
        const bool extends = t > 0 && locate(path[t - 1], pb, pi) && pb == b && pi <= i && !out.runs.empty();
        if (extends) {
            LyricRun& r = out.runs.back();
            r.last_word = t;
            r.last_pos = i;
            if (alike) {
                ++r.matched;
                r.last_matched = t;
            }
        } else {
            // last_matched starts at t even if this word is not alike, so it is a valid heard
            // index from the outset.
            out.runs.push_back(LyricRun{.block = b, .first_word = t, .last_word = t, .first_pos = i, .last_pos = i,
                                        .matched = alike ? 1U : 0U, .merged = 0, .last_matched = t, .last_block = b});
        }
    }
    return out;
}

std::vector<LyricRun> merge_lyric_runs(const Chart& chart, const std::vector<BlockWords>& tables,
                                       const std::vector<HeardWord>& heard, const std::vector<LyricRun>& runs)
{
    std::vector<LyricRun> merged;
    auto key = [&](std::uint64_t table) { return chart.blocks[tables[table].block].group; };
    for (const LyricRun& c : runs) {
        // Dropped before any comparison, so a short run between two good ones does not keep them
        // apart.
        if (c.matched <= 2) continue;
        if (merged.empty()) {
            merged.push_back(c);
            continue;
        }
        LyricRun& p = merged.back();
        // Distance runs from the last matched word, so trailing unmatched words do not bring two
        // runs closer.
        const std::uint64_t last_bar = heard[p.last_matched].bar;
        const std::uint64_t first_bar = heard[c.first_word].bar;
        const bool close = key(p.last_block) == key(c.block) && last_bar + 3 >= first_bar;
        // Neighbouring choruses may be 8 bars apart whatever their groups. After a last matched
        // bar of 3 this admits a first bar up to 11, where close stops at 6.
        const bool chorus_pair = c.block == p.last_block + 1 && tables[c.block].kind == "Refrão" &&
                                 tables[p.last_block].kind == "Refrão";
        if (close || (chorus_pair && last_bar + 8 >= first_bar)) {
            // The start of p stays and its end comes from c, so the next run is measured from the
            // new end.
            p.last_word = c.last_word;
            p.last_matched = c.last_matched;
            p.last_pos = c.last_pos;
            p.last_block = c.block;
            p.matched += c.matched;
            p.merged += 1;
        } else {
            merged.push_back(c);
        }
    }
    return merged;
}

PathRuns find_lyric_runs(const Chart& chart, const std::vector<BlockWords>& tables,
                         const std::vector<HeardWord>& heard, PathSearch form)
{
    const std::vector<std::uint32_t> path = lyric_path(tables, heard, form);
    PathRuns cut = cut_lyric_runs(tables, heard, path);
    // The count comes from the cut and includes dropped runs: runs with 5 and 2 matches leave one
    // run and a count of 7.
    PathRuns out{merge_lyric_runs(chart, tables, heard, cut.runs), cut.matched};
    if (trace_enabled(kDebugChart)) {
        std::string text = fmt::format("  alinhamento: {} de {} palavras ouvidas casaram com a letra\n",
                                       out.matched, heard.size());
        for (const LyricRun& r : out.runs) {
            const BlockWords& t = tables[r.block];
            text += fmt::format("    [{}] {} ({}) palavras {}..{} da letra, compassos {}..{}, {} casadas\n", r.block,
                                t.kind, chart.blocks[t.block].name, r.first_pos, r.last_pos,
                                heard[r.first_word].bar, heard[r.last_word].bar, r.matched);
        }
        write_trace(text);
    }
    return out;
}

}  // namespace tavrilen::library
