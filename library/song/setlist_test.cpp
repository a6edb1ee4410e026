/*
 * Checks setlist row edits, the file name built from a setlist's name, the save and load round
 * trip, the refusals of the loader and the folder listing. A Setlist holds songs and arrangements
 * as parallel lists, so the row tests look at both after an edit. Tests that touch the disk work
 * in their own TempDir. Error texts are compared literally, so rewording a message in the library
 * breaks these tests.
 */
#include "library/song/setlist.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "library/song/testing/library_fixtures.h"
#include "platform/utf8.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Only row 0 gets an arrangement, so a test can tell whether an arrangement travels with its song
// or stays at its index.
Setlist three_rows()
{
    Setlist s = new_setlist("Domingo");
    setlist_push_row(s, "A");
    setlist_push_row(s, "B");
    setlist_push_row(s, "C");
    EXPECT_TRUE(setlist_store_row_arrangement(s, 0, Arrangement{"Curta", {}}).ok());
    return s;
}

TEST(Setlist, RowOperationsAndTheirMessages)
{
    Setlist s = three_rows();
    // Index 3 equals the row count, which an insert accepts as an append.
    ASSERT_TRUE(setlist_insert_row(s, 3, "D").ok());
    EXPECT_EQ(s.songs, (std::vector<std::string>{"A", "B", "C", "D"}));
    auto too_far = setlist_insert_row(s, 5, "E");
    ASSERT_FALSE(too_far.ok());
    // Indexes count from 0 but messages from 1: index 5 is reported as position 6, and the refused
    // insert leaves the count at 4.
    EXPECT_EQ(too_far.error().message(), "posicao 6 fora do setlist (tem 4 musicas)");

    // The target is the row's index after the move: A leaves 0, the others shift down, and A ends
    // at 3 with its arrangement.
    ASSERT_TRUE(setlist_move_row(s, 0, 3).ok());
    EXPECT_EQ(s.songs, (std::vector<std::string>{"B", "C", "D", "A"}));
    EXPECT_EQ(s.arrangements[3]->name, "Curta");
    EXPECT_FALSE(s.arrangements[0]);
    const Setlist before = s;
    ASSERT_TRUE(setlist_move_row(s, 2, 2).ok());
    EXPECT_EQ(s, before);
    // With 4 rows the last valid target is 3. Index 4, which an insert would take as an append, is
    // refused for a move, and the list must stay equal to the copy taken before.
    auto bad_move = setlist_move_row(s, 0, 4);
    ASSERT_FALSE(bad_move.ok());
    EXPECT_EQ(bad_move.error().message(), "posicao fora do setlist (tem 4 musicas)");
    EXPECT_EQ(s, before);

    auto removed = setlist_remove_row(s, 3);
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(*removed, "A");
    // Removing a row must shrink both lists; a leftover arrangement would attach itself to
    // whatever song came to that index next.
    EXPECT_EQ(s.arrangements.size(), 3U);
    // Clearing an arrangement with nullopt also needs an existing row: only indexes 0 to 2 are
    // left, so index 3 fails as position 4.
    EXPECT_EQ(setlist_store_row_arrangement(s, 3, std::nullopt).error().message(), "nao ha musica na posicao 4");

    Setlist empty = new_setlist("x");
    empty.arrangements.resize(2);  // out of shape: a failed check leaves even that as it was
    EXPECT_EQ(setlist_remove_row(empty, 0).error().message(), "nao ha musica na posicao 1");
    EXPECT_EQ(empty.arrangements.size(), 2U);
}

TEST(Setlist, FileNamesStayInsideTheFolder)
{
    struct Case {
        const char* name;
        const char* file;
    };
    // Separators, reserved punctuation and control characters become one underscore per character,
    // not per byte: the two bytes of U+0085 give a single one. Outer spaces go first and trailing
    // dots after them, without a second pass, so "  Noite . . " becomes "Noite . ." and then
    // "Noite . ", whose last space stays before ".json". A name with nothing left, such as "...",
    // falls back to "setlist". Leading dots survive when other text follows.
    const Case cases[] = {
        {"Culto: 10/03", "Culto_ 10_03.json"},
        {"...", "setlist.json"},
        {"..", "setlist.json"},
        {"  Noite . . ", "Noite . .json"},
        {"../../etc/passwd", ".._.._etc_passwd.json"},
        {"a\\..\\b", "a_.._b.json"},
        {"/", "_.json"},
        {"tab\there\x7F", "tab_here_.json"},
        {"\xC2\x85" "x", "_x.json"},  // U+0085 is a control character
        {"", "setlist.json"},
        {"\"*:<>?|", "_______.json"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        Setlist s = new_setlist(c.name);
        EXPECT_EQ(setlist_file_name(s), c.file) << c.name;
        // The test never creates "setlists", so the save has to. Three of the names map to
        // setlist.json, so later saves must also replace an existing file.
        auto saved = save_setlist(s, dir / "setlists");
        ASSERT_TRUE(saved.ok()) << c.name << ": " << saved.error().message();
        // Comparing the parent proves that no separator or ".." in the name moved the file to
        // another folder.
        EXPECT_EQ(saved->parent_path(), dir / "setlists") << c.name;
        EXPECT_TRUE(fs::is_regular_file(*saved)) << c.name;
    }
}

TEST(Setlist, SavesAndLoadsTheExactText)
{
    TempDir dir;
    Setlist s = three_rows();
    // The four values are section, repeat, bars and hold, in the order of the text expected below;
    // the missing bars value is written as null.
    s.arrangements[0]->items = {{1, 2, std::nullopt, true}};
    auto path = save_setlist(s, dir / "setlists");
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, dir / "setlists" / "Domingo.json");
    // The temporary file must be gone once the save has succeeded.
    EXPECT_FALSE(fs::exists(dir / "setlists" / "Domingo.json.tmp"));
    // Pins the layout byte for byte: two-space indent, fixed key order, a null for each row
    // without an arrangement, and no final line break.
    EXPECT_EQ(read_text(*path), "{\n  \"version\": 1,\n  \"name\": \"Domingo\",\n  \"songs\": [\n    \"A\",\n    \"B\",\n"
                                "    \"C\"\n  ],\n  \"arrangements\": [\n    {\n      \"name\": \"Curta\",\n"
                                "      \"items\": [\n        {\n          \"section\": 1,\n          \"repeat\": 2,\n"
                                "          \"bars\": null,\n          \"hold\": true\n        }\n      ]\n    },\n"
                                "    null,\n    null\n  ]\n}");
    auto back = load_setlist(*path);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, s);
}

