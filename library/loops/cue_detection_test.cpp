/*
 * Checks voice segment detection on generated sine bursts, the display labels of section kinds,
 * and the matching of segments to sections with the clips drawn from it. The matching test works
 * on hand-written frame positions, so it does not depend on the detector.
 */
#include "library/loops/cue_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tavrilen::library {
namespace {

constexpr std::uint32_t kRate = 44100;

// Silence of `seconds` with sine bursts (start s, length s) at amplitude 0.3.
std::vector<float> spoken(double seconds, std::initializer_list<std::pair<double, double>> words, float amp = 0.3F,
                          std::uint32_t rate = kRate)
{
    std::vector<float> x(static_cast<std::size_t>(seconds * rate), 0.0F);
    for (const auto& [at, len] : words) {
        const auto a = static_cast<std::size_t>(std::llround(at * rate));
        // A word that reaches past the end of the signal is cut there.
        const auto b = std::min(x.size(), static_cast<std::size_t>(std::llround((at + len) * rate)));
        for (std::size_t i = a; i < b; ++i)
            x[i] = amp * static_cast<float>(std::sin(2.0 * std::numbers::pi * 300.0 * static_cast<double>(i) / rate));
    }
    return x;
}

TEST(CueDetection, VoiceSegments)
{
    // Expected ranges count in these windows. A word from 1.0 to 1.15 s fills windows 100 to 115;
    // 20 ms before and 80 ms after make it 98 to 123.
    const std::uint64_t w = 441;  // 10 ms
    struct Case {
        const char* what;
        std::vector<float> signal;
        std::uint32_t rate;
        std::vector<VoiceSegment> want;
    };
    // A sine's RMS is its amplitude divided by the square root of 2, so the quiet case has an RMS
    // of 0.002.
    const std::vector<Case> cases = {
        {"30 ms is under four windows", spoken(0.03, {{0.0, 0.03}}), kRate, {}},
        {"too quiet", spoken(3.0, {{1.0, 0.5}}, 0.002F * std::numbers::sqrt2_v<float>), kRate, {}},
        {"a 100 ms word is dropped", spoken(3.0, {{1.0, 0.1}}), kRate, {}},
        {"a 150 ms word is padded 20 ms before and 80 ms after", spoken(3.0, {{1.0, 0.15}}), kRate,
         {{98 * w, 123 * w}}},
        {"words 200 ms apart are one", spoken(3.0, {{1.0, 0.15}, {1.35, 0.15}}), kRate, {{98 * w, 158 * w}}},
        {"words 400 ms apart stay two", spoken(3.0, {{1.0, 0.15}, {1.55, 0.15}}), kRate,
         {{98 * w, 123 * w}, {153 * w, 178 * w}}},
        {"a word at the very end is cut to the signal", spoken(2.0, {{1.8, 0.2}}), kRate, {{178 * w, 200 * w}}},
        {"a rate under 100 Hz has no window", spoken(60.0, {{10.0, 20.0}}, 0.3F, 50), 50, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(find_voice_segments(c.signal, c.rate), c.want) << c.what;
}

TEST(CueDetection, SectionKindLabels)
{
    using N = SectionKind::Named;
    // A custom kind without a text gets the general label, while one with an empty text keeps the
    // empty label.
    const std::vector<std::pair<SectionKind, std::string>> cases = {
        {{N::Intro, {}}, "Intro"},
        {{N::Verse, {}}, "Verso"},
        {{N::PreChorus, {}}, "Pré-refrão"},
        {{N::Chorus, {}}, "Refrão"},
        {{N::Bridge, {}}, "Ponte"},
        {{N::Instrumental, {}}, "Instrumental"},
        {{N::Ending, {}}, "Final"},
        {{N::Tag, {}}, "Tag"},
        {{N::Spontaneous, {}}, "Ministração"},
        {{N::Custom, std::nullopt}, "Seção"},
        {{N::Custom, std::string()}, ""},
        {{N::Custom, std::string("Solo de sax")}, "Solo de sax"},
    };
    for (const auto& [kind, label] : cases) EXPECT_EQ(section_kind_label(kind), label);
}

TEST(CueDetection, MatchesAndSuggestions)
{
    // 120 bpm 4/4 at 44,100 Hz: a bar is 88,200 frames, half a beat 11,025.
    SongMap map;
    map.grid = BeatGrid{120.0, 4, 0, kRate, {}};
    // The ids 1, 7, 3 differ from the list positions, so a match that returned an index instead of
    // an id would fail.
    map.sections = {{1, "Intro", 0, 10}, {7, "Verso", 10, 8}, {3, "Refrão", 18, 8}};
    const std::uint64_t bar = 88200;
    const std::vector<VoiceSegment> segs = {
        {0, 20000},                          // said over the start of the intro
        {9 * bar + 1000, 9 * bar + 30000},   // a bar before the verse
        {5 * bar, 5 * bar + 30000},          // five bars before the verse: too early
        {9 * bar + 60000, 10 * bar + 5000},  // the verse again, ending just after it begins
        {27 * bar, 27 * bar + 30000},        // after the last section has begun
    };
    // The reach is 4 x 88,200 = 352,800 frames. The verse starts 87,200 frames after the second
    // segment begins and is in reach; from the third it is 441,000 away and is not. The last
    // segment starts nine bars after the last section does, so nothing qualifies.
    const std::vector<CueMatch> want = {{true, 1}, {true, 7}, {false, 0}, {true, 7}, {false, 0}};
    const std::vector<CueMatch> got = match_cues_to_sections(segs, map, 4);
    EXPECT_EQ(got, want);

    // The second and fourth segments both match section 7; the earlier one supplies the clip.
    const std::vector<CueClip> clips = {{1, 0, 20000}, {7, 9 * bar + 1000, 9 * bar + 30000}};
    EXPECT_EQ(first_cue_per_section(segs, got), clips);

    map.grid.reset();
    // Without a grid the result still has one entry per segment, each unmatched.
    EXPECT_EQ(match_cues_to_sections(segs, map, 4), std::vector<CueMatch>(segs.size()));
    // The read fails first, so the missing grid plays no part in this error.
    EXPECT_FALSE(find_guide_cues("/nonexistent/Guia PT.wav", map).ok());
}

}  // namespace
}  // namespace tavrilen::library
