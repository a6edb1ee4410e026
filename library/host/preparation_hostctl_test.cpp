// Key and tempo preparation through tavrilen-hostctl: a key set on a setlist row renders the
// song's pitched copy into "tons", the log says the song is ready, setting the key back prunes the
// copy, and a track that cannot be rendered gives one message, not one per tick.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "library/host/testing/host_fixtures.h"
#include "library/host/testing/hostctl_driver.h"
#include "library/song/prepared.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::hostctl_tool;
using testing::run_lines;
using testing::write_song_folder;

// Each call runs the tool as a new process on the same data folder, so a later script in a test
// finds the files an earlier one left there.
std::vector<std::string> run_script(const fs::path& tool, const fs::path& dir, const std::string& script)
{
    // The temporary stream closes at the end of this statement, so the script is completely
    // written before the shell opens it as input.
    std::ofstream(dir / "script", std::ios::binary) << script;
    return run_lines("'" + tool.string() + "' --no-engine --data '" + (dir / "data").string() + "' < '" +
                     (dir / "script").string() + "' 2>/dev/null");
}

std::vector<std::string> files_in(const fs::path& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    // With the error_code overloads a missing folder ends the loop instead of throwing, so it
    // gives the same empty list as a folder without files.
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        out.push_back(it->path().filename().string());
    }
    return out;
}

std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(HostctlPreparation, KeyOnARowRendersReportsAndPrunes)
{
    const auto tool = hostctl_tool();
    if (!tool) GTEST_SKIP() << "tavrilen-hostctl is not built in this tree";
    testing::TempDir dir;
    write_song_folder(dir / "songs" / "A", 2.0);
    const std::string ok = R"(ok {"type":"ok"})";
    const std::string root = R"({"cmd":"set_root","root":")" + (dir / "songs").string() + R"("})";

    // The render runs in the background, so the "#until" line holds the snapshot back until the
    // ready message has appeared.
    auto lines = run_script(*tool, dir.path(),
                            root + "\n" + R"({"cmd":"setlist_add","song":"A"})" + "\n" +
                                R"({"cmd":"set_transpose","row":0,"semitones":2})" + "\n#until 'A' pronta em +1 tom\n" +
                                R"({"cmd":"snapshot"})" + "\n");
    // Four commands give four replies; the "#until" line adds none. Index 2 is therefore the
    // answer to set_transpose and index 3 the snapshot.
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[2], ok);
    // Two semitones are reported as one whole tone, and the 1 in brackets is the number of tracks
    // rendered.
    EXPECT_NE(lines[3].find("'A' pronta em +1 tom (1 faixas preparadas)."), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find(R"("transpose_pending":false)"), std::string::npos);
    const auto copies = files_in(dir / "data" / "tons");
    ASSERT_EQ(copies.size(), 1U) << "only the pitched backing track changes key";
    // The file name carries the key in semitones, +2, unlike the message, which speaks of tones.
    EXPECT_TRUE(copies[0].ends_with("_+2.wav")) << copies[0];

    // The copy from the first run is still on disk here; waiting for a null transpose_job keeps
    // the tool from ending while a job is at work.
    lines = run_script(*tool, dir.path(),
                       root + "\n" + R"({"cmd":"setlist_add","song":"A"})" + "\n" +
                           R"({"cmd":"set_transpose","row":0,"semitones":0})" + "\n" +
                           R"(#until "transpose_job":null)" + "\n");
    EXPECT_TRUE(files_in(dir / "data" / "tons").empty()) << "back at the original key, the copy is pruned";
}

TEST(HostctlPreparation, AFailingRenderGivesOneMessage)
{
    const auto tool = hostctl_tool();
    if (!tool) GTEST_SKIP() << "tavrilen-hostctl is not built in this tree";
    testing::TempDir dir;
    write_song_folder(dir / "songs" / "B", 1.0);
    // A backing track whose data is not audio: its render fails every time.
    std::ofstream(dir / "songs" / "B" / "Teclado.wav", std::ios::binary) << "RIFF????WAVEnao e audio";
    const std::string root = R"({"cmd":"set_root","root":")" + (dir / "songs").string() + R"("})";
    // A tempo change alone also needs a render, so the key is left untouched. The script waits for
    // the first failure, then lets a second pass before the snapshot.
    const auto lines = run_script(*tool, dir.path(),
                                  root + "\n" + R"({"cmd":"setlist_add","song":"B"})" + "\n" +
                                      R"({"cmd":"set_tempo","row":0,"speed":1.1})" + "\n" +
                                      "#until Nao consegui preparar 'B'\n#sleep 1000\n" +  // ticks that would repeat it
                                      R"({"cmd":"snapshot"})" + "\n");
    ASSERT_EQ(lines.size(), 4U);
    // The snapshot carries the logged messages, so a job started again during the sleep and
    // failing the same way would raise this count to 2.
    EXPECT_EQ(count_of(lines[3], "Nao consegui preparar 'B': faixa 'Teclado.wav'"), 1U) << lines[3];
    // A failure only stops new attempts; the render is still missing, so the row keeps its pending
    // mark.
    EXPECT_NE(lines[3].find(R"("transpose_pending":true)"), std::string::npos) << "the song still waits";
}

}  // namespace
}  // namespace tavrilen::library
