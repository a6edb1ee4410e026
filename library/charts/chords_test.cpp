/*
 * Checks chord parsing with tables of Brazilian chart spellings: token recognition, the notes a
 * token spells, note names and whole lines. The loops stream the failing input, so a bad row is
 * named and, with EXPECT, the remaining rows still run. The paired lists of tokens and of lines
 * mark the border between chords and near misses.
 */
#include "library/charts/chords.h"

#include <gtest/gtest.h>

namespace tavrilen::library {
namespace {

TEST(Chords, TokensThatAreChords)
{
    for (std::string_view t : {"C", "C#", "Db", "Bb7", "F#m7(b5)", "Cmaj7", "C7M", "CΔ7", "C°", "Cº7", "Cø",
                               "Csus4", "C7sus4", "C4", "Cadd9", "C6/9", "C/E", "Am/G", "C#m7/G#", "C7alt",
                               "Cm(maj7)", "C(no3)", "C7(omit5)", "(Am)", "Am)", "(Am", "[C]", "C|", "C*", "E",
                               "A", "B♭", "C♯m", "G7(4/9)"}) {
        EXPECT_TRUE(is_chord_token(t)) << t;
    }
    // A lone parenthesis passes at the edge of a token, as in "(Am" above, but "C7(9" leaves one
    // open inside and is rejected.
    for (std::string_view t : {"am", "H", "Am/B9", "C7(9", "((C))", "N.C.", "Fm(x)", "", "()", "Eu", "|", "C7)("}) {
        EXPECT_FALSE(is_chord_token(t)) << t;
    }
}

TEST(Chords, PitchClasses)
{
    using P = std::vector<std::uint8_t>;
    // Notes are expected in chord order, not sorted, and wrap at 12: F#m7(b5) is 6, 6 + 3 = 9, 6 +
    // 6 = 12 giving 0, and 6 + 10 = 16 giving 4.
    const struct {
        std::string_view token;
        P classes;
    } cases[] = {
        {"C", {0, 4, 7}},         {"Am", {9, 0, 4}},          {"G7", {7, 11, 2, 5}},
        {"F#m7(b5)", {6, 9, 0, 4}}, {"Bb/D", {10, 2, 5, 2}},  {"C°7", {0, 3, 6, 9}},
        {"Cø7", {0, 3, 6, 10}},   {"CΔ7", {0, 4, 7, 11}},     {"C7M", {0, 4, 7, 11}},
        {"Csus4", {0, 5, 7}},     {"C4", {0, 5, 7}},          {"C+", {0, 4, 8}},
        {"C9", {0, 4, 7}},        {"(Am7)", {9, 0, 4, 7}},    {"Cmaj7", {0, 4, 7, 11}},
        {"Caug", {0, 4, 8}},      {"Cdim", {0, 3, 6}},        {"C/C", {0, 4, 7, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(chord_pitch_classes(c.token), c.classes) << c.token;
    EXPECT_EQ(chord_pitch_classes("H7"), std::nullopt);
    EXPECT_EQ(chord_pitch_classes("Am/B9"), std::nullopt);
}

TEST(Chords, NoteNames)
{
    const struct {
        std::string_view text;
        int pc;
        std::size_t len;
    } cases[] = {{"Cb", 11, 2}, {"B#", 0, 2}, {"E#", 5, 2}, {"Fb", 4, 2}, {"G", 7, 1}, {"Am", 9, 1}};
    for (const auto& c : cases) {
        const auto got = note_pitch_class(c.text);
        // ASSERT, because the next lines dereference the optional.
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(got->first, c.pc) << c.text;
        EXPECT_EQ(got->second, c.len) << c.text;
    }
    EXPECT_FALSE(note_pitch_class(""));
    EXPECT_FALSE(note_pitch_class("c"));
}

TEST(Chords, ChordLines)
{
    for (std::string_view l : {"G D Em C", "| G | D/F# | Em | C |", "A2 E/G# (2x)", "G N.C. D", "  E  A  ",
                               "G -- D ... Em x2 [x4] 10X % – C"}) {
        EXPECT_TRUE(is_chord_line(l)) << l;
    }
    // "E" and "A" are chords as well as Portuguese words, so a single plain word must sink the
    // line.
    for (std::string_view l : {"", "   ", "(2x) | N.C. ||", "G () D", "E agora canta", "A casa", "Intro: G D"}) {
        EXPECT_FALSE(is_chord_line(l)) << l;
    }
}

}  // namespace
}  // namespace tavrilen::library
