// separate_stems through tavrilen-hostctl without an engine: a quoted input path, the busy guard,
// the outcome in the message log, the new song listed, and the refusal of a taken name.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/testing/audio_fixtures.h"
#include "library/host/testing/hostctl_driver.h"
#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;

TEST(HostctlSeparation, SeparatesIntoANewSong)
{
    const auto tool = testing::hostctl_tool();
    // The test runs the tool as a separate program, so a tree without it skips instead of failing.
    if (!tool) GTEST_SKIP() << "tavrilen-hostctl is not built in this tree";
    testing::TempDir dir;
    fs::create_directories(dir.path() / "songs");
    const fs::path in = dir.path() / "in" / "Minha musica.wav";
    fs::create_directories(in.parent_path());
    // 30000 stereo frames at 44100 Hz last about 0.68 s: enough to separate, but the click and
    // guide step fails and leaves the note expected below.
    std::vector<float> s(2 * 30000);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.4F * static_cast<float>(std::sin(0.02 * static_cast<double>(i)));
    engine::testing::write_wav(in, engine::testing::WavFormat::Float32, 2, 44100, s);

    // The backslashes are for the JSON text: after parsing, the host receives the path in plain
    // double quotes with a blank on each side.
    const std::string quoted = R"( \")" + in.string() + R"(\" )";
    // The two separations follow each other with no wait, so the second meets the busy guard. The
    // "#until" lines then hold the script back until the outcome and the new song have appeared,
    // and only then come the snapshot and the request for the taken name.
    const std::string script =
        R"({"cmd":"set_root","root":")" + (dir.path() / "songs").string() + "\"}\n" +
        R"({"cmd":"separate_stems","input":")" + quoted + R"(","simple":true,"meter":"4/4"})" + "\n" +
        R"({"cmd":"separate_stems","input":")" + in.string() + R"(","name":"Outra","meter":"4/4"})" + "\n" +
        "#until Separacao pronta: 'Minha musica'\n" + R"(#until "name":"Minha musica")" + "\n" +
        R"({"cmd":"snapshot"})" + "\n" +
        R"({"cmd":"separate_stems","input":")" + in.string() + R"(","meter":"6/8"})" + "\n";
    testing::write_text(dir.path() / "script", script);
    const fs::path models = TAVRILEN_STEM_TEST_MODELS;
    // The variables are set for this one child process, and the single quotes keep the shell from
    // splitting the paths.
    const auto lines = testing::run_lines(
        "TAVRILEN_STEM_MODEL='" + (models / "six_stem.onnx").string() + "' TAVRILEN_FT_MODELS='" +
        (models / "four_stem.onnx").string() + "' '" + tool->string() + "' --data '" + (dir.path() / "data").string() +
        "' --no-engine < '" + (dir.path() / "script").string() + "' 2>/dev/null");
    // One line for each of the five commands; the "#until" lines add none.
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(lines[0], R"(ok {"type":"ok"})");
    EXPECT_EQ(lines[1], R"(ok {"type":"ok"})");
    EXPECT_EQ(lines[2], "err ja estou separando uma musica: espere terminar");
    // Searched for, not compared whole, because the snapshot line holds much more and the note's
    // reason is left open.
    EXPECT_NE(lines[3].find("Separacao pronta: 'Minha musica' com 5 faixas (Bateria, Baixo, Outros, Voz, Guitarra). "
                            "Nao encontrei: Piano. Obs.: nao consegui criar o clique e a guia: "),
              std::string::npos)
        << lines[3];
    EXPECT_NE(lines[3].find(R"("name":"Minha musica")"), std::string::npos) << "the new song is listed";
    // This request gives no name, so the input's file name is used, which the first separation has
    // taken.
    EXPECT_EQ(lines[4], "err ja existe uma musica chamada 'Minha musica' na biblioteca: escolha outro nome");
    EXPECT_TRUE(fs::exists(dir.path() / "songs" / "Minha musica" / "Voz.wav"));
}

}  // namespace
}  // namespace tavrilen::library
