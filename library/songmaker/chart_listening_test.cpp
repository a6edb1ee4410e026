// The chart listening: with a driver's replaying recogniser it hears the vocal track without
// looking for a model file.
#include <cmath>

#include <gtest/gtest.h>

#include "library/charts/lyric_listen.h"
#include "library/song/testing/library_fixtures.h"
#include "library/songmaker/chart_listening.h"
#include "library/speech/fake_recognizer.h"
#include "platform/audio/wav_file.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;

// Runs the whole listening on a synthetic voice track with a scripted recogniser, then checks the
// conversion from sections to parts on its own.
TEST(ChartListening, TheFakeRecogniserHearsTheVocalTrack)
{
    testing::TempDir dir;
    std::vector<float> voice(6 * 16000);
    // A sine of about 220 Hz: 0.0864 radians a sample times 16,000 samples a second, divided by
    // 2π.
    for (std::size_t i = 0; i < voice.size(); ++i) voice[i] = 0.3F * static_cast<float>(std::sin(0.0864 * static_cast<double>(i)));
    ASSERT_TRUE(audio::write_wav_file(dir / "Voz.wav", {1, 16000, audio::WavEncoding::Float32}, voice).ok());
    const auto fake = std::make_shared<FakeRecognizer>(FakeScript{});
    // Stays without a value until the loader runs, which tells a call with an empty path from no
    // call at all.
    std::optional<std::string> asked;
    const SpeechLoader loader = [&](const std::string& path) -> Result<SpeechModel> {
        asked = path;
        return SpeechModel(fake);
    };
    std::vector<std::pair<std::string, float>> stages;
    const std::vector<fs::path> tracks{dir / "Voz.wav"};
    // At 120 beats a minute a bar of four lasts 2 seconds, so 3 bars cover the 6 seconds of audio.
    const auto parts = hear_chart_parts(tracks, BeatGrid{120.0, 4, 0, 16000, {}}, 3, "[Verso]\nSanto santo\n",
                                        [&](const std::string& s, float p) { stages.emplace_back(s, p); }, loader);
    // Either outcome is accepted, but a failure must be the one about lyrics that do not match the
    // singing.
    if (!parts) {
        EXPECT_EQ(parts.error().message(),
                  "a letra colada quase nao aparece no que foi cantado: confira se a cifra e desta musica");
    }
    EXPECT_EQ(asked, std::optional<std::string>(""));  // no model file looked for
    EXPECT_EQ(fake->runs().size(), 2U);
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front().first, "Ouvindo a letra na voz");

    const std::vector<ChartSection> sections{{"Refrão 1", "Refrão", 0, 4}, {"Verso", "Verso", 4, 8}};
    EXPECT_EQ(parts_from_sections(sections),
              (std::vector<SongPart>{{"Refrão 1", "Refrão", 0, 4}, {"Verso", "Verso", 4, 8}}));
}

}  // namespace
}  // namespace tavrilen::library
