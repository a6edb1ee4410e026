/*
 * Follows typed lyrics from an edit in memory through letra.json and back, then over the chart's
 * lines and into the fingerprint. Edits change only the record, so nothing reaches the disk until
 * the record is written. The file tests work in temporary folders of their own, but inside a test
 * the steps build on each other: one record, one folder and one set-aside path are carried from
 * check to check, so their order matters. Expected texts are compared byte for byte where the
 * format is fixed.
 */
#include "library/song/custom_lyrics.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(CustomLyrics, EditTrimsAndNormalisesLineEnds)
{
    CustomLyrics l;
    const Section verso{3, "Verso", 8, 4};
    edit_custom_lyrics(l, verso, std::string("  Primeira linha\r\nSegunda  "));
    ASSERT_EQ(l.secoes.count("3"), 1U);
    // The outer blanks go and "\r\n" becomes "\n"; name and start bar are copied from the section,
    // so the entry can still be matched after a rebuild.
    EXPECT_EQ(l.secoes.at("3"), (CustomSection{"Verso", 8, "Primeira linha\nSegunda"}));
    // The three bytes are U+2003, an em space. A trim that knew only ASCII blanks would keep them
    // and leave an entry that looks empty. The blank text also has to remove the entry stored just
    // above.
    edit_custom_lyrics(l, verso, std::string("\xE2\x80\x83 \t"));  // only (Unicode) white space
    EXPECT_TRUE(l.secoes.empty());
    // Stored again first, so that the absent text below has an entry to remove.
    set_custom_section(l, verso, std::string("x"));
    edit_custom_lyrics(l, verso, std::nullopt);
    EXPECT_TRUE(l.secoes.empty());
}

TEST(CustomLyrics, FileRoundTripWithExactText)
{
    TempDir dir;
    EXPECT_EQ(read_custom_lyrics(dir.path()), CustomLyrics{});
    ASSERT_TRUE(write_custom_lyrics(dir.path(), CustomLyrics{}).ok());  // nothing to delete
    EXPECT_FALSE(fs::exists(dir / "letra.json"));

    CustomLyrics l;
    // A value other than 1, to show that the writer sets versao itself and does not copy the
    // record's.
    l.versao = 5;
    l.secoes["2"] = {"Refr\xC3\xA3o", 16, "la\nla"};
    l.secoes["10"] = {"Final", 40, "fim \"mesmo\""};
    ASSERT_TRUE(write_custom_lyrics(dir.path(), l).ok());
    // Keys are in byte order, so "10" comes before "2" although it is the larger id. The quote
    // marks and the line break inside letra are escaped, the accented letter stays as its UTF-8
    // bytes, and no line break ends the text.
    EXPECT_EQ(read_text(dir / "letra.json"), "{\n  \"versao\": 1,\n  \"secoes\": {\n    \"10\": {\n      \"nome\": \"Final\",\n"
                                             "      \"compasso\": 40,\n      \"letra\": \"fim \\\"mesmo\\\"\"\n    },\n"
                                             "    \"2\": {\n      \"nome\": \"Refr\xC3\xA3o\",\n      \"compasso\": 16,\n"
                                             "      \"letra\": \"la\\nla\"\n    }\n  }\n}");
    CustomLyrics expected = l;
    expected.versao = 1;
    EXPECT_EQ(read_custom_lyrics(dir.path()), expected);

    // versao is still 5 here, so it is the lack of entries alone that makes the record count as
    // empty and deletes the file.
    l.secoes.clear();
    ASSERT_TRUE(write_custom_lyrics(dir.path(), l).ok());
    EXPECT_FALSE(fs::exists(dir / "letra.json"));
}

