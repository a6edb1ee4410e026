/*
 * Turns the transcribed segments of a spoken guide into section items. Every segment is classified
 * first, because an unclear one is judged by its neighbours on both sides. A single pass in order
 * then opens items, merges repeated announcements and attaches counts to the latest item. Only
 * that last item is ever changed, so the segments must arrive in time order.
 */
#include "library/analysis/guide_items.h"

#include <variant>

#include "library/speech/spoken_cues.h"

namespace tavrilen::library {

namespace {

enum class Class : std::uint8_t { Silent, Announcement, Count, Unclear };

// The kind and number mean something only for an Announcement; the other classes keep the
// defaults.
struct Classified {
    Class cls = Class::Unclear;
    SectionKind::Named kind = SectionKind::Named::Custom;
    std::optional<std::uint32_t> number;
};

constexpr float kSilentNoSpeech = 0.8F;
constexpr float kClearProb = 0.15F;
constexpr float kClearNoSpeech = 0.5F;

Classified only(Class cls) { return Classified{cls, SectionKind::Named::Custom, std::nullopt}; }

Classified classify(const SpeechSegment& t)
{
    // Empty text alone is not enough: with a lower no_speech the segment goes on to the cue
    // parser.
    if (t.text.empty() && t.no_speech >= kSilentNoSpeech) return only(Class::Silent);
    const auto cue = parse_spoken_cue(t.text);
    if (!cue) return only(Class::Unclear);
    // Counts are accepted whatever their probabilities; only section names must pass the
    // thresholds below.
    if (std::holds_alternative<CountCue>(*cue)) return only(Class::Count);
    const auto& section = std::get<SectionCue>(*cue);
    const auto kind = named_kind_of_label(section.kind);
    // The negated comparison also sends a NaN no_speech to Unclear.
    if (!kind || t.mean_prob < kClearProb || !(t.no_speech < kClearNoSpeech)) return only(Class::Unclear);
    return {Class::Announcement, *kind, section.number};
}

std::uint64_t limit(std::uint32_t rate, double seconds)
{
    return static_cast<std::uint64_t>(static_cast<double>(rate) * seconds);
}

// b - a, 0 when b lies before a.
std::uint64_t gap(std::uint64_t a, std::uint64_t b) { return b > a ? b - a : 0; }

std::uint64_t length(const SpeechSegment& t) { return gap(t.start, t.end); }

}  // namespace

SectionKind guide_item_kind(const GuideItem& item)
{
    // The label is carried over only for custom items.
    if (item.kind == SectionKind::Named::Custom) return SectionKind{item.kind, item.label};
    return SectionKind{item.kind, std::nullopt};
}

Result<std::vector<GuideItem>> guide_items_from_transcripts(std::span<const SpeechSegment> transcripts,
                                                            std::uint32_t sample_rate)
{
    const std::uint64_t repeat_gap = limit(sample_rate, 2.5);
    const std::uint64_t short_len = limit(sample_rate, 0.7);
    const std::uint64_t min_custom = limit(sample_rate, 0.25);
    const std::uint64_t count_gap = limit(sample_rate, 1.6);

    std::vector<Classified> classes;
    classes.reserve(transcripts.size());
    for (const SpeechSegment& t : transcripts) classes.push_back(classify(t));

    std::vector<GuideItem> items;
    // Extends the last item over a count. Each attached count moves the item's end, so the 1.6 s
    // limit applies between one count and the next, while count_start keeps the first. Counts
    // before any item are dropped.
    auto attach_count = [&](const SpeechSegment& t) {
        if (items.empty()) return;
        GuideItem& last = items.back();
        // The overlap test is needed because gap() returns 0 for a segment that starts before the
        // item ends.
        if (t.start < last.end || gap(last.end, t.start) > count_gap) return;
        if (!last.count_start) last.count_start = t.start;
        last.end = t.end;
    };

    for (std::size_t i = 0; i < transcripts.size(); ++i) {
        const SpeechSegment& t = transcripts[i];
        const Classified& c = classes[i];
        if (c.cls == Class::Silent) continue;

        // "Verso um" followed at once by "dois, três, quatro" was a count, not Verso 1.
        if (!items.empty()) {
            GuideItem& last = items.back();
            const auto words = speech_words(t.text);
            const auto v = words.empty() ? std::nullopt : count_word_value(words.front());
            // For "dois" v is 2, so an item numbered 1 loses its number and becomes a plain Verso.
            // This runs before the switch, so the segment can still be attached as a count.
            if (v && *v >= 2 && last.number == *v - 1 && !last.count_start && !last.counting && t.start >= last.end &&
                gap(last.end, t.start) <= count_gap) {
                last.number.reset();
            }
        }

        switch (c.cls) {
        case Class::Silent: break;
        case Class::Count: attach_count(t); break;
        case Class::Unclear: {
            // A short unclear segment next to a count is taken as part of it. Neighbours are
            // looked up by index, so a Silent segment in between breaks the link.
            const bool after_count = i > 0 && classes[i - 1].cls == Class::Count &&
                                     gap(transcripts[i - 1].end, t.start) <= repeat_gap && length(t) <= short_len;
            const bool before_count = i + 1 < transcripts.size() && classes[i + 1].cls == Class::Count &&
                                      length(t) <= short_len && gap(t.end, transcripts[i + 1].start) <= repeat_gap;
            if (after_count || before_count) {
                // attach_count applies its own 1.6 s limit, so a segment accepted here at up to
                // 2.5 s may still be dropped; it does not become a custom item.
                attach_count(t);
            } else if (length(t) >= min_custom) {
                items.push_back(GuideItem{std::nullopt, cue_label_from_speech(t.text), t.start, t.end, std::nullopt,
                                          SectionKind::Named::Custom, is_counting_phrase(t.text)});
            }
            break;
        }
        case Class::Announcement: {
            if (!items.empty()) {
                GuideItem& last = items.back();
                // The same section named again within 2.5 s (110250 frames at 44100 Hz) extends
                // the item instead of opening a second one.
                if (last.kind == c.kind && last.number == c.number && gap(last.end, t.start) <= repeat_gap) {
                    last.end = t.end;
                    // A count heard before the repetition no longer leads out of the announcement,
                    // so the next one sets the start afresh.
                    last.count_start.reset();
                    last.counting = is_counting_phrase(t.text);
                    break;
                }
            }
            items.push_back(GuideItem{std::nullopt, std::nullopt, t.start, t.end, c.number, c.kind,
                                      is_counting_phrase(t.text)});
            break;
        }
        }
    }
    // An empty or wholly silent transcript ends here too, with the same message.
    if (items.empty()) return Error("o guia so fala contagem, nao marca nenhuma secao");
    return items;
}

std::vector<GuideItem> clone_guide_items(std::span<const GuideItem> items)
{
    return {items.begin(), items.end()};
}

}  // namespace tavrilen::library
