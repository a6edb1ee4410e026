/*
 * Splits a song into named parts from per-bar features. detect_parts computes the features and the
 * boundaries; parts_from_boundaries cuts segments there, marks each as sung or not, gives segments
 * with like harmony a common label and names them. Unsung segments are named by their place around
 * the singing, sung ones by how their group repeats around the chosen chorus. Neighbours of one
 * name are then joined and repeated names numbered. The steps share one list of segments and
 * depend on that order, since naming reads the labels and numbering needs the joined parts.
 */
#include "library/analysis/song_parts.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <map>
#include <string_view>

#include "library/analysis/float_order.h"
#include "library/analysis/structure.h"

namespace tavrilen::library {

namespace {

// These views point at literals, which last as long as the program, so a Segment can hold one
// without owning text.
constexpr std::string_view kWholeSong = "Música";
constexpr std::string_view kIntro = "Intro";
constexpr std::string_view kVerse = "Verso";
constexpr std::string_view kPreChorus = "Pré-refrão";
constexpr std::string_view kChorus = "Refrão";
constexpr std::string_view kBridge = "Ponte";
constexpr std::string_view kInstrumental = "Instrumental";
constexpr std::string_view kEnding = "Final";
// Limits joining only; a single segment longer than this many bars is kept whole.
constexpr std::uint64_t kLongestPart = 32;

struct Segment {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool sung = false;
    std::uint64_t label = 0;
    std::string_view name;
};

// Sums over the sung segments of one label. `loudness_sum` adds each segment's mean, so dividing
// by `count` weighs short and long ones alike; `first` is an index into the segments.
struct PartGroup {
    std::uint64_t count = 0;
    float loudness_sum = 0.0F;
    std::size_t first = 0;
};

/** Labels segments that repeat an earlier segment's harmony (same class, at a shift of up to
    one bar) with that segment's label; the others get new labels.  */
void group_segments(std::vector<Segment>& segments, std::span<const Chroma> chroma, std::uint64_t bars)
{
    std::uint64_t next_label = 0;
    for (std::size_t p = 0; p < segments.size(); ++p) {
        const Segment& seg = segments[p];
        // The value to beat: a similarity of exactly 0.5 is no match, and among equal candidates
        // the earliest stays.
        float best = 0.5F;
        std::optional<std::size_t> match;
        for (std::size_t j = 0; j < p; ++j) {
            const Segment& other = segments[j];
            // Sung and unsung segments thus never share a label, which lets name_sung compare
            // labels without checking `sung`.
            if (other.sung != seg.sung) continue;
            float similarity = -std::numeric_limits<float>::infinity();
            for (int shift = -1; shift <= 1; ++shift) {
                // Starts are unsigned, so a segment at bar 0 cannot be tried one bar earlier.
                if (shift < 0 && other.start < 1) continue;
                const std::uint64_t at = shift < 0 ? other.start - 1 : other.start + static_cast<std::uint64_t>(shift);
                // Keeps both windows inside the song, as segment_similarity requires.
                const std::uint64_t length =
                    std::min({seg.length, other.length, bars - std::max(seg.start, at)});
                const float s = segment_similarity(chroma, seg.start, at, length);
                if (s > similarity) similarity = s;
            }
            if (similarity > best) {
                best = similarity;
                match = j;
            }
        }
        // Labels pass along a chain: a third segment that matches the second gets the first one's
        // label if the second had matched the first. New labels rise from 0 in song order.
        segments[p].label = match ? segments[*match].label : next_label++;
    }
}

/** Names every sung segment after picking the chorus among the sung groups.  */
void name_sung(std::vector<Segment>& segments, const BarFeatures& features)
{
    std::map<std::uint64_t, PartGroup> groups;
    std::optional<std::size_t> first_sung;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& seg = segments[i];
        if (!seg.sung) continue;
        if (!first_sung) first_sung = i;
        // `first` is set only when the label is new; a later segment adds to the entry already
        // there.
        auto [it, fresh] = groups.try_emplace(seg.label, PartGroup{0, 0.0F, i});
        ++it->second.count;
        float loudness = 0.0F;
        for (std::uint64_t b = seg.start; b < seg.start + seg.length; ++b) loudness += features.loudness[b];
        it->second.loudness_sum += loudness / static_cast<float>(seg.length);
    }
    if (!first_sung) return;

