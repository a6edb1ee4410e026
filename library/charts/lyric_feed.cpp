/*
 * Works out which chart lines belong to a section and when sections are on during playback.
 * lyrics_by_section pairs sections with chart blocks by name, then by role and turn. Separately,
 * section_spans joins timeline segments into spans, which spans_fingerprint hashes, current_span
 * searches by position and lyric_rows turns into rows in seconds, adding lines from such a map.
 * Sections and blocks meet through the keys of role_of_kind, so both sides must take their roles
 * from it.
 */
#include "library/charts/lyric_feed.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "library/charts/chart_words.h"
#include "library/song/text_fold.h"
#include "library/song/text_trim.h"
#include "platform/hash.h"

namespace tavrilen::library {

namespace {

// The 0xFF after the bytes closes the field, so "ab" then "c" feeds other bytes than "a" then
// "bc".
void feed(std::uint64_t& h, std::string_view bytes)
{
    h = platform::fnv1a_64(bytes, h);
    h = platform::fnv1a_64(std::string_view("\xFF", 1), h);
}

// Takes the bytes out by shifting, lowest first, so the hash does not depend on the machine's byte
// order.
template <class T>
void feed_le(std::uint64_t& h, T v)
{
    char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
    }
    feed(h, std::string_view(bytes, sizeof(T)));
}

std::string role_of_kind(std::optional<std::string_view> kind)
{
    // Parallel to kSectionKinds: key i belongs to kind i, so a kind added or moved there needs the
    // same change here.
    static constexpr std::string_view kKeys[] = {"intro", "verso", "pre_refrao", "refrao", "ponte",
                                                 "instrumental", "final", "tag", "ministracao"};
    if (!kind) return "outro";
    for (std::size_t i = 0; i < kSectionKinds.size(); ++i) {
        if (kSectionKinds[i] == *kind) return std::string(kKeys[i]);
    }
    return "outro";
}

}  // namespace

std::vector<std::string> block_lines(const ChartBlock& block)
{
    std::vector<std::string> lines;
    for (const ChartLine& l : block.lines) {
        const std::string_view t = trim_white_space(l.lyrics);
        if (!t.empty()) lines.emplace_back(t);
    }
    return lines;
}

std::string section_role_key(std::string_view name)
{
    // Must come before the kind lookup, which has no key for it.
    if (fold_text(name).starts_with("inicio")) return "inicio";
    return role_of_kind(section_kind_from_header(name));
}

SectionLyricsMap lyrics_by_section(const Chart* chart, const std::vector<Section>& sections)
{
    SectionLyricsMap map;
    // Gives every section an entry, so one without lyrics, or without a chart, is still present
    // with no lines.
    for (const Section& s : sections) map[s.id];
    if (chart == nullptr) return map;

    std::vector<const Section*> order;
    order.reserve(sections.size());
    for (const Section& s : sections) order.push_back(&s);
    // The turn numbers below count in song order, whatever order the sections arrive in; the id
    // settles equal start bars.
    std::stable_sort(order.begin(), order.end(), [](const Section* a, const Section* b) {
        return a->start_bar != b->start_bar ? a->start_bar < b->start_bar : a->id < b->id;
    });

    std::vector<std::string> block_names;
    std::vector<std::string> block_roles;
    block_names.reserve(chart->blocks.size());
    block_roles.reserve(chart->blocks.size());
    for (const ChartBlock& b : chart->blocks) {
        block_names.push_back(fold_text(b.name));
        block_roles.push_back(role_of_kind(b.kind));
    }
    std::map<std::string, std::size_t> counters;
    for (const Section* s : order) {
        const std::string role = section_role_key(s->name);
        if (role == "intro" || role == "outro" || role == "inicio" || role == "ministracao" || role == "instrumental") {
            continue;
        }
        // Counted even when the name matches below, so a verse found by name still uses up its
        // turn and a second one without a matching name gets the second verse block.
        const std::size_t n = ++counters[role];
        const std::string folded = fold_text(s->name);
        const auto named = std::find(block_names.begin(), block_names.end(), folded);
        const ChartBlock* block = nullptr;
        if (named != block_names.end()) {
            block = &chart->blocks[static_cast<std::size_t>(named - block_names.begin())];
        } else {
            std::vector<std::size_t> same_role;
            for (std::size_t i = 0; i < block_roles.size(); ++i) {
                if (block_roles[i] == role) same_role.push_back(i);
            }
            if (same_role.empty()) continue;
            // Wraps around when there are more sections than blocks: with two blocks, turns 1, 2
            // and 3 take entries 0, 1 and 0. The check above keeps the divisor from being zero.
            block = &chart->blocks[same_role[(n - 1) % same_role.size()]];
        }
        map[s->id] = block_lines(*block);
    }
    return map;
}

