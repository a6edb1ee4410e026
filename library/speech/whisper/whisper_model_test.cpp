// The whisper backend on a tiny random-weight model: loading, errors, and the transcriptions'
// real call path. A real model, when one is found, must read a spoken "Refrão" back as that cue.
#include "library/speech/whisper/whisper_model.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <random>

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
        model_ = new testing::TinyModel(testing::tiny_whisper_model());
        write(*dir_ / "tiny.bin", model_->bytes);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
        delete model_;
        model_ = nullptr;
    }
    static void write(const fs::path& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    /** The cause of a refused load of `path`, or "<loaded>".  */
    static std::string refusal(const fs::path& path)
    {
        const auto loaded = load(path.string());
        if (loaded.ok()) return "<loaded>";
        const std::string lead = "nao consegui abrir o modelo de voz '" + path.string() + "': ";
        const std::string text = loaded.error().message();
        return text.starts_with(lead) ? text.substr(lead.size()) : "<other> " + text;
    }
    static std::string model_path() { return (*dir_ / "tiny.bin").string(); }
    // Two workers: the recogniser's spinning workers must not outnumber a busy machine's cores.
    static Result<SpeechModel> load(const std::string& path) { return load_speech_model(path, probe_cpu_features(), 2); }
    static inline engine::testing::TempDir* dir_ = nullptr;
    static inline testing::TinyModel* model_ = nullptr;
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

// A model cut short anywhere (a download or copy that stopped) is refused as it loads; cuts in
// the vocabulary once loaded as an empty model that failed or stopped the program in a run.
TEST_F(TinyModel, RefusesEveryCutOfTheModel)
{
    const std::string& bytes = model_->bytes;
    std::vector<std::size_t> cuts{bytes.size() - 1, 500'000, 300'000, 100'000, 60'000, 200, 56, 48, 44, 20, 4, 3, 1};
    for (std::size_t at : model_->records) {
        for (std::size_t past : {0, 5, 13, 40}) cuts.push_back(at + past);
    }
    cuts.push_back(model_->vocab);
    cuts.push_back(model_->vocab + 6);
    std::sort(cuts.rbegin(), cuts.rend());
    const fs::path cut = *dir_ / "cortado.bin";
    write(cut, bytes);
    for (std::size_t size : cuts) {
        fs::resize_file(cut, size);  // longest first, so each cut only shortens the file
        EXPECT_EQ(refusal(cut), "o arquivo esta incompleto (" + std::to_string(size) +
                                    " bytes, e o modelo que ele descreve e maior): copie-o ou baixe-o de novo")
            << "cut at " << size;
    }
    fs::resize_file(cut, 0);
    EXPECT_EQ(refusal(cut), "o arquivo esta vazio");
}

/** A 32-bit value written over the model at `offset`.  */
std::string patched(std::string bytes, std::size_t offset, std::int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
    return bytes;
}

// Damaged headers and records: each stopped the program, read past a buffer or loaded a model
// that could not run. Random bytes, with or without the model's magic, are no model either.
TEST_F(TinyModel, RefusesDamagedModelsInWords)
{
    const std::string& good = model_->bytes;
    const std::size_t first = model_->records.front();
    const std::size_t third = model_->records[2];
    std::mt19937 rng(7);
    std::string noise(64 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    struct Case { const char* what; std::string bytes; std::string cause; };
    const Case cases[] = {
        {"magic", patched(good, 0, 0x46464952), "o arquivo nao e um modelo de voz (ggml)"},
        {"vocabulary size", patched(good, 4, 100), "o cabecalho do modelo traz n_vocab = 100, que o reconhecimento de voz nao aceita"},
        {"no heads", patched(good, 16, 0), "o cabecalho do modelo traz n_audio_head = 0, que o reconhecimento de voz nao aceita"},
        {"weight type", patched(good, 44, 99), "o cabecalho do modelo traz ftype = 99, que o reconhecimento de voz nao aceita"},
        {"mel filters", patched(good, 52, 7), "os filtros mel do modelo (80 x 7) nao combinam com o cabecalho"},
        {"word count", patched(good, model_->vocab, 60'000), "o vocabulario do modelo diz ter 60000 palavras, e o cabecalho 51865"},
        {"dimensions", patched(good, first, 100), "um registro de tensor do modelo esta estragado"},
        {"name length", patched(good, first + 4, -1), "um registro de tensor do modelo esta estragado"},
        {"tensor type", patched(good, third + 8, 1), "o tensor 'encoder.conv1.bias' do modelo tem forma ou tipo errado"},
        {"extra bytes", good + "sobra", "o arquivo tem 5 bytes a mais depois do fim do modelo"},
        {"noise", noise, "o arquivo nao e um modelo de voz (ggml)"},
    };
    for (const Case& c : cases) {
        const fs::path path = *dir_ / "estragado.bin";
        write(path, c.bytes);
        EXPECT_EQ(refusal(path), c.cause) << c.what;
    }
    // The magic followed by noise: refused by whichever check it meets first.
    const fs::path path = *dir_ / "ruido.bin";
    for (unsigned seed = 0; seed < 8; ++seed) {
        rng.seed(seed);
        for (char& c : noise) c = static_cast<char>(rng());
        write(path, patched(noise, 0, 0x67676d6c));
        EXPECT_NE(refusal(path), "<loaded>") << "seed " << seed;
    }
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
