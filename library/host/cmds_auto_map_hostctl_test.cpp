// auto_map through tavrilen-hostctl with a replaying recogniser: a generated click and a guide
// that announces three sections become the song's stored sections.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "library/host/testing/host_fixtures.h"
#include "library/host/testing/hostctl_driver.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;

// Tone bursts of 0.5 s where the guide speaks.
std::vector<float> guide_signal(std::uint64_t frames, const std::vector<double>& at_seconds)
{
    std::vector<float> x(frames, 0.0F);
    for (double s : at_seconds) {
        const auto from = static_cast<std::size_t>(s * testing::kTestRate);
        for (std::size_t i = from; i < from + testing::kTestRate / 2 && i < x.size(); ++i) {
            x[i] = 0.3F * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
        }
    }
    return x;
}

TEST(HostctlAutoMap, BuildsSectionsFromTheFakeGuide)
{
    const auto hostctl = testing::hostctl_tool();
    if (!hostctl) GTEST_SKIP() << "tavrilen-hostctl is not built in this tree";
    testing::TempDir dir;
    const fs::path song = dir / "songs" / "A";
    testing::write_song_folder(song, 20.0);
    engine::testing::write_wav(song / "Guia.wav", engine::testing::WavFormat::Float32, 1, testing::kTestRate,
                               guide_signal(20 * testing::kTestRate, {1.4, 7.4, 13.4}));
    // The three voice spans go into one recognition block, 1.8 s apart from 0.5 s on: one word
    // in the middle of each.
    std::ofstream(dir / "runs.json") << R"({"runs":[{"lang":"pt","segments":[
        {"t0":70,"t1":90,"no_speech":0.01,"tokens":[{"text":" Verso","p":0.9}]},
        {"t0":250,"t1":270,"no_speech":0.01,"tokens":[{"text":" Refrão","p":0.9}]},
        {"t0":430,"t1":450,"no_speech":0.01,"tokens":[{"text":" Final","p":0.9}]}]}]})";
    std::ofstream(dir / "devices.json") << R"({"devices": [{"name": "Placa", "id": "placa", "backends": ["WasapiShared"],
        "outputs": 2, "rates": [44100], "formats": ["F32"], "buffer_frames": [32, 8192], "default": true}]})";
    std::ofstream(dir / "script") << R"({"cmd":"set_root","root":")" << (dir / "songs").string() << R"("})" << "\n"
                                  << R"({"cmd":"setlist_add","song":"A"})" << "\n"
                                  << R"({"cmd":"select","index":0,"expect":"A"})" << "\n"
                                  << R"({"cmd":"auto_map"})" << "\n"
                                  << R"(#until "auto_tried":true)" << "\n";
    const auto lines = testing::run_lines("TAVRILEN_VIRTUAL_DEVICES='" + (dir / "devices.json").string() + "' '" +
                                          hostctl->string() + "' --data '" + (dir / "data").string() +
                                          "' --fake-speech '" + (dir / "runs.json").string() + "' < '" +
                                          (dir / "script").string() + "' 2>/dev/null");
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[3], R"(ok {"type":"ok"})");

    auto cfg = read_song_config(song);
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    // Announced a bar ahead: bars 2, 5 and 8; the click starts just after frame 0, so bar 9 is the
    // song's last whole bar. The leading Início folds into the first section.
    const std::vector<Section> expected = {{2, "Verso", 0, 5}, {3, "Refrão", 5, 3}, {4, "Final", 8, 1}};
    EXPECT_EQ(cfg->map.sections, expected);
    EXPECT_TRUE(cfg->map.auto_tried);
    EXPECT_TRUE(cfg->map.cues.pt.empty());
}

}  // namespace
}  // namespace tavrilen::library
