/*
 * Drives the separation command from the request to the finished song folder, using tiny models.
 * `Host` keeps a state over a temporary folder, sends requests through the dispatcher and then
 * polls collect_jobs on the test's own thread, because collecting is what puts the outcome in the
 * message log. The tests go through the refusals, successful runs with and without click and
 * guides, and the clean-up after failures. The last one also calls the job body directly, to reach
 * a name clash that the handler would refuse earlier.
 */
#include "library/host/cmds_separation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "engine/testing/audio_fixtures.h"
#include "library/host/dispatch.h"
#include "library/host/tick.h"
#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const fs::path kModels{TAVRILEN_STEM_TEST_MODELS};

/** The tiny models through the variables the lookup reads first.  */
struct TinyModels {
    // The environment belongs to the whole process, so tests declare this object before the Host:
    // it is destroyed after it, and the variables stay set for as long as the Host lives. The
    // final 1 overwrites a value already set.
    TinyModels()
    {
        ::setenv("TAVRILEN_STEM_MODEL", (kModels / "six_stem.onnx").c_str(), 1);
        ::setenv("TAVRILEN_FT_MODELS", (kModels / "four_stem.onnx").c_str(), 1);
        ::setenv("TAVRILEN_VOCAL_MODEL", (kModels / "vocal.onnx").c_str(), 1);
    }
    ~TinyModels()
    {
        ::unsetenv("TAVRILEN_STEM_MODEL");
        ::unsetenv("TAVRILEN_FT_MODELS");
        ::unsetenv("TAVRILEN_VOCAL_MODEL");
    }
};

// Writes interleaved stereo with a different sine on each side, about 210 Hz on the left and 351
// Hz on the right at 44100 Hz.
void write_mix(const fs::path& path, std::size_t frames)
{
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        s[2 * i] = 0.5F * static_cast<float>(std::sin(0.03 * static_cast<double>(i)));
        s[2 * i + 1] = 0.4F * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    }
    fs::create_directories(path.parent_path());
    engine::testing::write_wav(path, engine::testing::WavFormat::Float32, 2, 44100, s);
}