    const std::uint64_t first_group = segments[*first_sung].label;
    std::optional<std::size_t> recurrence;
    // Finds where the opening sung group returns; the preferred chorus must first appear before
    // that.
    for (std::size_t i = *first_sung + 1; i < segments.size() && !recurrence; ++i) {
        if (segments[i].label == first_group) recurrence = i;
    }
    const auto total_bars = [&](std::uint64_t label) {
        std::uint64_t sum = 0;
        for (const Segment& s : segments) {
            if (s.label == label) sum += s.length;
        }
        return sum;
    };
    // Two uses add 4, three or more add 6, one adds nothing; the mean length adds at most 4,
    // reached at 16 bars. Three segments of 8 bars with a mean loudness of 0.5 score 0.5 + 6 + 2 =
    // 8.5.
    const auto score = [&](std::uint64_t label, const PartGroup& g) {
        const auto count = static_cast<float>(g.count);
        const float repeats = g.count >= 2 ? 2.0F * static_cast<float>(std::min<std::uint64_t>(g.count, 3)) : 0.0F;
        return g.loudness_sum / count + repeats +
               0.25F * std::min(static_cast<float>(total_bars(label)) / count, 16.0F);
    };
    const auto pick = [&](auto&& eligible) {
        std::optional<std::uint64_t> chosen;
        float chosen_score = 0.0F;
        for (const auto& [label, g] : groups) {
            if (!eligible(label, g)) continue;
            const float s = score(label, g);
            if (!chosen || detail::total_less(chosen_score, s)) {
                chosen = label;
                chosen_score = s;
            }
        }
        return chosen;
    };
    std::optional<std::uint64_t> chorus = pick([&](std::uint64_t label, const PartGroup& g) {
        return g.count >= 2 && label != first_group && (!recurrence || g.first < *recurrence);
    });
    // Without a repeated candidate, a lone sung group becomes the chorus even if heard once;
    // otherwise the best group other than the first does. One of the two always applies, so
    // `chorus` is set from here on.
    if (!chorus) {
        chorus = groups.size() == 1 ? groups.begin()->first
                                    : pick([&](std::uint64_t label, const PartGroup&) { return label != first_group; });
    }

    std::optional<std::size_t> chorus_first;
    std::optional<std::size_t> chorus_second;
    for (std::size_t i = 0; i < segments.size() && chorus; ++i) {
        if (segments[i].label != *chorus) continue;
        if (!chorus_first) {
            chorus_first = i;
        } else if (!chorus_second) {
            chorus_second = i;
        }
    }
    // The last branch below reads `chorus_second`, which exists only when this is true.
    const bool chorus_repeats = chorus && groups.at(*chorus).count >= 2;
    for (Segment& v : segments) {
        if (!v.sung) continue;
        const PartGroup& g = groups.at(v.label);
        std::uint64_t before_chorus = 0;
        for (std::size_t i = 0; i + 1 < segments.size() && chorus; ++i) {
            if (segments[i].label == v.label && segments[i + 1].label == *chorus) ++before_chorus;
        }
        // The order of the tests matters, as the first that fits wins. For verse, pre-chorus,
        // chorus sung twice over, the middle group has two uses, stands twice before the chorus
        // and first appears one segment ahead of it, so it becomes kPreChorus where it has at most
        // 8 bars. Writing `first + 1` avoids an unsigned subtraction at index 0.
        if (chorus && v.label == *chorus) {
            v.name = kChorus;
        } else if (chorus && g.count >= 2 && before_chorus >= 2 && v.length <= 8 && g.first + 1 >= *chorus_first &&
                   v.label != first_group) {
            v.name = kPreChorus;
        } else if (g.count == 1 && chorus && g.first > *chorus_first) {
            v.name = kBridge;
        } else if (!chorus_repeats) {
            v.name = kVerse;
        } else {
            // Groups sung once after the first chorus are named by now, so a group becomes a
            // bridge here only if it repeats and first appears after the second chorus.
            v.name = g.first > *chorus_second ? kBridge : kVerse;
        }
    }
}

}  // namespace

// Averages over n bars the dot product of the twelve chroma values of bars a + t and b + t. With n
// = 0 it returns 0 rather than divide by zero. Both ranges must lie inside `chroma`, which is
// checked by the assert alone.
float segment_similarity(std::span<const Chroma> chroma, std::uint64_t a, std::uint64_t b, std::uint64_t n)
{
    if (n == 0) return 0.0F;
    assert(a + n <= chroma.size() && b + n <= chroma.size());
    float sum = 0.0F;
    for (std::uint64_t t = 0; t < n; ++t) {
        float d = 0.0F;
        for (std::size_t c = 0; c < 12; ++c) d += chroma[a + t][c] * chroma[b + t][c];
        sum += d;
    }
    return sum / static_cast<float>(n);
}

