/*
 * Turns keyed spans into named, merged and numbered sections. `sections_from_spans` first finds
 * the outermost keyed spans, because the name of an unkeyed span depends on its place relative to
 * them; it then names each span and either extends the last section or opens a new one.
 * `label_sections` runs last, since numbering needs the final list of names.
 */
#include "library/charts/lyric_sections.h"

#include <string>
#include <unordered_map>

namespace tavrilen::library {

namespace {

float voiced_share(const VoicedBars& voiced, const KeyedSpan& s)
{
    if (s.bars == 0) return 0.0f;
    std::uint64_t v = 0;
    for (std::uint64_t b = s.start_bar; b < s.start_bar + s.bars; ++b) v += is_voiced(voiced, b) ? 1 : 0;
    return static_cast<float>(v) / static_cast<float>(s.bars);
}

}  // namespace

std::vector<ChartSection> sections_from_spans(const std::vector<KeyedSpan>& spans, SpanMerge merge,
                                              const std::map<BlockKey, std::string_view>& names,
                                              const VoicedBars& voiced)
{
    std::size_t first_keyed = spans.size();
    std::size_t last_keyed = spans.size();
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (!spans[i].key) continue;
        if (first_keyed == spans.size()) first_keyed = i;
        last_keyed = i;
    }
    // With no keyed span there is no before or after, so the voiced share alone names the spans.
    const bool any_keyed = first_keyed < spans.size();

    std::vector<ChartSection> out;
    std::uint64_t last_bars = 0;  // the last section's bars before narrowing
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const KeyedSpan& s = spans[i];
        const float share = voiced_share(voiced, s);
        std::string_view name;
        if (s.key) {
            if (const auto it = names.find(*s.key); it != names.end()) name = it->second;
        } else if (any_keyed && i < first_keyed) {
            name = "Intro";
        } else if (any_keyed && i > last_keyed && (s.bars < 5 || share < 0.5f)) {
            name = "Final";
        } else {
            name = share >= 0.5f ? "Ministração" : "Instrumental";
        }

        std::uint64_t cap = 32;
        // Strict mode looks at the keys of the two spans, not just their names. A cap of 0 cannot
        // be met by a span of at least one bar, so such a span opens a new section.
        if (merge == SpanMerge::strict && i > 0) {
            const KeyedSpan& prev = spans[i - 1];
            if (!s.key) cap = 32;
            else if (prev.key && *prev.key == *s.key) cap = 16;
            else cap = 0;
        }
        // Only bar counts are added and `start_bar` is not compared, so spans must follow one
        // another without holes. With a cap of 32, lengths 16, 16 and 4 of one name give sections
        // of 32 and 4 bars.
        if (!out.empty() && out.back().name == name && last_bars + s.bars <= cap) {
            last_bars += s.bars;
        } else {
            out.push_back({"", name, static_cast<std::uint32_t>(s.start_bar), 0});
            last_bars = s.bars;
        }
        out.back().bars = static_cast<std::uint32_t>(last_bars);
    }
    label_sections(out);
    return out;
}

void label_sections(std::vector<ChartSection>& sections)
{
    std::unordered_map<std::string_view, std::uint32_t> total;
    for (const ChartSection& s : sections) ++total[s.name];
    std::unordered_map<std::string_view, std::uint32_t> seen;
    for (ChartSection& s : sections) {
        s.label = std::string(s.name);
        if (total[s.name] > 1) s.label += " " + std::to_string(++seen[s.name]);
    }
}

}  // namespace tavrilen::library
