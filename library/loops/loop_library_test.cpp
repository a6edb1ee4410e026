/*
 * Checks the loop library's name rules with literal strings and its folder, import and resolve
 * functions with real files in temporary folders. Tempo, meter, sort order and file references are
 * all derived from names and paths, so most tests pin exact text, down to the Portuguese error
 * messages. Files hold placeholder bytes because listing, importing and resolving are expected to
 * succeed without audio inside. Each test builds its own folder, so none depends on another or on
 * the order they run in.
 */
#include "library/loops/loop_library.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library {
namespace {

using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// An empty bpm means the text must give no tempo at all, which differs from a tempo of 0.
struct BpmCase { const char* text; std::optional<double> bpm; };

TEST(LoopNames, BpmFromName)
{
    // A number before "bpm" wins over an earlier one after "loop", so "Loop 90 - x 110 bpm" gives
    // 110. 19 is below the range and gives none, 300 is its inclusive top, and a run with two dots
    // such as "1.2.30" is no number, not even in part.
    const BpmCase cases[] = {
        {"Loop 92,5 bpm - Pad", 92.5}, {"Pad 6_8 120BPM", 120.0}, {"Loops 95 - Pad", 95.0},
        {"Pad 120", std::nullopt},     {"Loop 90 - x 110 bpm", 110.0}, {"Loop 19 bpm", std::nullopt},
        {"loop 300", 300.0},           {"1.2.3 loop", std::nullopt},   {"x 1.2.30 bpm", std::nullopt},
        {"Loop 1.2.30 bpm", std::nullopt},{"Loop 60 - Loop 70", 60.0},    {"120.bpm", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(bpm_from_name(c.text), c.bpm) << c.text;
}

TEST(LoopNames, DisplayNameTitleAndBpmText)
{
    EXPECT_EQ(loop_display_name("Loop 120 bpm - Pad Suave @autor"), "Pad Suave");
    EXPECT_EQ(loop_display_name("Loop 90 bpm - 6_8 - Balada"), "Balada");
    // When removing the tags would leave nothing, the tag text stays as the name, so a row is
    // never blank; the next case shows that the credit still goes.
    EXPECT_EQ(loop_display_name("Loop 120 bpm"), "Loop 120 bpm");
    EXPECT_EQ(loop_display_name("Loop 120 bpm - @credit"), "Loop 120 bpm");
    // Separators left doubled or dangling after the meter mark and the credit are removed collapse
    // into one " - ".
    EXPECT_EQ(loop_display_name("Pad__ - 6-8 - Noite-  @x"), "Pad - Noite");

    // The 6/8 comes from the folder part of the reference, since the file name has no mark, while
    // the tempo comes from the file name.
    EXPECT_EQ(loop_title("Loops 6.8/Loop 120 bpm - Pad Suave.mp3"), "\u27F3 Pad Suave (120 BPM \u00B7 6/8)");
    EXPECT_EQ(loop_title("Pad.wav"), "\u27F3 Pad");
    EXPECT_EQ(loop_title("Loop 92,5 bpm - Pad.wav"), "\u27F3 Pad (92,5 BPM)");

    // 119.996 lies 0.004 from 120 and prints whole; 92.04 lies 0.04 from 92, outside the 0.01
    // tolerance, so it keeps its decimal as "92,0".
    EXPECT_EQ(bpm_text(119.996), "120");
    EXPECT_EQ(bpm_text(92.5), "92,5");
    EXPECT_EQ(bpm_text(92.04), "92,0");

    EXPECT_EQ(sanitize_loop_name("  Pad: noite?\x01 "), "Pad_ noite__");
    // The literal is split because "b" is a hex digit and would otherwise join the \x85 escape.
    // The two bytes of the character give a single "_".
    EXPECT_EQ(sanitize_loop_name("a\xC2\x85" "b"), "a_b");  // U+0085 is a control character
    EXPECT_EQ(file_stem_text(".wav"), ".wav");
    EXPECT_EQ(file_stem_text("a.b.mp3"), "a.b");
    // The name ".." stays whole although its last dot is not its first character.
    EXPECT_EQ(file_stem_text(".."), "..");
}

TEST(LoopNames, LoopRows)
{
    // The prefix must match exactly, with its capital letter and its space; only what follows it
    // is trimmed, and a reference that trims to nothing is no loop row.
    EXPECT_EQ(loop_row_name("Loop:  x "), "x");
    EXPECT_EQ(loop_row_name("Loop:x"), std::nullopt);
    EXPECT_EQ(loop_row_name("loop: x"), std::nullopt);
    EXPECT_EQ(loop_row_name("Loop: "), std::nullopt);
    EXPECT_EQ(loop_row_name("Loop:    "), std::nullopt);
}

TEST(LoopFolder, FoundInAnyCaseElseLoops)
{
    TempDir songs;
    EXPECT_EQ(loops_folder(songs.path()), songs.path() / "LOOPS");
    // The fallback path does not exist yet, and listing it gives an empty list, not an error.
    EXPECT_TRUE(list_loops(songs.path() / "LOOPS").empty());
    write_text(songs / "loops.txt", "not a folder");
    fs::create_directories(songs / "Loops");
    EXPECT_EQ(loops_folder(songs.path()), songs.path() / "Loops");
}

TEST(LoopFolder, ListsMp3AndWavThreeLevelsDeepSorted)
{
    TempDir dir;
    const fs::path lf = dir.path();
    // The set covers each filter: extension in mixed case, hidden files and folders, and depth.
    // "a/b/c" is the third level and is still listed, "a/b/c/d" is the fourth and is not.
    for (const char* f : {"Track.MP3", "Track.Wav", "Track.flac", ".hidden.wav", ".wav", ".cache/x.wav",
                          "a/b/c/Loop 60 bpm - Deep.wav", "a/b/c/d/Loop 61 bpm - TooDeep.wav",
                          "Loops 6.8/Loop 90 bpm - Balada.mp3", "Loop 120 bpm - Pad 10.wav",
                          "Loop 120 bpm - Pad 9.wav", "Loop 300 bpm - Fast.wav"}) {
        write_text(lf / f, "x");
    }
    const auto items = list_loops(lf);
    std::vector<std::string> files;
    for (const auto& i : items) files.push_back(i.file);
    const std::vector<std::string> want = {"a/b/c/Loop 60 bpm - Deep.wav", "Loops 6.8/Loop 90 bpm - Balada.mp3",
                                           "Loop 120 bpm - Pad 9.wav", "Loop 120 bpm - Pad 10.wav",
                                           "Loop 300 bpm - Fast.wav", "Track.MP3", "Track.Wav"};
    ASSERT_EQ(files.size(), want.size());
    // Both untimed tracks share the stem "Track", so their order is left open and the last two
    // entries are not compared. The size assertion above keeps the end() - 2 arithmetic valid.
    EXPECT_EQ(std::vector(files.begin(), files.end() - 2), std::vector(want.begin(), want.end() - 2));
    const auto& balada = items[1];
    EXPECT_EQ(balada.name, "Balada");
    EXPECT_EQ(balada.meter, "6/8");
    EXPECT_EQ(balada.bpm, 90.0);
    EXPECT_EQ(items[0].meter, "4/4");
    EXPECT_FALSE(items.back().bpm);
}

TEST(LoopImport, NamesCopiesAndNumbersDuplicates)
{
    TempDir dir;
    const fs::path lf = dir / "LOOPS";
    write_text(dir / "pad.wav", "RIFF bytes as they are");
    // The name is cleaned before use, so ":" becomes "_", and a 6/8 loop goes into a sub-folder
    // that is created when none exists.
    auto first = import_loop(lf, dir / "pad.wav", "Pad: noite", 72.0, true);
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(*first, "Loops 6.8/Loop 72 bpm - 6_8 - Pad_ noite.wav");
    EXPECT_EQ(testing::read_text(lf / *first), "RIFF bytes as they are");
    auto second = import_loop(lf, dir / "pad.wav", "Pad: noite", 72.0, true);
    ASSERT_TRUE(second.ok());
    // A taken name gets " (2)" before the extension, so the first copy is not overwritten.
    EXPECT_EQ(*second, "Loops 6.8/Loop 72 bpm - 6_8 - Pad_ noite (2).wav");

    // A name of spaces counts as no name and falls back to the source's stem, "pad".
    auto blank = import_loop(lf, dir / "pad.wav", std::string("   "), 92.5, false);
    ASSERT_TRUE(blank.ok());
    EXPECT_EQ(*blank, "Loop 92,5 bpm - pad.wav");
    // Round trip: the comma tempo written into the file name must read back as the same number.
    EXPECT_EQ(bpm_from_name(file_stem_text(*blank)), 92.5);
    auto rounded = import_loop(lf, dir / "pad.wav", std::nullopt, 119.996, false);
    ASSERT_TRUE(rounded.ok());
    EXPECT_EQ(*rounded, "Loop 120 bpm - pad.wav");

    // An existing 6/8 folder of another name is used.
    TempDir other;
    fs::create_directories(other / "Ritmos 6x8");
    auto into = import_loop(other.path(), dir / "pad.wav", std::string("P"), 60.0, true);
    ASSERT_TRUE(into.ok());
    EXPECT_EQ(*into, "Ritmos 6x8/Loop 60 bpm - 6_8 - P.wav");
}

TEST(LoopImport, RefusesInOrder)
{
    TempDir dir;
    write_text(dir / "pad.wav", "x");
    write_text(dir / "pad.flac", "x");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The source is also missing and of a wrong type, so getting the tempo message proves that the
    // tempo is checked first. NaN needs its own case because it compares false with both bounds.
    for (double bad : {19.9, 300.1, nan}) {
        auto r = import_loop(dir / "L", dir / "missing.flac", std::nullopt, bad, false);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "BPM invalido (use de 20 a 300)");
    }
    for (const char* src : {"pad.flac", "missing.wav", ""}) {
        // 20.0 is the lowest accepted tempo, so the refusal here comes from the source; the 300.0
        // import below covers the upper bound.
        auto r = import_loop(dir / "L", dir / src, std::nullopt, 20.0, false);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "escolha um arquivo MP3 ou WAV");
    }
    EXPECT_TRUE(import_loop(dir / "L", dir / "pad.wav", std::nullopt, 300.0, false).ok());
    // A regular file stands where the loop folder should be, which makes creating the folder fail.
    write_text(dir / "blocker", "file");
    auto r = import_loop(dir / "blocker", dir / "pad.wav", std::nullopt, 100.0, false);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().message().starts_with("nao consegui criar '")) << r.error().message();
}

TEST(LoopResolve, StaysInsideTheLoopFolder)
{
    TempDir dir;
    write_text(dir / "sub/x.mp3", "x");
    write_text(dir / "x.mp3", "x");
    // "x.mp3" really exists one level above "sub", so "../x.mp3" must be refused for its form and
    // not because nothing is there. Backslashes and a drive prefix are refused on every platform.
    for (const char* bad : {"../x.mp3", "a/../../x.wav", "/etc/passwd", "\\x.mp3", "C:x.mp3", "sub\\..\\..\\x"}) {
        auto r = resolve_loop_file(dir / "sub", bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message(), "loop invalido") << bad;
    }
    auto found = resolve_loop_file(dir.path(), "sub/x.mp3");
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, dir.path() / "sub/x.mp3");
    // The empty reference and "sub" both lead to folders inside the loop folder: they are valid in
    // form but no regular file, hence the other message.
    for (const char* missing : {"", "sub", "nope.wav"}) {
        auto r = resolve_loop_file(dir.path(), missing);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "nao achei o loop '" + std::string(missing) + "'");
    }
}

}  // namespace
}  // namespace tavrilen::library
