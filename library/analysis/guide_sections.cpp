/*
 * Maps spoken announcements to bars and turns them into sections with cue clips. place_guide_items
 * walks the items in order, aims each at the bar its count leads to and settles clashes against
 * the last one placed. That walk keeps the bars strictly rising and below the end bar, so each
 * section made from an item is at least one bar long. Names come in a second pass, because a
 * repeat is known only once all items are placed. The other functions derive the counted beats,
 * shift the grid to a count and tidy a finished map.
 */
#include "library/analysis/guide_sections.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "library/song/arrangement.h"
#include "library/speech/spoken_cues.h"

namespace tavrilen::library {

namespace {

constexpr std::uint32_t kMaxBar = std::numeric_limits<std::uint32_t>::max();

// A whole number of bars from a quotient, limited to 0..kMaxBar (NaN counts as 0).
std::uint32_t whole_bars(double q)
{
    if (!(q >= 0.0)) return 0;
    const double f = std::floor(q);
    // The limit is tested before the cast, because converting a double too large for the integer
    // is undefined.
    return f >= static_cast<double>(kMaxBar) ? kMaxBar : static_cast<std::uint32_t>(f);
}

// The bar that holds the song's last frame.
std::uint32_t end_bar(const BeatGrid& grid, std::uint64_t length)
{
    if (length < grid.first_beat) return 0;
    // With fewer than two marks there is no bar length to measure, so the tempo gives it: 4 beats
    // at 120 bpm and 44100 Hz are 88200 frames. A 60 s song then gives 30, the first bar on which
    // no section may start.
    if (grid.bars.size() < 2) {
        const double bar = static_cast<double>(grid.beats_per_bar) * grid.sample_rate * 60.0 / grid.bpm;
        return whole_bars(static_cast<double>(length - grid.first_beat) / bar);
    }
    const std::uint64_t last = grid.bars.back();
    if (length < last) {
        // The first mark after `length` is one past the bar wanted: marks at 0, 88200, 176400 and
        // 264600 with a length of 176410 give index 3, so bar 2.
        const auto after = std::upper_bound(grid.bars.begin(), grid.bars.end(), length);
        const auto index = static_cast<std::uint64_t>(after - grid.bars.begin());
        return index == 0 ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(index - 1, kMaxBar));
    }
    // Past the last mark, bars go on at the length of the last marked one: four marks and two more
    // bar lengths give 3 + 2 = 5. If the last two marks are equal the quotient is infinite or NaN,
    // which whole_bars turns into kMaxBar or 0.
    const std::uint64_t prev = grid.bars[grid.bars.size() - 2];
    const std::uint64_t base = std::min<std::uint64_t>(grid.bars.size() - 1, kMaxBar);
    const std::uint32_t added = whole_bars(static_cast<double>(length - last) / static_cast<double>(last - prev));
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(base + added, kMaxBar));
}

double beat_at(const BeatGrid& grid, std::uint64_t frame)
{
    return bar_len_at(grid, frame) / static_cast<double>(grid.beats_per_bar == 0 ? 1 : grid.beats_per_bar);
}

// A frame from a non-negative amount, truncated; negative and NaN give 0.
std::uint64_t to_frame(double x)
{
    if (!(x > 0.0)) return 0;
    // The literal rounds to 2^64 as a double, so whatever gets past this test fits the cast.
    if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

// Picks the frame to which the counted beats are added: the count's start if known, else 3.5 beats
// before the end of an announcement that counts in its own words, else the announcement's start.
// At 120 bpm an end at 8.0 s gives 6.25 s, or the start if that is later.
std::uint64_t reference_frame(const BeatGrid& grid, const GuideItem& item)
{
    if (item.count_start) return *item.count_start;
    if (item.counting) {
        const std::uint64_t back = to_frame(3.5 * beat_at(grid, item.end));
        const std::uint64_t r = item.end > back ? item.end - back : 0;
        return std::max(r, item.start);
    }
    return item.start;
}

bool repeats(const GuideItem& a, const GuideItem& b)
{
    return a.kind == b.kind && a.number == b.number && a.label == b.label;
}

std::string kind_name(SectionKind::Named kind) { return section_kind_label(SectionKind{kind, std::nullopt}); }

struct Entry {
    std::uint32_t bar = 0;
    GuideItem item;
};

const char* const kPastEnd = "um aviso do guia cai depois do fim da musica";

}  // namespace

std::optional<std::uint32_t> counted_beats_per_bar(std::span<const SpeechSegment> transcripts)
{
    std::map<std::uint32_t, std::uint32_t> tally;
    for (const SpeechSegment& t : transcripts) {
        std::vector<std::uint32_t> values;
        for (const std::string& word : speech_words(t.text)) {
            // Other words are skipped without breaking the run, so "Verso 2, 3, 4" counts to 4,
            // while a gap as in 1, 3, 4 rejects the whole transcript below.
            if (const auto v = count_word_value(word)) values.push_back(*v);
        }
        if (values.size() < 3) continue;
        bool rising = true;
        for (std::size_t i = 1; i < values.size(); ++i) rising = rising && values[i] == values[i - 1] + 1;
        if (rising) ++tally[values.back()];
    }
    std::optional<std::uint32_t> best;
    std::uint32_t best_count = 0;
    for (const auto& [value, count] : tally) {  // rising values: a later equal tally is larger
        if (count >= best_count) {
            best = value;
            best_count = count;
        }
    }
    return best;
}

