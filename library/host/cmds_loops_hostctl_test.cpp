// Loops and a recorded take through tavrilen-hostctl on a virtual interface whose input plays a
// file: a loop imported, put into the setlist, played between songs and stopped; a take
// recorded over a song and saved as its new track.
#include <gtest/gtest.h>

#include <fstream>

#include "library/host/testing/host_fixtures.h"
#include "library/host/testing/hostctl_driver.h"
#include "library/song/audio_file.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::hostctl_tool;
using testing::run_lines;
using testing::write_song_folder;

TEST(HostctlSession, LoopsAndATake)
{
    const auto tool = hostctl_tool();
    if (!tool) GTEST_SKIP() << "tavrilen-hostctl is not built in this tree";
    testing::TempDir dir;
    write_song_folder(dir / "songs" / "A", 4.0);
    // A stereo tone, quieter than the input's and at another pitch, serves as the loop to import.
    engine::testing::write_wav(dir / "pad.wav", engine::testing::WavFormat::Pcm16, 2, 44100,
                               engine::testing::sine(44100, 2, 44100, 330.0, 0.3F));
    // Twenty seconds of input outlast the whole session's recording, and the 0.5 amplitude gives
    // the peak test at the end something to find.
    engine::testing::write_wav(dir / "in.wav", engine::testing::WavFormat::Float32, 2, 44100,
                               engine::testing::sine(44100 * 20, 2, 44100, 440.0, 0.5F));
    // "input_file" makes the virtual device's input play in.wav, so the take has known content.
    std::ofstream(dir / "devices.json") << R"({"devices": [{"name": "Placa", "id": "placa", "backends": ["WasapiShared"],
        "outputs": 2, "inputs": 2, "rates": [44100], "formats": ["F32"], "buffer_frames": [32, 8192],
        "default": true, "input_file": ")" << (dir / "in.wav").string() << R"("}]})";

    const std::string ok = R"(ok {"type":"ok"})";
    // The loop goes into "Culto", the name of the setlist the host starts with, so it takes the
    // branch for the open setlist and becomes row 0. The song is added after it, which is why
    // index 1 selects A for the recording. Starting without an open input and saving without a
    // take are both tried first, at the points where they must be refused. The wait for
    // "capturing" comes before the sleep, so the 1500 ms count from a recording that has really
    // begun.
    const std::vector<std::pair<std::string, std::string>> steps{
        {R"({"cmd":"set_root","root":")" + (dir / "songs").string() + R"("})", ok},
        {R"({"cmd":"loop_import","path":")" + (dir / "pad.wav").string() + R"(","bpm":90,"meter":"4/4"})", ok},
        {R"({"cmd":"loop_to_setlist","setlist":"Culto","file":"Loop 90 bpm - pad.wav"})", ok},
        {R"({"cmd":"setlist_add","song":"A"})", ok},
        {R"({"cmd":"loop_play","file":"Loop 90 bpm - pad.wav"})", ok},
        {R"(#until "playing":"Loop 90 bpm - pad.wav")", ""},
        {R"({"cmd":"loop_stop"})", ok},
        {R"(#until "transport":{"state":"stopped")", ""},
        {R"({"cmd":"record_start"})", "err abra a entrada de gravacao primeiro"},
        {R"({"cmd":"record_open","channels":[0]})", ok},
        {R"({"cmd":"select","index":1})", ok},
        {R"({"cmd":"record_save","name":"Baixo"})", "err nenhum take para salvar: grave primeiro"},
        {R"({"cmd":"record_start"})", ok},
        {R"(#until "capturing":true)", ""},
        {"#sleep 1500", ""},  // a take of the input's real-time feed
        {R"({"cmd":"record_stop"})", ok},
        {R"(#until "transport":{"state":"stopped")", ""},
        {R"({"cmd":"record_save","name":"Baixo."})", ok},
        {R"({"cmd":"select","index":0})", ok},
    };
    std::string script;
    std::vector<std::string> expected;
    for (const auto& [command, answer] : steps) {
        script += command + "\n";
        // Waits and sleeps carry an empty answer and are left out, since the tool prints no line
        // for them.
        if (!answer.empty()) expected.push_back(answer);
    }
    std::ofstream(dir / "script") << script;
    const auto lines = run_lines("TAVRILEN_VIRTUAL_DEVICES='" + (dir / "devices.json").string() + "' '" +
                                 tool->string() + "' --data '" + (dir / "data").string() + "' < '" +
                                 (dir / "script").string() + "' 2>/dev/null");
    // A missing or extra answer ends the test here, before the loop pairs lines with the wrong
    // expectations.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;

    // The import builds the file name from the tempo and the source's name, and puts it in LOOPS
    // inside the songs folder.
    EXPECT_TRUE(fs::is_regular_file(dir / "songs" / "LOOPS" / "Loop 90 bpm - pad.wav"));
    auto culto = load_setlist(dir / "data" / "setlists" / "Culto.json");
    ASSERT_TRUE(culto.ok());
    // The first "Loop: " is the row prefix and the second "Loop" belongs to the file name, so the
    // doubled word is right.
    EXPECT_EQ(culto->songs.front(), "Loop: Loop 90 bpm - pad.wav");
    // The take was saved as "Baixo." and is looked for as "Baixo.wav": the final dot must not
    // survive into the file name.
    auto take = read_audio_file(dir / "songs" / "A" / "Baixo.wav");
    ASSERT_TRUE(take.ok()) << take.error().message();
    // Only input channel 0 was opened, so the track is mono although the device has two inputs.
    EXPECT_EQ(take->channels, 1U);
    // The track has the length of the 4 second song, 176400 samples, and not that of the roughly
    // 1.5 seconds recorded.
    EXPECT_EQ(take->samples.size(), 4U * 44100);
    float peak = 0;
    for (float v : take->samples) peak = std::max(peak, std::abs(v));
    // The input peaks near 0.5, so anything above 0.3 shows that the tone was recorded and not
    // silence.
    EXPECT_GT(peak, 0.3F);
}

}  // namespace
}  // namespace tavrilen::library
