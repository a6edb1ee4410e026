/*
 * Checks part detection from two sides. detect_parts runs whole on empty or silent signals, which
 * pins the short-song shortcut and the effect of having a vocal stem. The naming rules are tested
 * without audio: name() builds bar features from a list of Seg, feeds them to
 * parts_from_boundaries, and names() turns the result into compact strings to compare. The last
 * test covers the step from parts to sections.
 */
#include "library/analysis/song_parts.h"

#include <gtest/gtest.h>

namespace tavrilen::library {
namespace {

struct Seg {
    std::uint64_t bars;
    std::size_t harmony;  // segments with the same harmony repeat each other
    bool sung;
    // The cases raise this to -10 for the group they expect to be named as the chorus.
    float loudness = -20.0F;
};

/** Features whose segments repeat exactly by harmony, and the boundaries between them.  */
std::vector<SongPart> name(const std::vector<Seg>& segs)
{
    BarFeatures f;
    std::vector<std::uint64_t> bounds{0};
    for (const Seg& s : segs) {
        // One-hot chroma makes the dot product of two bars 1 for equal harmony and 0 otherwise, so
        // repetition is exact. The index must stay below 12.
        Chroma c{};
        c[s.harmony] = 1.0F;
        for (std::uint64_t b = 0; b < s.bars; ++b) {
            f.chroma.push_back(c);
            f.vocal.push_back(s.sung ? 1.0F : 0.0F);
            f.loudness.push_back(s.loudness);
        }
        // Boundaries are running totals, so segments of 8 and 16 bars give 0, 8, 24, with the
        // total bar count last as parts_from_boundaries requires.
        bounds.push_back(bounds.back() + s.bars);
    }
    return detail::parts_from_boundaries(f, bounds);
}

std::vector<std::string> names(const std::vector<SongPart>& parts)
{
    std::vector<std::string> out;
    for (const SongPart& p : parts) out.push_back(p.name + " " + std::to_string(p.start_bar) + "+" + std::to_string(p.bars));
    return out;
}

using Names = std::vector<std::string>;

TEST(SongParts, ShortSongsAreOnePart)
{
    // Seven bars is the longest song that skips the analysis; a count of 0 below still yields a
    // part of one bar.
    EXPECT_EQ(detect_parts(PartSignals{}, BeatGrid{120.0, 4, 0, 44100, {}}, 7),
              (std::vector<SongPart>{{"Música", "Música", 0, 7}}));
    EXPECT_EQ(detect_parts(PartSignals{}, BeatGrid{120.0, 4, 0, 44100, {}}, 0),
              (std::vector<SongPart>{{"Música", "Música", 0, 1}}));
}

TEST(SongParts, SilentSongWithAndWithoutAVocalStem)
{
    // A bar lasts 2 s here, so the 10 s of samples end after bar 5 and most of the 64 bars lie
    // past the signal.
    const BeatGrid grid{120.0, 4, 0, 44100, {}};
    const std::vector<float> silent(44100 * 10, 0.0F);
    PartSignals s;
    s.accompaniment.push_back(silent);
    EXPECT_EQ(names(detect_parts(s, grid, 64)), (Names{"Intro 0+32", "Instrumental 32+32"}));
    s.vocal = silent;  // silence counts as sung
    const auto parts = detect_parts(s, grid, 64);
    EXPECT_EQ(names(parts), (Names{"Verso 0+32", "Refrão 32+32"}));
    EXPECT_EQ(parts[1].base_name, "Refrão");
    // One part of 8 bars is one sung group, and a lone sung group is the chorus.
    EXPECT_EQ(names(detect_parts(s, grid, 8)), (Names{"Refrão 0+8"})) << "eight bars run the full analysis";
}

TEST(SongParts, NamingRules)
{
    struct Case {
        const char* what;
        std::vector<Seg> segs;
        Names expected;
    };
    // Loudness and repetition steer the expected names. In the first case the 16-bar segments
    // differ in harmony yet share a name, so two join to 32 bars and the third, which would make
    // 48, starts a new part. In the 9-bar case the group is too long for a pre-chorus, becomes
    // verse and joins its neighbour: 8 + 9 = 17.
    const std::vector<Case> cases{
        {"no vocal: intro, then instrumentals joined up to 32 bars and numbered",
         {{8, 0, false}, {16, 1, false}, {16, 2, false}, {16, 3, false}},
         {"Intro 0+8", "Instrumental 1 8+32", "Instrumental 2 40+16"}},
        {"one sung group is the chorus",
         {{4, 0, false}, {8, 1, true}, {8, 1, true}},
         {"Intro 0+4", "Refrão 4+16"}},
        {"pre-chorus of 8 bars directly before the chorus twice",
         {{8, 0, true}, {8, 1, true}, {8, 2, true, -10.0F}, {8, 0, true}, {8, 1, true}, {8, 2, true, -10.0F}},
         {"Verso 1 0+8", "Pré-refrão 1 8+8", "Refrão 1 16+8", "Verso 2 24+8", "Pré-refrão 2 32+8", "Refrão 2 40+8"}},
        {"the same group with 9 bars is verse",
         {{8, 0, true}, {9, 1, true}, {8, 2, true, -10.0F}, {8, 0, true}, {9, 1, true}, {8, 2, true, -10.0F}},
         {"Verso 1 0+17", "Refrão 1 17+8", "Verso 2 25+17", "Refrão 2 42+8"}},
        {"before the chorus only once: never pre-chorus",
         {{8, 0, true}, {8, 1, true}, {8, 2, true, -10.0F}, {8, 1, true}, {8, 0, true}, {8, 2, true, -10.0F}},
         {"Verso 1 0+16", "Refrão 1 16+8", "Verso 2 24+16", "Refrão 2 40+8"}},
        {"a group heard once after the first chorus is the bridge; the ending is instrumental",
         {{8, 0, true}, {8, 2, true, -10.0F}, {8, 0, true}, {8, 2, true, -10.0F}, {8, 3, true}, {8, 2, true, -10.0F},
          {4, 4, false}},
         {"Verso 1 0+8", "Refrão 1 8+8", "Verso 2 16+8", "Refrão 2 24+8", "Ponte 32+8", "Refrão 3 40+8",
          "Final 48+4"}},
        {"neighbouring choruses join up to 32 bars",
         {{8, 0, true}, {16, 2, true, -10.0F}, {16, 2, true, -10.0F}, {16, 2, true, -10.0F}},
         {"Verso 0+8", "Refrão 1 8+32", "Refrão 2 40+16"}},
    };
    for (const Case& c : cases) EXPECT_EQ(names(name(c.segs)), c.expected) << c.what;
}

TEST(SongParts, NumberSections)
{
    // Ids count from 1, so index 1 holds id 2, and a section takes the numbered name rather than
    // the base name.
    const std::vector<SongPart> parts{{"Intro", "Intro", 0, 4}, {"Verso 1", "Verso", 4, 8}, {"Verso 2", "Verso", 12, 8}};
    const auto sections = number_sections(parts);
    ASSERT_EQ(sections.size(), 3U);
    EXPECT_EQ(sections[1], (Section{2, "Verso 1", 4, 8}));
    EXPECT_EQ(sections[2].id, 3U);
    EXPECT_TRUE(number_sections({}).empty());
}

}  // namespace
}  // namespace tavrilen::library
