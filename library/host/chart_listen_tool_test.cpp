// tavrilen-chart voiced, tracks and listen: the answers in their line forms, and bad input
// refused in the tool's words.
#include <cmath>

#include <gtest/gtest.h>

#include "library/host/testing/hostctl_driver.h"
#include "library/song/testing/library_fixtures.h"
#include "platform/audio/wav_file.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;

// Looks for tavrilen-chart in the folder that holds the hostctl binary. Gives nullopt when hostctl
// is not found or no regular file of that name lies beside it, and each test then skips instead of
// failing.
std::optional<fs::path> chart_tool()
{
    const auto hostctl = testing::hostctl_tool();
    if (!hostctl) return std::nullopt;
    const fs::path tool = hostctl->parent_path() / "tavrilen-chart";
    if (!fs::is_regular_file(tool)) return std::nullopt;
    return tool;
}

TEST(ChartListenTool, VoicedAndTracks)
{
    const auto tool = chart_tool();
    if (!tool) GTEST_SKIP() << "tavrilen-chart is not built in this tree";
    // The commands go through a shell, so the path is single-quoted to survive spaces. The JSON
    // below is quoted the same way and must not contain a single quote itself.
    const std::string run = "'" + tool->string() + "' ";
    // 40 Hz: windows of two samples; the loud window 1 reaches the pieces up to frame 12
    // (window 6), not the one at frame 14 (window 7).
    const std::string input = R"({"rate":40,"samples":[0,0,0.5,0.5,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],)"
                              R"("segments":[{"frame":1,"text":"santo"},{"frame":14,"text":"longe"},{"frame":12,"text":"perto"}]})";
    EXPECT_EQ(testing::run_lines("printf '%s' '" + input + "' | " + run + "voiced"),
              std::vector<std::string>{R"([{"frame":1,"text":"santo"},{"frame":12,"text":"perto"}])"});
    // The segment list is empty but well formed, so the refusal can only come from the text
    // element in "samples".
    EXPECT_EQ(testing::run_lines("printf '%s' '{\"rate\":40,\"samples\":[\"x\"],\"segments\":[]}' | " + run + "voiced"),
              std::vector<std::string>{R"(err entrada invalida: "samples" deve ser uma lista de numeros)"});

    // Bateria.wav and 'Guia PT.wav' appear in neither field. The harmonic list keeps the order of
    // the arguments, and 'Lead Vocal.wav' lands there although it has "Vocal" in its name.
    EXPECT_EQ(testing::run_lines(run + "tracks 'Back Vocals.wav' Voz.wav Bateria.wav Teclado.wav 'Guia PT.wav' 'Lead Vocal.wav'"),
              std::vector<std::string>{R"({"vocal":"Voz.wav","harmonic":["Back Vocals.wav","Teclado.wav","Lead Vocal.wav"]})"});
    // With no file taken as the voice, "vocal" is null rather than missing.
    EXPECT_EQ(testing::run_lines(run + "tracks Lead_Vocal.wav"),
              std::vector<std::string>{R"({"vocal":null,"harmonic":["Lead_Vocal.wav"]})"});
}

TEST(ChartListenTool, ListenWithAScriptedRecogniser)
{
    const auto tool = chart_tool();
    if (!tool) GTEST_SKIP() << "tavrilen-chart is not built in this tree";
    testing::TempDir dir;
    // Six seconds of mono at 16 kHz, 96000 samples. The step of 0.0864 radians per sample makes a
    // tone of about 220 Hz.
    std::vector<float> voice(6 * 16000);
    for (std::size_t i = 0; i < voice.size(); ++i) voice[i] = 0.3F * static_cast<float>(std::sin(0.0864 * static_cast<double>(i)));
    ASSERT_TRUE(audio::write_wav_file(dir / "Voz.wav", {1, 16000, audio::WavEncoding::Float32}, voice).ok());
    testing::write_text(dir / "cifra.txt", "[Verso]\nSanto santo senhor\nDeus forte\n");
    testing::write_text(dir / "runs.json", R"({"runs":[{"lang":"pt","segments":[{"t0":150,"t1":150,"no_speech":0.1,)"
                                           R"("tokens":[{"text":" santo","p":0.9}]}]}]})");
    // Teclado.wav is listed but never written to the folder, so this run also covers a named track
    // that does not exist.
    testing::write_text(dir / "in.json", R"({"grid":{"bpm":120.0,"beats_per_bar":4,"first_beat":0,"sample_rate":16000,)"
                                         R"("bars":[]},"n":3,"tracks":["Voz.wav","Teclado.wav"]})");
    const std::string run = "'" + tool->string() + "' listen ";
    const std::string files = " '" + (dir / "cifra.txt").string() + "' '" + (dir / "in.json").string() + "'";

    const auto lines = testing::run_lines(run + "--fake '" + (dir / "runs.json").string() + "'" + files);
    // An assertion rather than an expectation: the checks below index up to lines[6], which must
    // exist.
    ASSERT_EQ(lines.size(), 7U);
    EXPECT_EQ(lines[0], "progress 66.0 Ouvindo a letra na voz");
    EXPECT_EQ(lines[1], "progress 78.0 Ouvindo a letra na voz");
    EXPECT_EQ(lines[2], "progress 79.0 Comparando a harmonia");
    EXPECT_EQ(lines[3], "progress 80.0 Ouvindo a letra de novo, com a cifra como dica");
    EXPECT_EQ(lines[4], "progress 95.0 Ouvindo a letra de novo, com a cifra como dica");
    // Both passes get 112000 samples, 16000 more than the file holds, which is one second at this
    // rate. Only the second pass carries a prompt: the chart's lyric lines joined by spaces,
    // without the [Verso] heading.
    EXPECT_EQ(lines[5], R"(fake {"states":2,"runs":[)"
                        R"({"samples":112000,"language":"pt","initial_prompt":null,"token_timestamps":true,"max_len":1,"split_on_word":true},)"
                        R"({"samples":112000,"language":"pt","initial_prompt":"Santo santo senhor Deus forte","token_timestamps":true,)"
                        R"("max_len":1,"split_on_word":true}]})");
    // Either ending is accepted, a result or the refusal for too little matching text; any other
    // error fails and is printed.
    EXPECT_TRUE(lines[6].starts_with("ok [") ||
                lines[6] == "err a letra colada quase nao aparece no que foi cantado: confira se a cifra e desta musica")
        << lines[6];

    // Only the start of the last line is compared, because the reason after the colon is left
    // open. This needs the valid in.json, so it runs before the file is overwritten below.
    EXPECT_EQ(testing::run_lines(run + "--model '" + (dir / "nada.bin").string() + "'" + files).back().rfind(
                  "err nao consegui abrir o modelo de voz '" + (dir / "nada.bin").string() + "': ", 0),
              0U);
    testing::write_text(dir / "in.json", R"({"grid":{"bpm":120.0},"n":-1,"tracks":[]})");
    EXPECT_TRUE(testing::run_lines(run + "--fake '" + (dir / "runs.json").string() + "'" + files).back().starts_with(
        "err entrada invalida: "));
    // in.json is still the invalid one here, yet the only line is the usage text: a wrong option
    // is refused before the input's faults are reported.
    EXPECT_EQ(testing::run_lines(run + "--modelo x" + files),
              std::vector<std::string>{"err uso: tavrilen-chart listen (--model ARQUIVO | --fake ROTEIRO) CIFRA ENTRADA.json"});
}

}  // namespace
}  // namespace tavrilen::library