std::vector<SongPart> detect_parts(const PartSignals& signals, const BeatGrid& grid, std::uint32_t bars)
{
    // Under 8 bars nothing is analysed: the song is one part, given at least 1 bar even when
    // `bars` is 0.
    if (bars < 8) {
        return {SongPart{std::string(kWholeSong), std::string(kWholeSong), 0, std::max<std::uint32_t>(bars, 1)}};
    }
    const BarFeatures features = bar_features(signals, grid, bars);
    const std::vector<float> novelty = boundary_novelty(features);
    return detail::parts_from_boundaries(features, best_boundaries(novelty, bars));
}

// Each pair of neighbouring bounds makes one segment, so the list needs the song's start and end
// as well. Bounds must rise strictly, because the length is a divisor, and stay within the bars of
// the features, which are indexed by bar.
std::vector<SongPart> detail::parts_from_boundaries(const BarFeatures& features, std::span<const std::uint64_t> bounds)
{
    const std::uint64_t bars = features.chroma.size();
    std::vector<Segment> segments;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        Segment s;
        s.start = bounds[i];
        s.length = bounds[i + 1] - bounds[i];
        float share = 0.0F;
        for (std::uint64_t b = s.start; b < s.start + s.length; ++b) share += features.vocal[b];
        // In a segment of 8 bars, four at 1.0 and the rest at 0 give 0.5, sung; three give 0.375,
        // not sung.
        s.sung = share / static_cast<float>(s.length) > 0.4F;
        segments.push_back(s);
    }
    group_segments(segments, features.chroma, bars);

    std::optional<std::size_t> first_sung;
    std::optional<std::size_t> last_sung;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!segments[i].sung) continue;
        if (!first_sung) first_sung = i;
        last_sung = i;
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        Segment& s = segments[i];
        if (s.sung) continue;
        // When nothing is sung there is no singing to measure from, so only the first segment is
        // an intro.
        if (!first_sung) {
            s.name = i == 0 ? kIntro : kInstrumental;
        } else {
            s.name = i < *first_sung ? kIntro : i > *last_sung ? kEnding : kInstrumental;
        }
    }
    name_sung(segments, features);

    std::vector<SongPart> parts;
    for (const Segment& s : segments) {
        // Segments touch, so adding the length is enough to join them: 16 + 16 bars make one part
        // of 32, and a further 8 start a new part.
        if (!parts.empty() && parts.back().base_name == s.name && parts.back().bars + s.length <= kLongestPart) {
            parts.back().bars += static_cast<std::uint32_t>(s.length);
            continue;
        }
        parts.push_back({std::string(s.name), std::string(s.name), static_cast<std::uint32_t>(s.start),
                         static_cast<std::uint32_t>(s.length)});
    }
    std::map<std::string, std::uint32_t> uses;
    // Counted after joining, so numbers go only to names that still occur more than once.
    for (const SongPart& p : parts) ++uses[p.base_name];
    std::map<std::string, std::uint32_t> seen;
    for (SongPart& p : parts) {
        if (uses[p.base_name] > 1) p.name = p.base_name + " " + std::to_string(++seen[p.base_name]);
    }
    return parts;
}

// Gathers separate stems into one PartSignals and runs the overload above, passing a missing stem
// on as missing.
std::vector<SongPart> detect_parts(std::span<const std::span<const float>> others,
                                   std::optional<std::span<const float>> vocals,
                                   std::optional<std::span<const float>> drums, std::uint32_t sample_rate,
                                   const BeatGrid& grid, std::uint32_t bars)
{
    PartSignals signals;
    signals.accompaniment.assign(others.begin(), others.end());
    signals.vocal = vocals;
    signals.drums = drums;
    signals.sample_rate = sample_rate;
    return detect_parts(signals, grid, bars);
}

std::vector<Section> number_sections(std::span<const SongPart> parts)
{
    std::vector<Section> out;
    out.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Ids start at 1 in the order of the parts, and the section takes the numbered name, not
        // `base_name`.
        out.push_back({static_cast<std::uint32_t>(i + 1), parts[i].name, parts[i].start_bar, parts[i].bars});
    }
    return out;
}

}  // namespace tavrilen::library
