// A whole session through tavrilen-hostctl on a virtual device: the devices listed, engine
// settings applied (and refused), a track mixed, the mixer locked, section lyrics typed, the
// lyrics feed read, the system check, the test tone and the engine stopped; then the files the
// session left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "library/host/testing/host_fixtures.h"
#include "library/host/testing/hostctl_driver.h"
#include "library/song/custom_lyrics.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::three_section_map;
using testing::hostctl_tool;
using testing::run_lines;
using testing::write_song_folder;

// Answers with generated ids or long listings can't be compared whole, so those steps check the
// start of the line plus one text inside it.
enum class Match { exact, prefix_and_contains };

// One command line sent to the tool and the answer line expected for it. The defaults let a step
// with a fixed answer give just the first two values.
struct Step {
    std::string command;
    std::string answer;        // the whole line, or its start
    std::string also = {};     // with prefix_and_contains: a text the line must hold
    Match match = Match::exact;
};

TEST(HostctlSession, DevicesEngineMixerLockLyricsAndSystemCheck)
{
    const auto tool = hostctl_tool();
    // The tool is a separate program, so a tree without it skips the test rather than failing it.
    if (!tool) GTEST_SKIP() << "tavrilen-hostctl is not built in this tree";
    testing::TempDir dir;
    const fs::path song = write_song_folder(dir / "songs" / "A", 12.0, three_section_map());
    // The tool finds this file through TAVRILEN_VIRTUAL_DEVICES, so the session needs no sound
    // hardware. Its single rate, 44100, matches the project rate that the refused settings step
    // runs into.
    std::ofstream(dir / "devices.json") << R"({"devices": [{"name": "Placa", "id": "placa",
        "backends": ["WasapiShared"], "outputs": 2, "rates": [44100], "formats": ["F32"],
        "buffer_frames": [32, 8192], "default": true}]})";

    const std::string ok = R"(ok {"type":"ok"})";
    // Kept as text so that two steps can share it. The refused one cuts off the final brace,
    // appends a sample_rate field, and then closes both the settings object and the command.
    const std::string settings = R"({"version":1,"mode":"SingleInterface","master":{"name":"Placa",)"
                                 R"("backend":"WasapiShared"},"routing":{"routes":[]},"vs_fold":"Sum"})";
    // The order matters, as each step works on the state left by those before it. The lock refuses
    // set_track and set_section_lyrics but lets save_adjustments through, which writes the mix
    // made before the lock. The same tone command succeeds while the engine runs and is refused
    // after stop_engine. Several inputs are out of range on purpose: pan -2, group volume 9 and
    // the padded name " Banda " come back corrected in the files read at the end.
    const std::vector<Step> steps{
        {R"({"cmd":"set_root","root":")" + (dir / "songs").string() + R"("})", ok},
        {R"({"cmd":"setlist_add","song":"A"})", ok},
        {R"({"cmd":"select","index":0,"expect":"A"})", ok},
        {R"({"cmd":"list_devices"})", R"(ok {"type":"devices","data":{)", R"("name":"Placa")",
         Match::prefix_and_contains},
        {R"({"cmd":"apply_engine_settings","settings":)" + settings + "}", ok},
        {R"({"cmd":"apply_engine_settings","settings":)" + settings.substr(0, settings.size() - 1) +
             R"(,"sample_rate":48000}})",
         "err a taxa do projeto e 44100 Hz (veio 48000 Hz)"},
        {R"({"cmd":"set_track","index":0,"volume":0.5,"pan":-2})", ok},
        {R"({"cmd":"set_track","index":9,"mute":true})", "err nao ha faixa 10"},
        {R"({"cmd":"set_vs_master","value":0.8})", ok},
        {R"({"cmd":"set_groups","groups":[{"name":" Banda ","files":["VS.wav"],"volume":9,"mute":false}]})", ok},
        {R"({"cmd":"set_locked","locked":true})", ok},
        {R"({"cmd":"set_track","index":0,"mute":true})", "err o mixer esta bloqueado: desbloqueie para alterar"},
        {R"({"cmd":"set_section_lyrics","section":2,"text":"x"})",
         "err o mixer esta bloqueado: desbloqueie para alterar"},
        {R"({"cmd":"save_adjustments"})", ok},
        {R"({"cmd":"set_locked","locked":false})", ok},
        {R"({"cmd":"set_section_lyrics","section":2,"text":"  Linha um\r\nLinha dois "})", ok},
        {R"({"cmd":"set_section_lyrics","section":9,"text":"x"})", "err esta secao nao existe mais"},
                {R"({"cmd":"lyrics"})", R"(ok {"type":"lyrics_state","data":{"musica_id":)",
         R"("musica":"A")", Match::prefix_and_contains},
        {R"({"cmd":"lyrics","full":true})", R"(ok {"type":"lyrics_song","data":{)",
         R"("linhas":["Linha um","Linha dois"])", Match::prefix_and_contains},
        {R"({"cmd":"env_check"})", R"(ok {"type":"env","data":{"items":[{"id":"realtime",)",
         R"({"id":"notifications","title":"Notificacoes e suspensao desligadas durante o culto","status":"manual")",
         Match::prefix_and_contains},
        {R"({"cmd":"tone","device":0,"channel":1})", ok},
        {R"({"cmd":"set_offset","ms":5})", ok},
        {R"({"cmd":"stop_engine"})", ok},
        {R"({"cmd":"tone","device":0,"channel":1})",
         "err o motor de audio nao esta rodando (configure as interfaces no Setup)"},
    };
    std::string script;
    for (const Step& s : steps) script += s.command + "\n";
    std::ofstream(dir / "script") << script;
    // The script is fed on standard input and the answers are read from standard output. Standard
    // error is dropped so that diagnostics can't shift the pairing of lines and steps.
    const auto lines = run_lines("TAVRILEN_VIRTUAL_DEVICES='" + (dir / "devices.json").string() + "' '" +
                                 tool->string() + "' --data '" + (dir / "data").string() + "' < '" +
                                 (dir / "script").string() + "' 2>/dev/null");
    // Fatal on purpose: the loop indexes steps by output line, so a surplus line would read past
    // the end of the vector.
    ASSERT_EQ(lines.size(), steps.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Step& s = steps[i];
        if (s.match == Match::exact) {
            EXPECT_EQ(lines[i], s.answer) << "line " << i + 1;
        } else {
            EXPECT_TRUE(lines[i].starts_with(s.answer)) << "line " << i + 1 << ": " << lines[i];
            EXPECT_NE(lines[i].find(s.also), std::string::npos) << "line " << i + 1 << ": " << lines[i];
        }
    }

    auto doc = read_song_config(song);
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    EXPECT_EQ(doc->vs_master, 0.8F);
    ASSERT_EQ(doc->groups.size(), 1U);
    // Volume 9 was cut to the group limit of 4 and the name lost its outer spaces.
    EXPECT_EQ(doc->groups[0], (GroupCfg{"Banda", {"VS.wav"}, 4.0F, false}));
    bool mixed = false;
    // The entry is searched by its values, so the test doesn't depend on which file is strip 0.
    // Pan -2 must have been stored as -1.
    for (const auto& [file, cfg] : doc->tracks) mixed = mixed || (cfg.volume == 0.5F && cfg.pan == -1.0F);
    EXPECT_TRUE(mixed) << "the track mixed before the lock was saved";
    // The section number is the key, as text. The outer spaces are gone and the CRLF typed in the
    // command has become a plain newline.
    EXPECT_EQ(read_custom_lyrics(song).secoes.at("2").letra, "Linha um\nLinha dois");
    // The engine settings belong to the host rather than the song, so they are looked for under
    // the --data folder.
    const ConfigLoad config = load_config(dir / "data" / "config.json");
    ASSERT_TRUE(config.config.engine);
    EXPECT_EQ(config.config.engine->mode, engine::EngineMode::SingleInterface);
    EXPECT_EQ(config.config.engine->master.name, "Placa");
}

}  // namespace
}  // namespace tavrilen::library