TEST(CustomLyrics, ReadsStraightFromTheText)
{
    struct Case {
        const char* text;
        std::size_t entries;  // 0: read as the empty record
        std::uint32_t versao;
    };
    // An error anywhere drops the whole record: the text with versao given twice reads as versao 0
    // with no entries, not as versao 1. The array form takes the fields by position, so
    // [3,{"7":["A",1,"x"]}] is versao 3 with section 7 named "A", start bar 1 and letra "x".
    const Case cases[] = {
        {R"({"versao":5,"secoes":{"1":{"nome":"A","compasso":0,"letra":"x"}}})", 1, 5},
        {R"({"secoes":{"1":{"nome":"A","compasso":0}}})", 0, 0},                       // an entry without letra
        {R"({"versao":1,"versao":1,"secoes":{}})", 0, 0},                              // a record key twice
        {R"({"secoes":{"1":{"nome":"A","nome":"B","compasso":0,"letra":"x"}}})", 0, 0},  // ... also inside
        {R"({"versao":1,"secoes":{"1":{"nome":"old","compasso":0,"letra":"x"},"1":{"nome":"new","compasso":0,"letra":"y"}}})", 1, 1},
        {R"([3,{"7":["A",1,"x"]}])", 1, 3},
        {R"({"versao":1} x)", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_text(dir / "letra.json", c.text);
        const CustomLyrics l = read_custom_lyrics(dir.path());
        EXPECT_EQ(l.secoes.size(), c.entries) << c.text;
        EXPECT_EQ(l.versao, c.versao) << c.text;
    }
    // The table compares only counts, which cannot tell which of two equal section keys survived;
    // this looks at the entry itself.
    TempDir dir;
    write_text(dir / "letra.json", R"({"versao":1,"secoes":{"1":{"nome":"old","compasso":0,"letra":"x"},)"
                                   R"("1":{"nome":"new","compasso":0,"letra":"y"}}})");
    EXPECT_EQ(read_custom_lyrics(dir.path()).secoes.at("1").nome, "new");
}

TEST(CustomLyrics, AnUnreadableFileIsKeptAsideBeforeItIsReplacedOrDeleted)
{
    TempDir dir;
    // Invalid because of the comma after the only entry and the missing last brace, yet it still
    // holds words somebody typed.
    const std::string broken = R"({"versao":1,"secoes":{"1":{"nome":"A","compasso":0,"letra":"typed"},})";
    write_text(dir / "letra.json", broken);
    CustomLyrics l = read_custom_lyrics(dir.path());
    EXPECT_TRUE(l.secoes.empty());
    // The record was built from nothing, so writing it would lose "typed" if the old bytes were
    // not copied first.
    edit_custom_lyrics(l, Section{2, "B", 4, 4}, std::string("nova"));
    std::optional<fs::path> aside;
    ASSERT_TRUE(write_custom_lyrics(dir.path(), l, &aside).ok());
    EXPECT_EQ(aside, dir / "letra.json.bad");
    EXPECT_EQ(read_text(dir / "letra.json.bad"), broken);
    EXPECT_EQ(read_custom_lyrics(dir.path()).secoes.size(), 1U);

    // Deleting: the same. A readable file is not copied.
    write_text(dir / "letra.json", broken + " ");
    // The added space makes this text differ from the first broken one, so finding it in
    // letra.json.bad proves that the older copy was replaced.
    ASSERT_TRUE(write_custom_lyrics(dir.path(), CustomLyrics{}, &aside).ok());
    EXPECT_EQ(read_text(dir / "letra.json.bad"), broken + " ");
    EXPECT_FALSE(fs::exists(dir / "letra.json"));
    // The first write creates the file again and the second meets a readable one. The path
    // variable was filled earlier in the test, so finding it empty also shows that a write clears
    // what an earlier one left there.
    ASSERT_TRUE(write_custom_lyrics(dir.path(), l, &aside).ok());
    ASSERT_TRUE(write_custom_lyrics(dir.path(), l, &aside).ok());
    EXPECT_FALSE(aside);

    // When it cannot be kept aside, the file stays as it is.
    write_text(dir / "letra.json", broken);
    fs::remove(dir / "letra.json.bad");
    // A folder under the copy's name makes the copy fail. The file of that name has to go first,
    // because a folder cannot be created over it.
    fs::create_directories(dir / "letra.json.bad" / "x");
    EXPECT_FALSE(write_custom_lyrics(dir.path(), CustomLyrics{}).ok());
    EXPECT_EQ(read_text(dir / "letra.json"), broken);
}

TEST(CustomLyrics, LinesAndTheirPlaceOverTheChart)
{
    // The two blank lines at the start go, the three between the words become one, and the empty
    // piece after the last line break is dropped.
    EXPECT_EQ(custom_lyric_lines("\n \nprimeira  \n\n\n\n  segunda\n"),
              (std::vector<std::string>{"primeira", "", "segunda"}));
    EXPECT_TRUE(custom_lyric_lines(" \n\t").empty());

    CustomLyrics l;
    l.secoes["4"] = {"Verso", 8, "minha\nletra"};
    // No section in the lists below has id 9, so this entry must add no lines.
    l.secoes["9"] = {"Ponte", 30, "sem secao"};
    const std::map<std::uint32_t, std::vector<std::string>> chart{{4, {"da cifra"}}, {5, {"outra"}}};
    struct Case {
        Section section;
        bool applies;
    };
    // The entry for id 4 holds "Verso" and bar 8. A renamed or a moved section keeps its lyrics;
    // with both changed, as in "Refrao" at bar 12, the chart's own line stays.
    const Case cases[] = {
        {{4, "Verso", 8, 4}, true},
        {{4, "Verso 2", 8, 4}, true},   // same start bar
        {{4, "Verso", 12, 4}, true},    // same name
        {{4, "Refrao", 12, 4}, false},  // neither
    };
    for (const auto& c : cases) {
        const auto applied = apply_custom_lyrics(chart, l, {c.section, Section{5, "B", 20, 4}});
        EXPECT_EQ(applied.custom.count(4), c.applies ? 1U : 0U) << c.section.name;
        EXPECT_EQ(applied.lines.at(4), c.applies ? (std::vector<std::string>{"minha", "letra"})
                                                 : (std::vector<std::string>{"da cifra"}));
        EXPECT_EQ(applied.lines.at(5), (std::vector<std::string>{"outra"}));
        EXPECT_FALSE(applied.lines.contains(9));
    }
}

TEST(CustomLyrics, FingerprintFollowsEveryField)
{
    // With no entries and no sections, only the 0xFF that closes the chart text is hashed:
    // cbf29ce484222325 xor ff, times 100000001b3, keeps af64724c8602eb6e in its low 64 bits.
    // Absent and empty text therefore give the same digits.
    EXPECT_EQ(lyrics_fingerprint(std::nullopt, {}, {}), "af64724c8602eb6e");
    EXPECT_EQ(lyrics_fingerprint(std::string(), {}, {}), "af64724c8602eb6e");
    CustomLyrics l;
    l.secoes["1"] = {"A", 0, "x"};
    const std::vector<Section> sections{{1, "A", 0, 4}};
    const std::string base = lyrics_fingerprint(std::string("C G"), l, sections);
    EXPECT_EQ(base, lyrics_fingerprint(std::string("C G"), l, sections));
    CustomLyrics changed = l;
    changed.secoes["1"].letra = "y";
    EXPECT_NE(base, lyrics_fingerprint(std::string("C G"), changed, sections));
    // Only the section's length in bars differs, 5 for 4.
    EXPECT_NE(base, lyrics_fingerprint(std::string("C G"), l, {{1, "A", 0, 5}}));
}

}  // namespace
}  // namespace tavrilen::library
