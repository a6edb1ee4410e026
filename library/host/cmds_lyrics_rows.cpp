/*
 * Turns the entries of a played timeline into the section rows a lyrics client shows.
 * section_spans comes first and joins entries that run on without a break; its spans then go to
 * spans_fingerprint for a version text, to current_span for the place of a play frame, and to
 * lyric_rows for names, roles and seconds. Row i is built from span i, so an index from
 * current_span also fits the rows of the same spans. Spans are expected in play order, and nothing
 * is kept between calls.
 */
#include "library/host/cmds_lyrics_rows.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "library/song/text_fold.h"
#include "platform/hash.h"

namespace tavrilen::library {

namespace {

// Chains one field into the running hash, which is both seed and result. The closing 0xFF marks
// where the field ends: without it "ab" then "c" would hash like "a" then "bc".
void feed(std::uint64_t& h, std::string_view bytes)
{
    h = platform::fnv1a_64(bytes, h);
    h = platform::fnv1a_64(std::string_view("\xFF", 1), h);
}

// Writes the value low byte first by shifting, so the hash does not depend on the machine's byte
// order: a 32-bit 2 becomes 02 00 00 00. The width of T is part of the result, so changing a
// field's type changes its fingerprints.
template <class T>
void feed_le(std::uint64_t& h, T v)
{
    char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
    }
    feed(h, std::string_view(bytes, sizeof(T)));
}

/** The words of a header: folded, "_" joining, other ASCII punctuation separating, and a word
    ending in digits after a letter split in two ("verso2" -> "verso", "2").  */
std::vector<std::string> header_words(std::string_view name)
{
    std::string joined;
    for (char ch : name) {
        if (ch != '_') joined += ch;
    }
    std::string folded = fold_text(joined);
    for (char& ch : folded) {
        // isalnum needs an unsigned value. Bytes from 0x80 up are left alone so that multi-byte
        // UTF-8 characters stay whole.
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x80 && !std::isalnum(u)) ch = ' ';
    }
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < folded.size()) {
        while (i < folded.size() && folded[i] == ' ') ++i;
        std::size_t j = i;
        while (j < folded.size() && folded[j] != ' ') ++j;
        if (j > i) {
            const std::string w = folded.substr(i, j - i);
            // "verso2" has its first digit at 5 and splits; "2" has it at 0 and "a2b" goes on with
            // a letter, so both stay whole.
            const std::size_t d = w.find_first_of("0123456789");
            const bool digits_tail = d != std::string::npos && d > 0 &&
                                     std::all_of(w.begin() + static_cast<std::ptrdiff_t>(d), w.end(),
                                                 [](char c) { return c >= '0' && c <= '9'; });
            if (digits_tail) {
                words.push_back(w.substr(0, d));
                words.push_back(w.substr(d));
            } else {
                words.push_back(w);
            }
        }
        i = j;
    }
    return words;
}

}  // namespace

std::vector<SectionSpan> section_spans(const std::vector<TimelineEntry>& entries, bool loop_on)
{
    std::vector<SectionSpan> spans;
    const TimelineEntry* previous = nullptr;
    for (const TimelineEntry& e : entries) {
        // Keeps the unsigned subtraction from wrapping: an entry that ends before it starts counts
        // as length 0.
        const std::uint64_t length = e.end - std::min(e.start, e.end);
        if (previous != nullptr && !spans.empty()) {
            SectionSpan& last = spans.back();
            // All three must hold. With entries 0-100 and 100-250 of one section, played at 0 and
            // 100, one span 0-250 results. If the section is played again from 0, the file
            // position jumps back and a new span begins.
            if (e.section == last.section && e.start == previous->end && e.at == last.end) {
                last.end += length;
                previous = &e;
                continue;
            }
        }
        spans.push_back({e.at, e.at + length, e.section, e.hold && loop_on});
        previous = &e;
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
        // The length is given because a view made from "\x00" alone would stop at the zero and be
        // empty.
        feed(h, std::string_view(s.looping ? "\x01" : "\x00", 1));
    }
    return fmt::format("{:016x}", h);
}

// The first matching test wins, so the order matters: "Solo Refrao" is instrumental, and the
// pre-chorus tests must run before the chorus one.
std::string section_role_key(std::string_view name)
{
    if (fold_text(name).starts_with("inicio")) return "inicio";
    const std::vector<std::string> w = header_words(name);
    auto any = [&](auto pred) { return std::any_of(w.begin(), w.end(), pred); };
    auto is = [&](std::initializer_list<std::string_view> set) {
        return any([&](const std::string& x) { return std::find(set.begin(), set.end(), x) != set.end(); });
    };
    if (is({"tab", "solo", "instrumental", "interludio", "riff", "passagem", "virada"})) return "instrumental";
    const bool chorus_word =
        any([](const std::string& x) { return x.starts_with("refr") || x.starts_with("coro") || x == "chorus"; });
    if (is({"pre"}) && chorus_word) return "pre_refrao";
    // "Pre_Refrao" arrives as one word because the underscore is dropped; "Pre-Refrao" arrives as
    // two and is caught above.
    if (is({"prerefrao"})) return "pre_refrao";
    if (any([](const std::string& x) { return x.starts_with("refr"); }) || is({"chorus", "coro"})) return "refrao";
    if ((!w.empty() && w.front().starts_with("intro")) || is({"introducao"})) return "intro";
    if (is({"ponte", "bridge"})) return "ponte";
    // A section named "Outro" ends up here as "final"; the key "outro" at the end is the fallback
    // for names nothing matched.
    if (is({"final", "outro", "fim", "encerramento"})) return "final";
    if (is({"tag"})) return "tag";
    if (is({"ministracao", "espontaneo"})) return "ministracao";
    if (is({"verso", "verse", "parte", "estrofe"})) return "verso";
    return "outro";
}

std::optional<std::size_t> current_span(const std::vector<SectionSpan>& spans, std::uint64_t p)
{
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // The end is exclusive, so a frame on the border of two spans belongs to the later one.
        if (spans[i].start <= p && p < spans[i].end) return i;
    }
    if (!spans.empty() && p >= spans.back().end) return spans.size() - 1;
    return std::nullopt;
}

double round_to_ms(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

std::vector<LyricsSection> lyric_rows(const std::vector<SectionSpan>& spans, const std::vector<Section>& sections,
                                      std::uint32_t rate,
                                      const std::map<std::uint32_t, std::vector<std::string>>* lines)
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
        // A section id missing from the map leaves the name at its default, and the role is worked
        // out from that.
        if (named != sections.end()) row.nome = named->name;
        row.tipo = section_role_key(row.nome);
        // Span frames become seconds here: 176400 at 44100 Hz is 4.0.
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
