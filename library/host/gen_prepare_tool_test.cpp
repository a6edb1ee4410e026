// tavrilen-gen prepare and sections: a stems folder becomes a song with a given tempo estimate and
// given parts, reporting progress line by line; without an English voice the Portuguese guide,
// the click and song.json are still made. Bad options are refused in the tool's words.
#include <gtest/gtest.h>

#include "library/host/testing/hostctl_driver.h"
#include "library/song/song_config.h"
#include "library/song/testing/library_fixtures.h"
#include "library/songmaker/wav_edit.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;

// The runs share one song folder and their order matters: sections works on the folder that
// prepare has just filled, and the refusals come last, using the same song, data folder and chart
// directory.
TEST(GenTool, PrepareAndSections)
{
    const auto hostctl = testing::hostctl_tool();
    if (!hostctl) GTEST_SKIP() << "the tools are not built in this tree";
    // The tool is looked for beside hostctl; a tree holding one without the other skips the test
    // instead of failing it.
    const fs::path gen = hostctl->parent_path() / "tavrilen-gen";
    if (!fs::is_regular_file(gen)) GTEST_SKIP() << "tavrilen-gen is not built in this tree";
    testing::TempDir dir;
    const fs::path song = dir / "Song";
    fs::create_directories(song);
    // A quiet sine at 0.05 radians per sample, about 126 samples a cycle, so the only stem is not
    // silent.
    std::vector<float> tone(441000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.1F * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    ASSERT_TRUE(write_mono_wav(song / "baixo.wav", tone).ok());
    // An English count-in that cannot be read stands for a missing English voice.
    for (int j = 0; j < 5; ++j) testing::write_text(dir / "data" / "voz" / ("en-" + std::to_string(j) + ".wav"), "x");
    // Single quotes keep each path one argument, and the trailing space lets a subcommand be
    // appended directly.
    const std::string run = "'" + gen.string() + "' --data '" + (dir / "data").string() + "' ";

    // Each part is name:start:length, and here each starts where the one before ends: 0+2 is 2,
    // 2+4 is 6.
    auto lines = testing::run_lines(run + "prepare '" + song.string() +
                                    "' --tempo 120,132300,88200 --parts 'Intro:0:2,Verso 1:2:4,Refrão:6:2'");
    // Fatal, because size() - 2 below would wrap around with fewer than two lines.
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines.front(), "progress 0 Achando o andamento");
    EXPECT_EQ(lines[lines.size() - 2], "progress 100 Pronto");
    // Only the start and the end of the reply are compared; the reason given after "sem guia em
    // ingles: " is left open.
    EXPECT_TRUE(lines.back().starts_with(
        R"(ok {"files":["Click.wav","Guia PT.wav"],"messages":["4/4, andamento 120.0 bpm",)"
        R"("3 partes achadas pelo audio (Intro, Verso 1, Refrão): confira na aba Arranjo","sem guia em ingles: )"))
        << lines.back();
    EXPECT_TRUE(lines.back().ends_with(R"(],"bpm":120.0})")) << lines.back();
    auto cfg = read_song_config(song);
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->map.sections.size(), 3U);
    EXPECT_EQ(cfg->map.sections[1].name, "Verso 1");

    testing::write_text(dir / "cifra.txt", "[Verso]\nC G");
    lines = testing::run_lines(run + "sections '" + song.string() + "' --chart '" + (dir / "cifra.txt").string() +
                               "' --parts 'Intro:0:1,Verso:1:8'");
    ASSERT_FALSE(lines.empty());
    // The raw string needs the x delimiter because the text itself contains a parenthesis followed
    // by a quote, which would end a plain one.
    EXPECT_TRUE(lines.back().starts_with(R"x(ok {"messages":["2 partes montadas pela cifra (Intro, Verso)","sem guia em ingles: )x"))
        << lines.back();
    EXPECT_TRUE(lines.back().ends_with(R"("a guia agora fala o nome de cada parte"]})")) << lines.back();

    // Each pair holds the arguments and the expected last line; an empty text means that only the
    // "err " prefix is checked.
    const std::pair<std::string, std::string> refusals[] = {
        {"prepare '" + song.string() + "' --tempo 120,1 --parts A:0:1", "err andamento invalido: 120,1"},
        {"prepare '" + song.string() + "' --tempo 120,1,1,0.5,2 --parts A:0:1", "err andamento invalido: 120,1,1,0.5,2"},
        {"prepare '" + song.string() + "' --tempo 120,1,1 --parts A:0", "err partes invalidas: A:0"},
        {"prepare '" + (dir / "nada").string() + "' --tempo 120,1,1 --parts A:0:1", ""},
        {"sections '" + song.string() + "' --chart '" + (dir / "nada.txt").string() + "' --parts A:0:1",
         "err nao consegui ler '" + (dir / "nada.txt").string() + "'"},
    };
    for (const auto& [args, want] : refusals) {
        lines = testing::run_lines(run + args);
        ASSERT_FALSE(lines.empty()) << args;
        if (want.empty()) EXPECT_TRUE(lines.back().starts_with("err ")) << lines.back();
        else EXPECT_EQ(lines.back(), want);
    }
}

}  // namespace
}  // namespace tavrilen::library
