// detect_cues through tavrilen-hostctl on a virtual device: the spoken words of the loaded song's
// guide become segments matched to its sections and one suggested clip per section; a missing
// guide language and a song without sections are refused in the host's words.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "library/host/testing/host_fixtures.h"
#include "library/host/testing/hostctl_driver.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;

// Silence with 150 ms words at the given seconds.
std::vector<float> guide_words(double seconds, std::initializer_list<double> at)
{
    std::vector<float> x(static_cast<std::size_t>(seconds * testing::kTestRate), 0.0F);
    for (const double a : at) {
        const auto first = static_cast<std::size_t>(std::llround(a * testing::kTestRate));
        for (std::size_t i = first; i < first + 6615 && i < x.size(); ++i)
            x[i] = 0.3F * static_cast<float>(std::sin(2.0 * std::numbers::pi * 300.0 * static_cast<double>(i) /
                                                      testing::kTestRate));
    }
    return x;
}

TEST(HostctlDetectCues, AnswersSegmentsAndSuggestedClips)
{
    const auto hostctl = testing::hostctl_tool();
    if (!hostctl) GTEST_SKIP() << "tavrilen-hostctl is not built in this tree";
    testing::TempDir dir;
    // Sections A (bar 0), B (bar 2 = 4 s), C (bar 4); "A" is said at the start, "B" at 2.5 s.
    const fs::path a = testing::write_song_folder(dir / "songs" / "A", 6.0, testing::three_section_map());
    engine::testing::write_wav(a / "Guia PT.wav", engine::testing::WavFormat::Float32, 1, testing::kTestRate,
                               guide_words(6.0, {0.0, 2.5}));
    const fs::path b = testing::write_song_folder(dir / "songs" / "B", 6.0);
    engine::testing::write_wav(b / "Guide EN.wav", engine::testing::WavFormat::Float32, 1, testing::kTestRate,
                               guide_words(6.0, {2.5}));
    std::ofstream(dir / "devices.json") << R"({"devices": [{"name": "Placa", "id": "placa", "backends": ["WasapiShared"],
        "outputs": 2, "rates": [44100], "formats": ["F32"], "buffer_frames": [32, 8192], "default": true}]})";
    std::ofstream(dir / "script") << R"({"cmd":"set_root","root":")" << (dir / "songs").string() << R"("})" << "\n"
                                  << R"({"cmd":"setlist_add","song":"A"})" << "\n"
                                  << R"({"cmd":"setlist_add","song":"B"})" << "\n"
                                  << R"({"cmd":"select","index":0,"expect":"A"})" << "\n"
                                  << R"({"cmd":"detect_cues","lang":"Pt"})" << "\n"
                                  << R"({"cmd":"detect_cues","lang":"En"})" << "\n"
                                  << R"({"cmd":"select","index":1,"expect":"B"})" << "\n"
                                  << R"({"cmd":"detect_cues","lang":"En"})" << "\n";
    const auto lines = testing::run_lines("TAVRILEN_VIRTUAL_DEVICES='" + (dir / "devices.json").string() + "' '" +
                                          hostctl->string() + "' --data '" + (dir / "data").string() + "' < '" +
                                          (dir / "script").string() + "' 2>/dev/null");
    ASSERT_EQ(lines.size(), 8U);
    EXPECT_EQ(lines[4], R"(ok {"type":"cues","data":{"sample_rate":44100,"segments":[)"
                        R"({"start":0,"end":10143,"section":1},{"start":109368,"end":120393,"section":2}],)"
                        R"("suggested":[{"section":1,"start":0,"end":10143},{"section":2,"start":109368,"end":120393}]}})");
    EXPECT_EQ(lines[5], "err esta musica nao tem faixa de guia em ingles");
    EXPECT_EQ(lines[7], "err defina a grade de compassos e as secoes antes de recortar os avisos");
}

}  // namespace
}  // namespace tavrilen::library
