// detect_beats through tavrilen-hostctl on a virtual device: the loaded song's click track gives
// the same line as tavrilen-analyze on that file; refused while the song plays and on a song
// without a click track.
#include <gtest/gtest.h>

#include <fstream>

#include "library/host/testing/host_fixtures.h"
#include "library/host/testing/hostctl_driver.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;

// Runs both tools as separate processes and compares their output as text, so a change in the
// reply's format has to reach both to pass.
TEST(HostctlDetectBeats, AnswersLikeTheAnalysisToolAndOnlyWhileStopped)
{
    const auto hostctl = testing::hostctl_tool();
    // A tree built without one of the tools skips the test instead of failing it.
    if (!hostctl) GTEST_SKIP() << "tavrilen-hostctl is not built in this tree";
    const fs::path analyze = hostctl->parent_path() / "tavrilen-analyze";
    if (!fs::is_regular_file(analyze)) GTEST_SKIP() << "tavrilen-analyze is not built in this tree";
    testing::TempDir dir;
    testing::write_song_folder(dir / "songs" / "A", 6.0);
    testing::write_song_folder(dir / "songs" / "B", 6.0);
    // Leaves song B without a click track, for the last refusal.
    fs::remove(dir / "songs" / "B" / "Click.wav");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the tool starts.
    std::ofstream(dir / "devices.json") << R"({"devices": [{"name": "Placa", "id": "placa", "backends": ["WasapiShared"],
        "outputs": 2, "rates": [44100], "formats": ["F32"], "buffer_frames": [32, 8192], "default": true}]})";
    // Ten commands and two "#until" lines, which wait for a transport state and print no answer.
    // Without those waits the second detect_beats could run before playback began, and the last
    // one before it had ended.
    std::ofstream(dir / "script") << R"({"cmd":"set_root","root":")" << (dir / "songs").string() << R"("})" << "\n"
                                  << R"({"cmd":"setlist_add","song":"A"})" << "\n"
                                  << R"({"cmd":"setlist_add","song":"B"})" << "\n"
                                  << R"({"cmd":"select","index":0,"expect":"A"})" << "\n"
                                  << R"({"cmd":"detect_beats"})" << "\n"
                                  << R"({"cmd":"play"})" << "\n"
                                  << R"(#until "transport":{"state":"playing")" << "\n"
                                  << R"({"cmd":"detect_beats"})" << "\n"
                                  << R"({"cmd":"stop"})" << "\n"
                                  << R"(#until "transport":{"state":"stopped")" << "\n"
                                  << R"({"cmd":"select","index":1,"expect":"B"})" << "\n"
                                  << R"({"cmd":"detect_beats"})" << "\n";
    // The variable is set for this one process, and the paths are quoted for the shell.
    const auto lines = testing::run_lines("TAVRILEN_VIRTUAL_DEVICES='" + (dir / "devices.json").string() + "' '" +
                                          hostctl->string() + "' --data '" + (dir / "data").string() + "' < '" +
                                          (dir / "script").string() + "' 2>/dev/null");
    const auto expected = testing::run_lines("'" + analyze.string() + "' beats '" +
                                             (dir / "songs" / "A" / "Click.wav").string() + "'");
    ASSERT_EQ(expected.size(), 1U);
    // Only the tempo and meter are spelled out here; the rest of the line is covered by the
    // comparison with the host's answer.
    EXPECT_TRUE(expected[0].starts_with(R"(ok {"type":"beats","data":{"grid":{"bpm":120.0,"beats_per_bar":4)"))
        << expected[0];
    // One answer per command, so index 4 is the first detect_beats, 6 the one during playback and
    // 9 the one on song B. A command added to the script shifts these.
    ASSERT_EQ(lines.size(), 10U);
    EXPECT_EQ(lines[4], expected[0]);
    EXPECT_EQ(lines[6], "err pare a musica antes (a analise le o arquivo inteiro)");
    EXPECT_EQ(lines[9], "err esta musica nao tem faixa de clique");
}

}  // namespace
}  // namespace tavrilen::library
