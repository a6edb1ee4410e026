// A whole session through tavrilen-hostctl on a virtual device: the songs folder, a setlist built,
// saved and loaded, rows selected, key, tempo and count-in per row, arrangements edited, a row
// command refused after another device changed the setlist, and a saved setlist of the start
// name left alone by the automatic save.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "library/host/testing/host_fixtures.h"
#include "library/host/testing/hostctl_driver.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::three_section_map;
using testing::hostctl_tool;
using testing::run_lines;
using testing::write_song_folder;

void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// One line of the session script with the answer it must get.
struct Step {
    std::string command;
    std::string answer;  // empty for "#until" lines
};

TEST(HostctlSession, SetlistSongSettingsAndArrangements)
{
    const auto tool = hostctl_tool();
    if (!tool) GTEST_SKIP() << "tavrilen-hostctl is not built in this tree";
    testing::TempDir dir;
    SongMap late = three_section_map();
    // Any first beat other than 0 leaves room before it, which set_count_in requires. A gets that
    // room and B does not, so the same command is accepted for A and refused for B further down.
    late.grid->first_beat = 22050;
    write_song_folder(dir / "songs" / "A", 6.0, late);
    write_song_folder(dir / "songs" / "B", 6.0, three_section_map());
    // This file holds one row, B, under the name the host gives its own unsaved setlist at the
    // start. The session adds A to that unsaved one and arranges it, so an automatic save landing
    // here would show up as a difference.
    Setlist earlier = new_setlist("Culto");
    setlist_push_row(earlier, "B");
    ASSERT_TRUE(save_setlist(earlier, dir / "data" / "setlists").ok());
    write_text(dir / "devices.json", R"({"devices": [{"name": "Placa", "id": "placa", "backends": ["WasapiShared"],
        "outputs": 2, "rates": [44100], "formats": ["F32"], "buffer_frames": [32, 8192], "default": true}]})");

    const std::string ok = R"(ok {"type":"ok"})";
    const std::string conflict = "err o setlist mudou (outro aparelho mexeu nele): confira e tente de novo";
    // The steps depend on each other. Domingo is saved as B, A, and after loading it row 1 (A) is
    // selected, so commands without a row act on A while "row":0 acts on B. Removing row 0 as "A"
    // is refused because that row shows B. The move then gives A, B, which the next select of row
    // 0 as "A" confirms. The tempo change needs the wait for "playing" before it, since it is the
    // running transport that makes it fail.
    const std::vector<Step> steps{
        {R"({"cmd":"set_root","root":" )" + (dir / "songs").string() + R"( "})", ok},
        // The host starts with an unsaved "Culto": its changes must not replace the saved one.
        {R"({"cmd":"setlist_add","song":"a"})", ok},
        {R"({"cmd":"select","index":0,"expect":"A"})", ok},
        {R"({"cmd":"set_row_arrangement","arrangement":{"name":"x","items":[{"section":3},{"section":1}]}})", ok},
        {R"({"cmd":"setlist_new","name":" Domingo "})", ok},
        {R"({"cmd":"setlist_add","song":"b"})", ok},
        {R"({"cmd":"setlist_add","song":"A"})", ok},
        {R"({"cmd":"setlist_save"})", ok},
        {R"({"cmd":"setlist_new","name":"Outro"})", ok},
        {R"({"cmd":"setlist_load","name":"domingo"})", "err nao achei o setlist 'domingo'"},
        {R"({"cmd":"setlist_load","name":"Domingo"})", ok},
        {R"({"cmd":"setlist_peek","name":"Domingo"})", R"(ok {"type":"songs","data":{"songs":["B","A"]}})"},
        {R"({"cmd":"select","index":1,"expect":"A"})", ok},
        {R"({"cmd":"set_transpose","row":0,"semitones":2})", ok},
        {R"({"cmd":"set_tempo","speed":0.9})", ok},
        {R"({"cmd":"set_count_in","on":false})", ok},
        {R"({"cmd":"set_count_in","row":0,"on":true})",
         "err esta musica nao tem contagem de entrada (ela ja comeca no primeiro tempo)"},
        {R"({"cmd":"set_row_arrangement","arrangement":{"name":"y","items":[{"section":7}]}})",
         "err a secao 7 nao existe nesta musica"},
        {R"({"cmd":"set_row_arrangement","arrangement":{"name":"y","items":[{"section":2}]}})", ok},
        {R"({"cmd":"save_row_arrangement","name":" Curto "})", ok},
        {R"({"cmd":"setlist_remove","index":0,"expect":"A"})", conflict},
        {R"({"cmd":"setlist_move","from":0,"to":1,"expect":"B"})", ok},
        {R"({"cmd":"select","index":0,"expect":"A"})", ok},
        {R"({"cmd":"play"})", ok},
        {R"(#until "transport":{"state":"playing")", ""},
        {R"({"cmd":"set_tempo","speed":1.1})", "err pare a musica para mudar o andamento dela"},
        {R"({"cmd":"stop"})", ok},
        {R"(#until "transport":{"state":"stopped")", ""},
        {R"({"cmd":"delete_song_arrangement","name":"Original"})", "err o Original nao pode ser apagado"},
        {R"({"cmd":"delete_song_arrangement","name":"Curto"})", ok},
    };
    std::string script;
    std::vector<std::string> expected;
    for (const Step& s : steps) {
        script += s.command + "\n";
        // A "#until" line waits for a state and prints no answer, so it adds nothing to the
        // expected list and the two lists stay aligned.
        if (!s.answer.empty()) expected.push_back(s.answer);
    }
    write_text(dir / "script", script);
    // The tool reads the script from standard input, and its standard error is dropped so that
    // only answers are compared.
    const auto lines = run_lines("TAVRILEN_VIRTUAL_DEVICES='" + (dir / "devices.json").string() + "' '" +
                                 tool->string() + "' --data '" + (dir / "data").string() + "' < '" +
                                 (dir / "script").string() + "' 2>/dev/null");
    // This has to stop the test on a mismatch, because the loop below indexes the expected answers
    // by the output's line count.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;

    auto culto = load_setlist(dir / "data" / "setlists" / "Culto.json");
    ASSERT_TRUE(culto.ok());
    EXPECT_EQ(*culto, earlier) << "the saved Culto was never loaded, so it is never overwritten";
    auto domingo = load_setlist(dir / "data" / "setlists" / "Domingo.json");
    ASSERT_TRUE(domingo.ok());
    // The move to A, B happened after the last write of this file, so the stored order is still B,
    // A.
    EXPECT_EQ(domingo->songs, (std::vector<std::string>{"B", "A"})) << "saved with the row arrangement";
    ASSERT_TRUE(domingo->arrangements[1]);
    // Arrangements run parallel to the rows, so index 1 is A's. It holds the accepted section 2,
    // not the refused section 7, and it stays in the file although the song's own "Curto" was
    // deleted later.
    EXPECT_EQ(domingo->arrangements[1]->items.at(0).section, 2U);

    auto a = read_song_config(dir / "songs" / "A");
    auto b = read_song_config(dir / "songs" / "B");
    ASSERT_TRUE(a.ok() && b.ok());
    // The key went to row 0 while that row was still B.
    EXPECT_EQ(b->transpose, 2);
    // Exact equality holds because SetTempo rounds to four decimals: 0.9 becomes 9000 / 10000. The
    // 1.1 sent during playback left no trace.
    EXPECT_EQ(a->speed, 0.9);
    EXPECT_TRUE(a->map.no_count_in);
    // "Curto" was added and deleted again, and the refused deletion kept "Original".
    ASSERT_EQ(a->map.arrangements.size(), 1U);
    EXPECT_EQ(a->map.arrangements[0].name, "Original");
}

}  // namespace
}  // namespace tavrilen::library
