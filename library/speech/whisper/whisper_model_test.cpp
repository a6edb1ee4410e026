// The whisper backend on a tiny random-weight model: loading, errors, and the transcriptions'
// real call path. A real model, when one is found, must read a spoken "Refrão" back as that cue.
#include "library/speech/whisper/whisper_model.h"

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/testing/audio_fixtures.h"
#include "library/speech/spoken_cues.h"
#include "library/speech/transcribe.h"
#include "library/speech/whisper/testing/tiny_model.h"
#include "platform/voice/speech.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;

/** Counts the states a transcription makes.  */
class CountingRecognizer final : public Recognizer {
public:
    explicit CountingRecognizer(SpeechModel inner) : inner_(std::move(inner)) {}
    Result<std::unique_ptr<RecognitionState>> make_state() override
    {
        ++states;
        return inner_->make_state();
    }
    std::atomic<int> states{0};

private:
    SpeechModel inner_;
};

class TinyModel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new engine::testing::TempDir();
        testing::write_tiny_whisper_model(*dir_ / "tiny.bin");
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string model_path() { return (*dir_ / "tiny.bin").string(); }
    // Two workers: the recogniser's spinning workers must not outnumber a busy machine's cores.
    static Result<SpeechModel> load(const std::string& path) { return load_speech_model(path, probe_cpu_features(), 2); }
    static inline engine::testing::TempDir* dir_ = nullptr;
};

TEST_F(TinyModel, LoadsTwiceIndependently)
{
    auto a = load(model_path());
    auto b = load(model_path());
    ASSERT_TRUE(a.ok()) << a.error().message();
    ASSERT_TRUE(b.ok()) << b.error().message();
    EXPECT_NE(a->get(), b->get());
    a = Error{"gone"};  // the first goes; the second still works
    const std::vector<float> silence(16000, 0.0F);
    EXPECT_TRUE(transcribe_range(*b, silence, 16000, {0, 16000}, std::string("pt")).ok());
}

TEST_F(TinyModel, RefusesGarbageMissingFilesAndOldProcessors)
{
    const fs::path garbage = *dir_ / "lixo.bin";
    std::ofstream(garbage) << "isto nao e um modelo";
    for (const std::string& path : {garbage.string(), (*dir_ / "nada.bin").string(), std::string("a\0b", 3)}) {
        const auto loaded = load(path);
        ASSERT_FALSE(loaded.ok());
        EXPECT_TRUE(loaded.error().message().starts_with("nao consegui abrir o modelo de voz '" + path + "': "))
            << loaded.error().message();
    }
    const auto old = load_speech_model(model_path(), CpuFeatures{true, true, false});
    ASSERT_FALSE(old.ok());
    EXPECT_EQ(old.error().message(), "este processador nao tem AVX2/FMA, que o reconhecimento de voz exige");
}

TEST_F(TinyModel, CueSpansGiveOneResultEachFromOneState)
{
    auto loaded = load(model_path());
    ASSERT_TRUE(loaded.ok());
    const auto counting = std::make_shared<CountingRecognizer>(*loaded);
    std::vector<float> track(44100 * 4);
    for (std::size_t i = 0; i < track.size(); ++i) track[i] = 0.1F * static_cast<float>((i * 7919) % 200) / 200.0F;
    const std::vector<FrameSpan> spans{{0, 44100}, {44100, 88200}, {132300, 176400}};
    auto got = transcribe_cue_spans(counting, track, 44100, spans, std::nullopt);
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(got->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*got)[i].start, spans[i].start);
        EXPECT_EQ((*got)[i].end, spans[i].end);
    }
    EXPECT_EQ(counting->states.load(), 1);
}

TEST(RealSpeechModel, HearsASpokenCue)
{
    const std::optional<fs::path> found = find_speech_model();
    if (!found) GTEST_SKIP() << "nenhum modelo de voz encontrado (ggml-small.bin ou ggml-base.bin; TAVRILEN_MODEL)";
    auto model = load_speech_model(found->string());
    ASSERT_TRUE(model.ok()) << model.error().message();
    auto spoken = platform::voice::speak_samples(platform::voice::VoiceLang::Pt, "Refrão");
    if (!spoken) GTEST_SKIP() << "sem voz portuguesa: " << spoken.error().message();
    std::vector<float> samples;
    for (std::int16_t s : *spoken) samples.push_back(static_cast<float>(s) / 32768.0F);
    auto heard = transcribe_range(*model, samples, platform::voice::kSpeechRate, {0, samples.size()}, std::string("pt"));
    ASSERT_TRUE(heard.ok()) << heard.error().message();
    EXPECT_EQ(parse_spoken_cue(heard->text), (std::optional<SpokenCue>(SectionCue{"Refrão", std::nullopt})))
        << heard->text;
}

}  // namespace
}  // namespace tavrilen::library
