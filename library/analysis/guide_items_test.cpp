/*
 * Turns short tables of transcript segments into guide items and compares them, as one-line
 * strings, with the expected list. Times are written in seconds, `at` makes them frames,
 * guide_items_from_transcripts runs on them and `describe` prints the result in seconds again, so
 * a failure reads like the table. Gaps and durations lie on either side of the points where the
 * result changes, which shows what joins, stays apart or is dropped.
 */
#include "library/analysis/guide_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrilen::library {
namespace {

constexpr std::uint32_t kRate = 44100;

// Adds half a frame before the cast, which truncates, so a product just under a whole frame still
// gives that frame.
std::uint64_t at(double seconds) { return static_cast<std::uint64_t>(seconds * kRate + 0.5); }

// The defaults stand for clear speech; a case passes `mean` or `no_speech` only when doubt is what
// it tests. One `mean` fills two fields of the segment.
SpeechSegment said(std::string text, double from, double to, float mean = 0.9F, float no_speech = 0.1F)
{
    return SpeechSegment{std::move(text), "pt", at(from), at(to), mean, mean, no_speech};
}

// "Refrão 2 10.0-12.5 count 11.0 counting" or "custom Vamos 1.0-2.0", times in seconds.
std::string describe(const GuideItem& item)
{
    char buf[64];
    // Custom items print their raw label, with "-" for none, so a missing label can be told from a
    // generic name.
    std::string out = item.kind == SectionKind::Named::Custom ? "custom " + item.label.value_or("-")
                                                             : section_kind_label(guide_item_kind(item));
    if (item.number) out += " " + std::to_string(*item.number);
    // An exact tie rounds to the even digit, so an end at 1.25 s prints as 1.2, as a case in
    // UnclearSpeech expects.
    std::snprintf(buf, sizeof buf, " %.1f-%.1f", static_cast<double>(item.start) / kRate,
                  static_cast<double>(item.end) / kRate);
    out += buf;
    if (item.count_start) {
        std::snprintf(buf, sizeof buf, " count %.1f", static_cast<double>(*item.count_start) / kRate);
        out += buf;
    }
    if (item.counting) out += " counting";
    return out;
}

std::vector<std::string> items_of(const std::vector<SpeechSegment>& transcripts)
{
    auto r = guide_items_from_transcripts(transcripts, kRate);
    // An error becomes a list of one string, so a case states either outcome in the same column.
    if (!r.ok()) return {"error: " + r.error().message()};
    std::vector<std::string> out;
    for (const GuideItem& item : *r) out.push_back(describe(item));
    return out;
}

const std::string kOnlyCounts = "error: o guia so fala contagem, nao marca nenhuma secao";

TEST(GuideItems, AnnouncementsCountsAndRepeats)
{
    const SpeechSegment refrao = said("Refrão", 10.0, 10.6);
    const SpeechSegment count = said("um, dois, três, quatro", 11.0, 12.5);
    struct Case {
        const char* what;
        std::vector<SpeechSegment> in;
        std::vector<std::string> out;
    };
    // Gaps run from the end of the item before: a count at 11.0 is 0.4 s after 10.6 and joins, one
    // at 12.3 is 1.7 s after and does not. "Verso um" turns on the same gap: with "dois" 0.4 s
    // later its "um" belongs to the count and the number goes; at 1.7 s it stays Verso 1.
    const std::vector<Case> cases = {
        {"nothing heard", {}, {kOnlyCounts}},
        {"counts and silence only", {said("um dois três quatro", 1, 2), said("", 3, 4, 0.0F, 0.9F)}, {kOnlyCounts}},
        {"a count joins the announcement before it", {refrao, count}, {"Refrão 10.0-12.5 count 11.0"}},
        {"a count 1.7 s later stays apart", {refrao, said("um, dois, três, quatro", 12.3, 13.5)}, {"Refrão 10.0-10.6"}},
        {"said again 1.4 s later is one item", {refrao, said("Refrão", 12.0, 12.5)}, {"Refrão 10.0-12.5"}},
        {"said again 3 s later is two items", {refrao, said("Refrão", 13.6, 14.1)}, {"Refrão 10.0-10.6", "Refrão 13.6-14.1"}},
        {"a repeat drops the count of the first", {refrao, said("um dois três quatro", 11.0, 12.0), said("Refrão", 13.0, 13.5)},
         {"Refrão 10.0-13.5"}},
        {"same number merges", {said("Verso 2", 1, 1.5), said("verso dois", 2, 2.5)}, {"Verso 2 1.0-2.5"}},
        {"another number does not", {said("Verso 2", 1, 1.5), said("Verso 3", 2, 2.5)}, {"Verso 2 1.0-1.5", "Verso 3 2.0-2.5"}},
        {"no number does not", {said("Verso 2", 1, 1.5), said("Verso", 2, 2.5)}, {"Verso 2 1.0-1.5", "Verso 2.0-2.5"}},
        {"'Verso um' then 'dois, três, quatro' is a count", {said("Verso um", 1, 1.6), said("dois, três, quatro", 2.0, 3.0)},
         {"Verso 1.0-3.0 count 2.0"}},
        {"'Verso um' and a later 'dois' keeps its number", {said("Verso um", 1, 1.6), said("dois, três, quatro", 3.3, 4.0)},
         {"Verso 1 1.0-1.6"}},
        {"a counting announcement", {said("Ponte, um, dois, três, quatro", 5, 7)}, {"Ponte 5.0-7.0 counting"}},
        {"a count with no item before it", {count, refrao}, {"Refrão 10.0-10.6"}},
        {"repeat words count as a count", {refrao, said("Repete", 11.0, 11.5)}, {"Refrão 10.0-11.5 count 11.0"}},
    };
    for (const Case& c : cases) EXPECT_EQ(items_of(c.in), c.out) << c.what;
}

TEST(GuideItems, UnclearSpeech)
{
    const SpeechSegment verso = said("Verso", 8.0, 8.5);
    struct Case {
        const char* what;
        std::vector<SpeechSegment> in;
        std::vector<std::string> out;
    };
    // A word of 0.5 s beside a count is taken into it, and can move the count's start back to 9.0;
    // at 0.8 s it becomes an item of its own and takes the count away from Verso. With no count
    // near, 0.2 s is dropped and 0.25 s kept.
    const std::vector<Case> cases = {
        {"a doubtful announcement becomes a custom item", {said("Refrão", 1, 1.3, 0.1F)}, {"custom Refrão 1.0-1.3"}},
        {"unclear speech of 0.25 s or more is a custom item", {said("vamos todos", 1, 1.25)}, {"custom Vamos todos 1.0-1.2"}},
        {"shorter unclear speech is dropped", {verso, said("hum", 9, 9.2)}, {"Verso 8.0-8.5"}},
        {"a short word before a count is part of it", {verso, said("hum", 9.0, 9.5), said("um dois três quatro", 10.5, 12)},
         {"Verso 8.0-12.0 count 9.0"}},
        {"a short word after a count is part of it", {verso, said("um dois três", 9.0, 10.0), said("hum", 11.0, 11.5)},
         {"Verso 8.0-11.5 count 9.0"}},
        {"a longer word before a count is a custom item",
         {verso, said("hum", 9.0, 9.8), said("um dois três quatro", 10.8, 12)},
         {"Verso 8.0-8.5", "custom Hum 9.0-12.0 count 10.8"}},
        {"an empty span with doubt of speech is silence", {verso, said("", 9, 10, 0.0F, 0.9F)}, {"Verso 8.0-8.5"}},
        {"an empty span likely speech is a custom item without label", {verso, said("", 9, 10, 0.0F, 0.3F)},
         {"Verso 8.0-8.5", "custom - 9.0-10.0"}},
    };
    for (const Case& c : cases) EXPECT_EQ(items_of(c.in), c.out) << c.what;
}

TEST(GuideItems, CustomItemsKeepTheirLabel)
{
    auto r = guide_items_from_transcripts(std::vector{said("Vamos todos juntos agora cantar", 1, 2)}, kRate);
    ASSERT_TRUE(r.ok());
    // Ends the test on a wrong size, since the lines below index the first item.
    ASSERT_EQ(r->size(), 1U);
    EXPECT_EQ((*r)[0].kind, SectionKind::Named::Custom);
    EXPECT_TRUE((*r)[0].label.has_value());
    EXPECT_EQ(clone_guide_items(*r), *r);
}

}  // namespace
}  // namespace tavrilen::library