TEST(Setlist, LoadingRules)
{
    TempDir dir;
    const fs::path path = dir / "s.json";
    const std::string shown = platform::path_text(path);
    struct Case {
        const char* text;
        std::string error;
    };
    // Text that is not JSON is reported as corrupt with the file's path and the place of the
    // error; the last case ends after 13 characters, hence column 13. Well-formed JSON of the
    // wrong shape gives "setlist invalido" without the path. Repeated keys are refused at the top
    // level and also inside arrangements and their items.
    const Case cases[] = {
        {R"({"version":2,"name":"x","songs":[]})", "o setlist e de uma versao mais nova (2) que este programa entende (1)"},
        {R"({"version":1,"name":"x"})", "setlist invalido: missing field `songs`"},
        {R"({"songs":[],"name":"x"})", "setlist invalido: missing field `version`"},
        {R"({"version":1,"name":"x","name":"y","songs":[]})", "setlist invalido: duplicate field `name`"},
        {R"({"version":1,"name":"x","songs":[],"arrangements":[{"name":"a","items":[],"items":[]}]})",
         "setlist invalido: duplicate field `items`"},
        {R"({"version":1,"name":"x","songs":[],"arrangements":[{"name":"a","items":[{"section":1,"hold":true,"hold":false}]}]})",
         "setlist invalido: duplicate field `hold`"},
        {R"([1,"x",[],[],5])", "setlist invalido: invalid length 5, expected fewer elements in array"},
        {R"([])", "setlist invalido: invalid length 0, expected struct Setlist with 4 elements"},
        {R"("x")", "setlist invalido: invalid type: string \"x\", expected struct Setlist"},
        {R"({"version":1,)", shown + " esta corrompido: EOF while parsing an object at line 1 column 13"},
    };
    for (const auto& c : cases) {
        write_text(path, c.text);
        auto r = load_setlist(path);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
    auto missing = load_setlist(dir / "none.json");
    ASSERT_FALSE(missing.ok());
    // The cause after the colon is the operating system's own text for a missing file.
    EXPECT_EQ(missing.error().message(), "nao consegui ler " + platform::path_text(dir / "none.json") +
                                             ": No such file or directory");

    // Version 0 loads and is kept as 0. Three arrangements for two songs are cut to two, which
    // restores the parallel lists.
    write_text(path, R"({"version":0,"name":"x","songs":["a","b"],"arrangements":[null,null,null]})");
    auto extra = load_setlist(path);
    ASSERT_TRUE(extra.ok());
    EXPECT_EQ(extra->arrangements.size(), 2U);
    EXPECT_EQ(extra->version, 0U);
    write_text(path, R"({"version":1,"name":"x","songs":["a","b"]})");
    auto none = load_setlist(path);
    ASSERT_TRUE(none.ok());
    // A missing arrangements key is filled with one empty entry per song, so row operations can
    // index both lists alike.
    EXPECT_EQ(none->arrangements, (std::vector<std::optional<Arrangement>>(2)));
    // In the array form the first element is the version, so a string there is refused.
    write_text(path, R"(["1-array",1])");
    EXPECT_FALSE(load_setlist(path).ok());
    // Three elements are enough in the array form, because arrangements, the fourth, may be left
    // out.
    write_text(path, R"([1,"x",["a"]])");
    ASSERT_TRUE(load_setlist(path).ok());
}

TEST(Setlist, ListsLoadableFilesByInnerNameInNaturalOrder)
{
    TempDir dir;
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(list_setlists(dir / "absent").empty());
    // Plain byte order would put "Culto 10" before "Culto 9", since '1' sorts before '9'; natural
    // order compares 9 with 10 as numbers. The ".JSON" file shows that the extension matches in
    // either case.
    write_text(dir / "b.json", R"({"version":1,"name":"Culto 10","songs":[]})");
    write_text(dir / "a.JSON", R"({"version":1,"name":"Culto 9","songs":[]})");
    // The next four entries must be skipped without failing the listing: a temporary file, broken
    // JSON, a newer version, and a folder whose name ends in ".json".
    write_text(dir / "c.json.tmp", R"({"version":1,"name":"Temp","songs":[]})");
    write_text(dir / "d.json", R"({"version":1,)");
    write_text(dir / "e.json", R"({"version":3,"name":"Newer","songs":[]})");
    fs::create_directories(dir / "f.json");
    const auto list = list_setlists(dir.path());
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0], (SetlistFile{"Culto 9", dir / "a.JSON"}));
    EXPECT_EQ(list[1], (SetlistFile{"Culto 10", dir / "b.json"}));
}

}  // namespace
}  // namespace tavrilen::library