// The folder is declared before the state, so the state is destroyed first, while its files still
// exist.
struct Host {
    TempDir dir;
    HostState s;
    Host()
    {
        init_host_state(s, dir.path() / "config.json", dir.path() / "setlists");
        fs::create_directories(dir.path() / "songs");
        // Set directly in the config and after init_host_state, so no set_root command runs.
        s.config.root = dir.path() / "songs";
    }
    HostOutcome separate(cmd::SeparateStems c)
    {
        Cmd cmd{std::move(c)};
        return host_handle_command(s, cmd);
    }
    void wait_for_job()
    {
        // Waits at most 3000 times 10 ms, about 30 s. The job counts as over only when
        // collect_jobs has cleared separation_job, not when its thread ends.
        for (int i = 0; i < 3000 && s.separation_job; ++i) {
            collect_jobs(s);
            if (s.separation_job) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A failed ASSERT leaves only this function; the calling test goes on.
        ASSERT_FALSE(s.separation_job);
    }
};

// Fields not set here, such as best, keys_live and chart, keep the command's own defaults.
cmd::SeparateStems request(std::string input, std::optional<std::string> name = std::nullopt, bool simple = false,
                          bool no_click_guide = false)
{
    cmd::SeparateStems c;
    c.input = std::move(input);
    c.name = std::move(name);
    c.simple = simple;
    c.no_click_guide = no_click_guide;
    return c;
}

std::string error_of(const HostOutcome& o) { return o.ok() ? std::string("<ok>") : o.error().message(); }

TEST(SeparateStems, RefusalsInOrder)
{
    Host h;
    const fs::path in = h.dir.path() / "in" / "Hino.wav";
    // A hundred frames are enough, as these requests are refused before any audio is read.
    write_mix(in, 100);
    // A real file whose name yields no song name, for the last case below.
    write_mix(h.dir.path() / "in" / "...", 100);
    // A plain file, not a folder: whatever stands at the song's path makes the name taken.
    testing::write_text(h.s.config.root.value() / "Hino", "um arquivo com o nome");

    // The cases go down the handler's checks: a missing file, a folder as input, a quoted path
    // with a taken name, a name that cleans to nothing and falls back to "Hino", and no usable
    // name at all.
    struct Case { cmd::SeparateStems c; std::string text; };
    const std::vector<Case> cases{
        {request((h.dir.path() / "nada.wav").string()), "nao encontrei o arquivo '" + (h.dir.path() / "nada.wav").string() + "'"},
        {request((h.dir.path() / "in").string()), "nao encontrei o arquivo '" + (h.dir.path() / "in").string() + "'"},
        {request(" \"" + in.string() + "\" "), "ja existe uma musica chamada 'Hino' na biblioteca: escolha outro nome"},
        {request(in.string(), " ?*: "), "ja existe uma musica chamada 'Hino' na biblioteca: escolha outro nome"},
        {request((h.dir.path() / "in" / "...").string(), "::"), "dê um nome para a musica"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(h.separate(c.c)), c.text);
    EXPECT_FALSE(h.s.separation_job);

    // The file that got as far as the name check now stops at the root, which is checked before
    // the input.
    h.s.config.root.reset();
    EXPECT_EQ(error_of(h.separate(request(in.string()))), "escolha primeiro a pasta das musicas (aba Biblioteca)");
}

TEST(SeparateStems, NewSongIsListedWithTheOutcomeInTheLog)
{
    TinyModels models;
    Host h;
    // Only the last extension is dropped, so the song is called "Minha musica.final".
    const fs::path in = h.dir.path() / "in" / "Minha musica.final.wav";
    write_mix(in, 30000);
    const fs::path work = h.s.config.root.value() / ".separando - Minha musica.final";
    // Planted as the left-over of an earlier run; without the handler's clearing, velho.wav would
    // move into the new song.
    testing::write_text(work / "velho.wav", "sobra de uma vez anterior");

    ASSERT_EQ(error_of(h.separate(request("  \"" + in.string() + "\"", std::nullopt, true))), "<ok>");
    // The handler looks at separation_job, which is still set until the job is collected, so this
    // answer does not depend on how fast the job runs.
    EXPECT_EQ(error_of(h.separate(request(in.string(), "Outra"))), "ja estou separando uma musica: espere terminar");
    h.wait_for_job();
    ASSERT_FALSE(h.s.messages.empty());
    EXPECT_EQ(h.s.messages.back(),
              "Separacao pronta: 'Minha musica.final' com 5 faixas (Bateria, Baixo, Outros, Voz, Guitarra). "
              "Nao encontrei: Piano. Obs.: nao consegui criar o clique e a guia: "
              "a musica e curta demais para achar o andamento.");
    EXPECT_FALSE(fs::exists(work));
    const fs::path song = h.s.config.root.value() / "Minha musica.final";
    EXPECT_TRUE(fs::exists(song / "Bateria.wav"));
    EXPECT_FALSE(fs::exists(song / "velho.wav"));
    ASSERT_TRUE(h.s.library);
    ASSERT_EQ(h.s.library->songs.size(), 1U);

    // No click and guide asked: the notes are the separation's alone.
    ASSERT_EQ(error_of(h.separate(request(in.string(), "Limpa", false, true))), "<ok>");
    h.wait_for_job();
    // The track order differs from the simple run above, where Outros comes before Voz and
    // Guitarra.
    EXPECT_EQ(h.s.messages.back(), "Separacao pronta: 'Limpa' com 5 faixas (Bateria, Baixo, Voz, Guitarra, Outros). "
                                   "Nao encontrei: Piano.");
}

TEST(SeparateStems, ClickAndGuidesJoinTheSong)
{
    TinyModels models;
    testing::DataFolderScope data;
    Host h;
    const fs::path in = h.dir.path() / "in" / "Batida.wav";
    // Twelve seconds at 120 beats per minute hold about 24 beats, which gives the tempo search
    // enough to work on, unlike the short mixes above.
    const std::vector<float> clicks = testing::click_signal(12 * 44100, 120.0);
    std::vector<float> stereo(2 * clicks.size());
    for (std::size_t i = 0; i < clicks.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = clicks[i];
    fs::create_directories(in.parent_path());
    engine::testing::write_wav(in, engine::testing::WavFormat::Float32, 2, 44100, stereo);

    ASSERT_EQ(error_of(h.separate(request(in.string(), std::nullopt, true))), "<ok>");
    h.wait_for_job();
    ASSERT_FALSE(h.s.messages.empty());
    const std::string& note = h.s.messages.back();
    EXPECT_TRUE(note.starts_with("Separacao pronta: 'Batida' com ")) << note;
    // Only fixed pieces are searched for, since the tempo and the track list depend on the
    // analysis.
    EXPECT_NE(note.find(", Click, Guia PT"), std::string::npos) << note;
    EXPECT_NE(note.find("Obs.: clique e guia criados (4/4, andamento "), std::string::npos) << note;
    const fs::path song = h.s.config.root.value() / "Batida";
    EXPECT_TRUE(fs::exists(song / "Click.wav"));
    EXPECT_TRUE(fs::exists(song / "song.json"));
}

TEST(SeparateStems, FailuresLeaveNothingBehind)
{
    TinyModels models;
    Host h;
    const fs::path in = h.dir.path() / "curta.wav";
    // One frame short of half a second at 44100 Hz (22050). The handler does not check length, so
    // the job starts and the refusal comes from the separation.
    write_mix(in, 22049);
    ASSERT_EQ(error_of(h.separate(request(in.string(), "Curta"))), "<ok>");
    h.wait_for_job();
    EXPECT_EQ(h.s.messages.back(), "Nao consegui separar 'Curta': a musica e curta demais para separar");
    EXPECT_FALSE(fs::exists(h.s.config.root.value() / ".separando - Curta"));
    EXPECT_FALSE(fs::exists(h.s.config.root.value() / "Curta"));

    // A folder of the song's name made while the job ran is never replaced, even when empty.
    const fs::path ok = h.dir.path() / "boa.wav";
    write_mix(ok, 30000);
    const fs::path final_folder = h.s.config.root.value() / "Boa";
    fs::create_directories(final_folder);
    JobProgressCell progress;
    // Given by position: best off, simple on, keys_live on, click_guide and six_eight off. With no
    // guide wanted, the empty speech loader is not used.
    const SeparationJobInputs inputs{ok, h.s.config.root.value() / ".separando - Boa", final_folder, false, true, true,
                                     false, false, std::nullopt, {}};
    Result<SeparationReport> r = separation_job_main(inputs, progress);
    ASSERT_FALSE(r);
    // The text after the colon is the system's own for EEXIST, which the no-replace rename reports
    // even for an empty folder.
    EXPECT_EQ(r.error().message(), "nao consegui mover as faixas para a biblioteca: File exists");
    EXPECT_FALSE(fs::exists(inputs.work_folder));
    EXPECT_TRUE(fs::is_empty(final_folder));
    // The separation itself had finished, and the failed move does not touch the progress.
    EXPECT_EQ(progress.read().first, "Pronto");
}

}  // namespace
}  // namespace tavrilen::library