std::optional<BeatGrid> regrid_from_count(const BeatGrid& grid, std::uint32_t beats_per_bar,
                                          std::span<const GuideItem> items)
{
    if (beats_per_bar == 0) return std::nullopt;
    const auto first = std::find_if(items.begin(), items.end(), [](const GuideItem& i) { return i.count_start.has_value(); });
    // Frames are unsigned, so a count before the first beat would wrap in the subtraction below.
    if (first == items.end() || *first->count_start < grid.first_beat) return std::nullopt;
    const double beat = static_cast<double>(grid.sample_rate) * (60.0 / grid.bpm);
    if (!(beat > 0.0) || !std::isfinite(beat)) return std::nullopt;
    const double beats = std::round(static_cast<double>(*first->count_start - grid.first_beat) / beat);
    if (!(beats < 18446744073709551615.0)) return std::nullopt;  // a tempo no grid can hold
    const auto k = static_cast<std::uint64_t>(beats);
    BeatGrid out;
    out.bpm = grid.bpm;
    out.sample_rate = grid.sample_rate;
    out.beats_per_bar = beats_per_bar;
    // Only the remainder moves the grid, which keeps the shift under one bar: a count 5 beats in,
    // with 3 per bar, moves it 2 beats.
    out.first_beat = grid.first_beat + static_cast<std::uint64_t>(std::llround(beat * static_cast<double>(k % beats_per_bar)));
    return out;
}

Result<PlacedGuide> place_guide_items(const BeatGrid& grid, std::uint64_t song_length, std::span<const GuideItem> items,
                                      std::uint32_t counted)
{
    const std::uint32_t end = end_bar(grid, song_length);
    std::vector<Entry> placed;
    for (const GuideItem& item : items) {
        const std::uint64_t r = reference_frame(grid, item);
        // The beat length is read at the reference frame. At 120 bpm a count at 14.0 s with 4
        // counted beats aims at 16.0 s, bar 8 in 4/4.
        const std::uint64_t target = to_frame(static_cast<double>(r) + static_cast<double>(counted) * beat_at(grid, r));
        std::uint32_t bar = nearest_bar(grid, target);
        const bool custom = item.kind == SectionKind::Named::Custom;
        if (placed.empty()) {
            if (bar <= 1 && item.kind == SectionKind::Named::Intro) bar = 0;
        } else {
            Entry& last = placed.back();
            // Widened to 64 bits so that adding 2 cannot wrap. After a section at bar 1, a custom
            // item at bar 3 is dropped and one at bar 4 kept.
            if (custom && bar <= static_cast<std::uint64_t>(last.bar) + 2) continue;
            if (bar <= last.bar) {
                if (repeats(last.item, item)) continue;
                if (last.item.kind == SectionKind::Named::Custom) {
                    // Only the item changes; the entry keeps the custom one's bar even if the new
                    // item aims at an earlier one, so the bars stay in order.
                    last.item = item;
                    continue;
                }
                return Error("os avisos '" + kind_name(last.item.kind) + "' e '" + kind_name(item.kind) +
                             "' do guia caem no mesmo compasso (compasso " + std::to_string(std::uint64_t{bar} + 1) + ")");
            }
        }
        if (bar >= end) {
            if (custom) continue;
            return Error(kPastEnd);
        }
        placed.push_back(Entry{bar, item});
    }
    if (placed.empty()) return Error("o guia nao marca nenhuma secao dentro da musica");

    PlacedGuide out;
    std::uint32_t id = 1;
    // Takes id 1 and gets no clip, since no announcement belongs to it.
    if (placed.front().bar != 0) out.sections.push_back(Section{id++, "Início", 0, placed.front().bar});
    std::map<std::string, std::uint32_t> totals;
    std::vector<std::string> bases;
    for (const Entry& e : placed) {
        bases.push_back(section_kind_label(guide_item_kind(e.item)));
        ++totals[bases.back()];
    }
    std::map<std::string, std::uint32_t> seen;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Entry& e = placed[i];
        const std::uint32_t next = i + 1 < placed.size() ? placed[i + 1].bar : end;
        // Items with a spoken number are counted too, so Verso, Verso 2, Verso become 1, 2 and 3.
        const std::uint32_t ordinal = ++seen[bases[i]];
        std::string name = bases[i];
        if (e.item.number) {
            name += " " + std::to_string(*e.item.number);
        } else if (totals[bases[i]] > 1) {
            name += " " + std::to_string(ordinal);
        }
        out.sections.push_back(Section{id, std::move(name), e.bar, next - e.bar});
        out.clips.push_back(CueClip{id, e.item.start, e.item.end});
        ++id;
    }
    return out;
}

void merge_inicio_section(SongMap& map)
{
    if (map.sections.size() < 2 || map.sections.front().name != "Início" || map.sections.front().start_bar != 0) return;
    // Read before the erase, which brings the next section to the front. That section keeps its
    // own id and takes over the bars.
    const std::uint32_t bars = map.sections.front().bars;
    map.sections.erase(map.sections.begin());
    map.sections.front().start_bar = 0;
    map.sections.front().bars += bars;
    ensure_original_arrangement(map);
}

}  // namespace tavrilen::library