std::vector<SectionSpan> section_spans(const std::vector<TimelineSegment>& segments)
{
    std::vector<SectionSpan> spans;
    const TimelineSegment* previous = nullptr;
    for (const TimelineSegment& seg : segments) {
        // A segment whose end lies before its start counts as length 0 instead of wrapping.
        const std::uint64_t length = seg.file_end - std::min(seg.file_start, seg.file_end);
        if (previous != nullptr) {
            SectionSpan& last = spans.back();
            // Joins only when both the file and the timeline run on without a break; a jump back
            // in the file opens a new span even within the same section.
            if (seg.section == last.section && seg.file_start == previous->file_end && seg.start == last.end) {
                last.end += length;
                previous = &seg;
                continue;
            }
        }
        spans.push_back({seg.start, seg.start + length, seg.section, seg.looping});
        previous = &seg;
    }
    return spans;
}

std::string spans_fingerprint(const std::vector<SectionSpan>& spans)
{
    std::uint64_t h = platform::kFnv64Offset;
    for (const SectionSpan& s : spans) {
        feed_le(h, s.section);
        feed_le(h, s.start);
        feed_le(h, s.end);
        // The explicit length keeps the zero byte, which would otherwise end the string and leave
        // an empty field.
        feed(h, std::string_view(s.looping ? "\x01" : "\x00", 1));
    }
    return fmt::format("{:016x}", h);
}

std::optional<std::size_t> current_span(const std::vector<SectionSpan>& spans, std::uint64_t p)
{
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (spans[i].start <= p && p < spans[i].end) return i;
    }
    // Past the end the last span stays current; before the first one or in a gap there is none.
    if (!spans.empty() && p >= spans.back().end) return spans.size() - 1;
    return std::nullopt;
}

double round_to_ms(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

std::vector<LyricsSection> lyric_rows(const std::vector<SectionSpan>& spans, const std::vector<Section>& sections,
                                      std::uint32_t rate, const SectionLyricsMap* lines)
{
    const double d = rate == 0 ? 1.0 : static_cast<double>(rate);
    std::vector<LyricsSection> rows;
    rows.reserve(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const SectionSpan& span = spans[i];
        LyricsSection row;
        row.indice = i;
        row.secao_id = span.section;
        const auto named =
            std::find_if(sections.begin(), sections.end(), [&](const Section& s) { return s.id == span.section; });
        if (named != sections.end()) row.nome = named->name;
        row.tipo = section_role_key(row.nome);
        // At rate 44100, position 100000 is 2.26757... seconds, which becomes 2268 / 1000 = 2.268.
        row.inicio_s = std::round(static_cast<double>(span.start) / d * 1000.0) / 1000.0;
        row.fim_s = std::round(static_cast<double>(span.end) / d * 1000.0) / 1000.0;
        row.em_loop = span.looping;
        if (lines != nullptr) {
            if (auto it = lines->find(span.section); it != lines->end()) row.linhas = it->second;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace tavrilen::library
