/*
 * Converts bar numbers to song frames and back, and expands an arrangement into the stretches to
 * play. bar_start is the base of the grid arithmetic: bar_index inverts it, and bar_len_at,
 * nearest_bar and next_bar_start combine the two. Segment building looks up the section of each
 * item, turns its bars into frames, clamps them to the song length and repeats them; a count-in
 * goes in front of the finished list. Sections are counted in bars but the grid and cues in
 * frames, so tempo and rate conversion leave sections alone.
 */
#include "library/song/arrangement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "library/song/text_trim.h"
#include "platform/saturate.h"

namespace tavrilen::library {

namespace {

// "{:.1}" of the tempo in messages.
std::string one_decimal(double v)
{
    // fmt would write "nan" here; the messages spell it "NaN".
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    return fmt::format("{:.1f}", v);
}

// Both ends are allowed. With a valid meter and a nonzero sample rate this keeps the bar length
// finite and above zero; at 0 bpm, 60 / bpm would be infinite.
bool tempo_in_range(double bpm) { return bpm >= 20.0 && bpm <= 400.0; }  // NaN is outside
bool meter_in_range(std::uint32_t beats) { return beats >= 1 && beats <= 16; }

// Sorts pointers, so the result is usable only while `sections` lives and is not resized. Sections
// with equal start bars keep their map order, which settles the item order of the base arrangement
// and the pairs compared for overlap.
std::vector<const Section*> by_start_bar(const std::vector<Section>& sections)
{
    std::vector<const Section*> order;
    order.reserve(sections.size());
    for (const auto& s : sections) order.push_back(&s);
    std::stable_sort(order.begin(), order.end(),
                     [](const Section* a, const Section* b) { return a->start_bar < b->start_bar; });
    return order;
}

// When ids repeat, the first section in map order wins. The result points into `map`; null means
// that no section has the id.
const Section* find_section(const SongMap& map, std::uint32_t id)
{
    for (const auto& s : map.sections) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// Run this after the last change to the list: extending the tail or inserting a count-in changes
// the sum.
std::uint64_t sum_lengths(const std::vector<ArrangedSegment>& segments)
{
    std::uint64_t total = 0;
    for (const auto& s : segments) total += s.end - s.start;
    return total;
}

}  // namespace

std::uint64_t round_frames(double x) { return platform::saturate_round<std::uint64_t>(x); }

double regular_bar_length(const BeatGrid& g)
{
    // Left fractional so that bar_start rounds once per bar instead of adding up errors. At 130
    // bpm, 4/4 and 44100 Hz a bar is 81415.38 frames; rounding that first would put bar 100 about
    // 38 frames early.
    return static_cast<double>(g.beats_per_bar) * (static_cast<double>(g.sample_rate) * (60.0 / g.bpm));
}

std::uint64_t bar_start(const BeatGrid& g, std::uint32_t bar)
{
    const std::size_t n = g.bars.size();
    // A single mark gives no distance between bars, so it is ignored and the grid counts as
    // regular.
    if (n < 2) return g.first_beat + round_frames(static_cast<double>(bar) * regular_bar_length(g));
    if (bar < n) return g.bars[bar];
    // Past the last mark the final gap repeats. Marks 1000, 89200, 177400 put bar 5 at 177400 +
    // 88200 x 3 = 442000.
    const std::uint64_t last = g.bars[n - 1];
    const std::uint64_t d = last - g.bars[n - 2];
    return last + round_frames(static_cast<double>(d) * static_cast<double>(bar - (n - 1)));
}

std::uint32_t bar_index(const BeatGrid& g, std::uint64_t a)
{
    // Must come first: a - first_beat below would wrap for an earlier frame.
    if (a < g.first_beat) return 0;
    const std::size_t n = g.bars.size();
    if (n < 2) {
        const double q = std::floor(static_cast<double>(a - g.first_beat) / regular_bar_length(g));
        return platform::saturate_cast<std::uint32_t>(q);
    }
    const std::uint64_t last = g.bars[n - 1];
    // The last mark itself falls in this branch. With marks 1000, 89200, 177400, frame 500000
    // gives (500000 - 177400) / 88200 = 3.66, floored to 3; added to index 2 that is bar 5.
    if (a >= last) {
        const double d = static_cast<double>(last - g.bars[n - 2]);
        // If the last two marks are equal, d is 0 and a later frame gives an infinite quotient. It
        // is saturated because a plain cast of an out-of-range double is undefined.
        const auto q = platform::saturate_cast<std::uint32_t>(std::floor(static_cast<double>(a - last) / d));
        return static_cast<std::uint32_t>(n - 1) + q;
    }
    // The last mark at or before a; the marks rise, so bisection finds it.
    const auto it = std::upper_bound(g.bars.begin(), g.bars.end(), a);
    // first_beat may lie before the first mark; frames between the two count as bar 0.
    if (it == g.bars.begin()) return 0;
    return static_cast<std::uint32_t>(it - g.bars.begin() - 1);
}

double bar_len_at(const BeatGrid& g, std::uint64_t a)
{
    // The regular length stays fractional, while with marks the result is a whole-frame gap that
    // can differ from bar to bar.
    if (g.bars.size() < 2) return regular_bar_length(g);
    const std::uint32_t b = bar_index(g, a);
    return static_cast<double>(bar_start(g, b + 1) - bar_start(g, b));
}

std::uint32_t nearest_bar(const BeatGrid& g, std::uint64_t a)
{
    const std::uint32_t b = bar_index(g, a);
    const std::uint64_t s = bar_start(g, b);
    const std::uint64_t e = bar_start(g, b + 1);
    // Such a frame has no earlier boundary to compare with, and a - s would wrap.
    if (a < s) return b;
    const std::uint64_t before = a - s;
    // Rounding can put the next boundary before a; its distance then counts as 0 instead of
    // wrapping.
    const std::uint64_t after = e >= a ? e - a : 0;
    return after < before ? b + 1 : b;
}

std::uint64_t next_bar_start(const BeatGrid& g, std::uint64_t a)
{
    // bar_index gives 0 both inside bar 0 and before it. Without this test, a frame before bar 0
    // would skip that bar's own start and get the start of bar 1.
    const bool before_bar0 = a < g.first_beat || (g.bars.size() >= 2 && a < g.bars[0]);
    std::uint32_t c = before_bar0 ? 0 : bar_index(g, a) + 1;
    // Rounding can place a computed start at or before a; a few steps skip those. A grid whose
    // bars do not advance (zero length, NaN tempo) would never get past a, so the walk is bounded.
    std::uint64_t r = 0;
    for (int step = 0; step < 1024; ++step) {
        r = bar_start(g, c++);
        if (r > a) return r;
    }
    // One frame further keeps the result strictly after a, so a caller stepping through the song
    // still advances. At the largest value a + 1 would wrap to 0.
    return a == std::numeric_limits<std::uint64_t>::max() ? a : a + 1;
}

Arrangement original_arrangement(const SongMap& map)
{
    Arrangement a{std::string(kOriginalArrangement), {}};
    // Unset `bars` means the whole section, and it also lets the final item run on to the end of
    // the file.
    for (const Section* s : by_start_bar(map.sections)) a.items.push_back(Item{s->id, 1, std::nullopt, false});
    return a;
}

void ensure_original_arrangement(SongMap& map)
{
    Arrangement original = original_arrangement(map);
    auto it = std::find_if(map.arrangements.begin(), map.arrangements.end(),
                           [](const Arrangement& a) { return a.name == kOriginalArrangement; });
    if (it != map.arrangements.end()) {
        *it = std::move(original);
    } else {
        map.arrangements.insert(map.arrangements.begin(), std::move(original));
    }
    if (map.active >= map.arrangements.size()) map.active = 0;
}

SongMap scale_map(const SongMap& map, double x)
{
    SongMap out = clone_song_map(map);
    if (x == 1.0) return out;
    if (out.grid) {
        // Tempo and positions move in opposite directions: at factor 2 bars last half as long, so
        // frame 1001 becomes 500.5, rounded to 501.
        out.grid->bpm *= x;
        out.grid->first_beat = round_frames(static_cast<double>(out.grid->first_beat) / x);
        for (auto& m : out.grid->bars) m = round_frames(static_cast<double>(m) / x);
    }
    for (auto* list : {&out.cues.pt, &out.cues.en}) {
        for (auto& c : *list) {
            c.start = round_frames(static_cast<double>(c.start) / x);
            c.end = round_frames(static_cast<double>(c.end) / x);
        }
    }
    return out;
}

SongMap map_at_rate(const SongMap& map, std::uint32_t rate)
{
    SongMap out = clone_song_map(map);
    // A grid rate of 0 has to be caught here, since it is the divisor of the ratio below.
    if (!out.grid || rate == 0 || out.grid->sample_rate == 0 || out.grid->sample_rate == rate) return out;
    // Take the ratio before sample_rate is overwritten. bpm stays as it is: the regular bar length
    // already contains sample_rate and grows with it.
    const double x = static_cast<double>(rate) / static_cast<double>(out.grid->sample_rate);
    out.grid->sample_rate = rate;
    out.grid->first_beat = round_frames(static_cast<double>(out.grid->first_beat) * x);
    for (auto& m : out.grid->bars) m = round_frames(static_cast<double>(m) * x);
    for (auto* list : {&out.cues.pt, &out.cues.en}) {
        for (auto& c : *list) {
            c.start = round_frames(static_cast<double>(c.start) * x);
            c.end = round_frames(static_cast<double>(c.end) * x);
        }
    }
    return out;
}

std::vector<std::string> validate_map(const SongMap& map, std::uint64_t song_length)
{
    std::vector<std::string> out;
    if (!map.grid) {
        // Without a grid no bar has a frame, so the checks below cannot run and this is the sole
        // message.
        if (!map.sections.empty()) out.emplace_back("ha secoes, mas a grade de compassos ainda nao foi definida");
        return out;
    }
    const BeatGrid& g = *map.grid;
    // At most one of these two is reported: a bad tempo hides a bad meter until the tempo is
    // corrected.
    if (!tempo_in_range(g.bpm)) {
        out.push_back("o andamento deve ficar entre 20 e 400 bpm (veio " + one_decimal(g.bpm) + ")");
    } else if (!meter_in_range(g.beats_per_bar)) {
        out.push_back("o compasso deve ter de 1 a 16 tempos (veio " + std::to_string(g.beats_per_bar) + ")");
    }
    for (const auto& s : map.sections) {
        if (s.bars == 0) out.push_back("a secao '" + s.name + "' tem zero compassos");
        if (is_blank(s.name)) out.push_back("a secao " + std::to_string(s.id) + " esta sem nome");
        // The length is one past the last frame, so a section starting exactly there has nothing
        // to play.
        if (bar_start(g, s.start_bar) >= song_length) {
            out.push_back("a secao '" + s.name + "' comeca depois do fim da musica");
        }
    }
    // Stops at the first repeated id, so one message covers any number of duplicates.
    for (std::size_t i = 0; i < map.sections.size(); ++i) {
        bool repeated = false;
        for (std::size_t j = i + 1; j < map.sections.size() && !repeated; ++j) {
            repeated = map.sections[i].id == map.sections[j].id;
        }
        if (repeated) {
            out.emplace_back("ha secoes com o mesmo numero de identificacao");
            break;
        }
    }
    // Neighbours in start order are enough to reveal an overlap: a section that reaches into a
    // later one also reaches into the one right after it. Not every overlapping pair is named.
    // Touching is allowed: 4 bars from bar 0, then a start at bar 4.
    const auto order = by_start_bar(map.sections);
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        const Section& p = *order[i];
        const Section& q = *order[i + 1];
        if (q.start_bar < static_cast<std::uint32_t>(p.start_bar + p.bars)) {
            out.push_back("as secoes '" + p.name + "' e '" + q.name + "' se sobrepoem");
        }
    }
    return out;
}

Result<ArrangedTimeline> arrangement_segments(const SongMap& map, const Arrangement& arrangement,
                                              std::uint64_t song_length)
{
    if (!map.grid) return Error{"defina a grade de compassos (andamento e compasso) antes de montar um arranjo"};
    const BeatGrid& g = *map.grid;
    if (!tempo_in_range(g.bpm)) {
        return Error{"o andamento deve ficar entre 20 e 400 bpm (veio " + one_decimal(g.bpm) + ")"};
    }
    if (!meter_in_range(g.beats_per_bar)) {
        return Error{"o compasso deve ter de 1 a 16 tempos (veio " + std::to_string(g.beats_per_bar) + ")"};
    }
    if (arrangement.items.empty()) return Error{"o arranjo '" + arrangement.name + "' esta vazio"};

    // The size of the whole plan, known before anything is expanded.
    std::uint64_t planned = 0;
    for (const Item& item : arrangement.items) planned += item.repeat;

    ArrangedTimeline out;
    for (std::size_t k = 0; k < arrangement.items.size(); ++k) {
        const Item& item = arrangement.items[k];
        const Section* section = find_section(map, item.section);
        if (section == nullptr) {
            return Error{"o arranjo '" + arrangement.name + "' usa uma secao que nao existe (numero " +
                         std::to_string(item.section) + ")"};
        }
        std::uint32_t bars = section->bars;
        if (item.bars) {
            if (*item.bars == 0) {
                return Error{"o corte da secao '" + section->name + "' precisa de pelo menos 1 compasso"};
            }
            // Asking for too many bars is only a warning; `bars` then keeps the full section
            // length.
            if (*item.bars > section->bars) {
                out.warnings.push_back("o corte de '" + section->name + "' pede " + std::to_string(*item.bars) +
                                       " compassos, mas a secao tem " + std::to_string(section->bars) +
                                       ": tocando a secao inteira");
            } else {
                bars = *item.bars;
            }
        }
        if (item.repeat == 0) return Error{"'" + section->name + "' esta com zero repeticoes"};
        const std::uint64_t start = bar_start(g, section->start_bar);
        // The end is the start of the following bar, so adjoining sections share one frame number
        // and leave no gap, even with fractional bar lengths.
        std::uint64_t end = bar_start(g, section->start_bar + bars);
        if (start >= song_length) return Error{"a secao '" + section->name + "' comeca depois do fim da musica"};
        if (end > song_length) {
            out.warnings.push_back("a secao '" + section->name + "' passa do fim da musica: cortada no fim do arquivo");
            // start is below song_length here, so at least one frame remains.
            end = song_length;
        }
        // Checked before the loop that expands the item, so a huge repeat is refused without
        // allocating its segments. Earlier items count too, and reaching the limit exactly is
        // accepted.
        if (out.segments.size() + item.repeat > kMaxArrangedSegments) {
            return Error{"o arranjo '" + arrangement.name + "' ficou grande demais (" + std::to_string(planned) +
                         " segmentos; o limite e " + std::to_string(kMaxArrangedSegments) + ")"};
        }
        for (std::uint32_t pass = 0; pass < item.repeat; ++pass) {
            const bool last_pass = pass + 1 == item.repeat;
            out.segments.push_back({start, end, k, section->id, pass, last_pass && item.hold});
        }
    }

    // The end of the song plays out to the end of the file.
    const Section* last_section = nullptr;
    for (const auto& s : map.sections) {
        // With equal start bars the later section in the map wins, which is also the one
        // by_start_bar puts last.
        if (last_section == nullptr || s.start_bar >= last_section->start_bar) last_section = &s;
    }
    // back() is valid: the item list is not empty, and an item with zero repeats has already
    // returned an error.
    ArrangedSegment& tail = out.segments.back();
    // A set `bars` prevents the extension even when it equals the full section. If the last item
    // repeats, only its final pass grows.
    if (last_section != nullptr && tail.section == last_section->id && !arrangement.items.back().bars && !tail.hold &&
        tail.end < song_length) {
        tail.end = song_length;
    }
    out.total = sum_lengths(out.segments);
    return out;
}

Result<ArrangedTimeline> segments_with_count_in(const SongMap& map, const Arrangement& arrangement,
                                                std::uint64_t song_length)
{
    auto timeline = arrangement_segments(map, arrangement, song_length);
    if (!timeline) return timeline;
    if (map.grid && map.grid->first_beat > 0 && !map.no_count_in) {
        // Takes item 0, pass 0 and the section id of the segment that follows, so those fields
        // alone do not tell the two apart. It is shortened if the file ends before first_beat.
        const ArrangedSegment count_in{0, std::min(map.grid->first_beat, song_length), 0,
                                       timeline->segments.front().section, 0, false};
        timeline->segments.insert(timeline->segments.begin(), count_in);
    }
    // The earlier total lacks the count-in. The segment limit was also checked without it, so the
    // list may hold one more than kMaxArrangedSegments.
    timeline->total = sum_lengths(timeline->segments);
    return timeline;
}

}  // namespace tavrilen::library
