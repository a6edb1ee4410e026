/*
 * Runs whole separations on a synthetic two-sine song with tiny models that scale their input by
 * fixed gains, so the samples of each stem can be predicted from a formula. tiny_models replaces
 * the download step, write_mix makes the song, and expect_stem compares a written file with gain
 * times the mix. Stages records the progress calls, which lets the tests check the order of the
 * steps as well. The last test covers the file and song name helpers alone.
 */
#include "library/stems/separation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "engine/testing/audio_fixtures.h"
#include "library/song/testing/library_fixtures.h"
#include "library/stems/stem_names.h"
#include "library/stems/testing/stem_fixtures.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::stem_model;
using testing::stem_samples;

/** Serves the committed tiny models in place of the real ones; `vocal` empty: the vocal model
    cannot be fetched.  */
SeparationSetup tiny_models(std::string vocal = "vocal.onnx", std::string six = "six_stem.onnx")
{
    // The processor count is fixed so that the thread choice does not depend on the machine. The
    // lambda captures the names by value, because the setup outlives this call.
    SeparationSetup setup;
    setup.processors = 4;
    setup.fetch_model = [vocal, six](const ModelSpec& spec, const JobProgressFn&) -> Result<fs::path> {
        if (spec.env_var == "TAVRILEN_VOCAL_MODEL") {
            if (vocal.empty()) return Error{"sem rede"}.wrap("nao consegui baixar o modelo de voz (precisa de internet so desta vez)");
            return stem_model(vocal);
        }
        if (spec.env_var == "TAVRILEN_STEM_MODEL") return stem_model(six);
        // Any other spec gets the four-stem model; on the clean route this stands in for both the
        // drum and the bass model.
        return stem_model("four_stem.onnx");
    };
    return setup;
}

// The channels differ in pitch and loudness, so swapped or mixed channels would fail the
// comparisons. Being plain functions of the frame number, they give the expected value at any
// position.
float mix_left(std::size_t i) { return 0.5F * static_cast<float>(std::sin(0.031 * static_cast<double>(i))); }
float mix_right(std::size_t i) { return 0.4F * static_cast<float>(std::sin(0.047 * static_cast<double>(i))); }

fs::path write_mix(const fs::path& dir, std::size_t frames, std::uint32_t rate = 44100)
{
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        s[2 * i] = mix_left(i);
        s[2 * i + 1] = mix_right(i);
    }
    // The name is fixed, so a second call with the same folder replaces the first song.
    const fs::path path = dir / "mix.wav";
    engine::testing::write_wav(path, engine::testing::WavFormat::Float32, 2, rate, s);
    return path;
}

/** The mean of the mono mix, which the gain models let through as (1 - gain) x mean.  */
float mix_mean(std::size_t frames)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < frames; ++i) sum += (mix_left(i) + mix_right(i)) * 0.5F;
    return static_cast<float>(sum / static_cast<double>(frames));
}

/** Checks that a stem file holds `gain` times the mix plus what the model's normalising lets
    through (16-bit, within two steps).  */
void expect_stem(const fs::path& file, float gain, std::size_t frames, bool offset = true)
{
    // The model sees (x - mean) / deviation, and its output is scaled back, so a gain g gives g x
    // (x - mean) + mean = g x x + (1 - g) x mean. At gain 0.5 half the mean is left over.
    const float bias = offset ? (1.0F - gain) * mix_mean(frames) : 0.0F;
    const std::vector<std::int16_t> s = stem_samples(file);
    // ASSERT in a helper leaves only the helper, not the calling test; here it stops the loop from
    // reading past a short file.
    ASSERT_EQ(s.size(), 2 * frames) << file;
    // A stride of 1009 frames samples the whole length without checking each frame.
    for (std::size_t i = 0; i < frames; i += 1009) {
        ASSERT_NEAR(s[2 * i], (gain * mix_left(i) + bias) * 32767.0F, 2.0F) << file << " frame " << i;
        ASSERT_NEAR(s[2 * i + 1], (gain * mix_right(i) + bias) * 32767.0F, 2.0F) << file << " frame " << i;
    }
}

// `fn` captures `this`, so a Stages object must stay where it is while a separation reports to it.
struct Stages {
    std::vector<std::pair<std::string, float>> seen;
    JobProgressFn fn = [this](const std::string& s, float p) { seen.emplace_back(s, p); };
    [[nodiscard]] std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& [s, p] : seen) {
            // Only repeats in a row are merged. A stage that came back after another one would be
            // listed again, so the tests would notice it.
            if (out.empty() || out.back() != s) out.push_back(s);
        }
        return out;
    }
};

TEST(SimpleSeparation, FastModeWritesTheTableAndDropsSilentStems)
{
    TempDir dir;
    const std::size_t frames = 2 * 44100;
    const fs::path mix = write_mix(dir.path(), frames);
    const fs::path out = dir.path() / "trabalho";
    Stages stages;
    // The flags are best, simple and keys_live. Without `best` the vocal model is not fetched, so
    // no voice stage appears and no note is left.
    Result<SeparationResult> r = run_stem_separation(mix, out, stages.fn, false, true, true, tiny_models());
    ASSERT_TRUE(r) << r.error().message();
    std::vector<std::string> kept;
    for (const auto& p : r->kept_files) kept.push_back(p.filename().string());
    EXPECT_EQ(kept, (std::vector<std::string>{"Bateria.wav", "Baixo.wav", "Outros.wav", "Voz.wav", "Guitarra.wav"}));
    EXPECT_EQ(r->silent_stems, std::vector<std::string>{"Piano"});
    EXPECT_TRUE(r->stem_notes.empty());
    EXPECT_FALSE(fs::exists(out / "Piano.wav"));
    expect_stem(out / "Bateria.wav", 0.5F, frames);   // the average of both passes
    // The quietest stem kept: 0.03125 is about -30 dB, well over the -45 dB limit.
    expect_stem(out / "Guitarra.wav", 0.03125F, frames);
    EXPECT_EQ(stages.names(), (std::vector<std::string>{"Lendo a musica", "Carregando o modelo dos instrumentos",
                                                        "Separando os instrumentos (1\u00aa passada)",
                                                        "Separando os instrumentos (2\u00aa passada)", "Pronto"}));
    EXPECT_EQ(stages.seen.back().second, 100.0F);
}

TEST(SimpleSeparation, VocalModeTakesTheVoiceFirst)
{
    TempDir dir;
    // One sample over a chunk: the second segment starts at 264,600 and holds 88,201 samples, so
    // the crossfade and the zero padding are both used.
    const std::size_t frames = 352801;  // two vocal segments, the second mostly past the end
    const fs::path mix = write_mix(dir.path(), frames);
    Stages stages;
    Result<SeparationResult> r = run_stem_separation(mix, dir.path() / "t", stages.fn, true, true, true, tiny_models());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->stem_notes.empty());
    // The vocal model's path has no normalising, so no mean is left over here. For the other two
    // stems it is too small to matter: the sines sum to at most about 25, which over 352,801
    // frames gives a mean below 0.0001.
    expect_stem(dir.path() / "t" / "Voz.wav", 0.5F, frames, false);
    // "Outros" takes the other stem and the six-stem model's voice of what was left (half the mix).
    expect_stem(dir.path() / "t" / "Outros.wav", (0.125F + 0.0625F) * 0.5F, frames, false);
    // The voice took half of the mix, and the drum gain of 0.5 on the other half leaves 0.25.
    expect_stem(dir.path() / "t" / "Bateria.wav", 0.25F, frames, false);
    const auto names = stages.names();
    ASSERT_GE(names.size(), 3U);
    EXPECT_EQ(names[1], "Separando a voz");
    EXPECT_EQ(names[2], "Carregando o modelo dos instrumentos");
}

TEST(SimpleSeparation, FastModeNotesWhenTheVoiceModelIsNotUsed)
{
    TempDir dir;
    const fs::path mix = write_mix(dir.path(), 30000);
    // An empty vocal name makes the fetch fail, yet the separation has to succeed and report the
    // reason in a note. The null progress function must be accepted too.
    Result<SeparationResult> missing = run_stem_separation(mix, dir.path() / "a", nullptr, true, true, true, tiny_models(""));
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_EQ(missing->stem_notes, std::vector<std::string>{
        "a voz saiu pelo modelo rapido (nao consegui baixar o modelo de voz (precisa de internet so desta vez): sem rede)"});

    ::setenv("TAVRILEN_NO_VOCAL_MODEL", "1", 1);
    // The vocal model could be fetched here, so the note shows that the variable wins over `best`.
    // It is removed again before the ASSERT, which could otherwise leave it set for later tests.
    Result<SeparationResult> fast = run_stem_separation(mix, dir.path() / "b", nullptr, true, true, true, tiny_models());
    ::unsetenv("TAVRILEN_NO_VOCAL_MODEL");
    ASSERT_TRUE(fast) << fast.error().message();
    EXPECT_EQ(fast->stem_notes, std::vector<std::string>{"a voz saiu pelo modelo rapido (modo rapido)"});
    // Without a vocal model the six-stem voice goes to its own file and is not merged in here, so
    // the gain is 0.125 and not 0.1875.
    expect_stem(dir.path() / "b" / "Outros.wav", 0.125F, 30000);  // the other stem alone
}

TEST(SimpleSeparation, RefusalsWithTheirTexts)
{
    TempDir dir;
    // One frame below the minimum.
    const fs::path shorter = write_mix(dir.path(), 22049);
    struct Case { fs::path input; SeparationSetup setup; std::string text; };
    const Case cases[] = {
        {shorter, tiny_models(), "a musica e curta demais para separar"},
        {dir.path() / "nada.wav", tiny_models(), "nao encontrei o arquivo '" + (dir.path() / "nada.wav").string() + "'"},
        {dir.path(), tiny_models(), "nao encontrei o arquivo '" + dir.path().string() + "'"},
    };
    for (const Case& c : cases) {
        // Both routes have to refuse these inputs with the same words.
        for (bool simple : {true, false}) {
            Result<SeparationResult> r = run_stem_separation(c.input, dir.path() / "t", nullptr, true, simple, true, c.setup);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.text);
        }
    }
    // Writes to the same path as `shorter`, so it has to come after the loop above. 22,050 frames
    // is the shortest length accepted.
    const fs::path ok = write_mix(dir.path(), 22050);
    struct Shape { SeparationSetup setup; std::string text; };
    // In turn: a vocal output with no batch to read, four stems where six are needed, and one
    // channel where two are needed.
    const Shape shapes[] = {
        {tiny_models("vocal_empty.onnx"), "o modelo de voz devolveu um formato inesperado: [0, 4, 1025, 801]"},
        {tiny_models("vocal.onnx", "four_stem.onnx"), "o modelo devolveu um formato inesperado: [1, 4, 2, 343980]"},
        {tiny_models("vocal.onnx", "six_stem_mono_out.onnx"), "o modelo devolveu um formato inesperado: [1, 6, 1, 343980]"},
    };
    for (const Shape& s : shapes) {
        Result<SeparationResult> r = run_stem_separation(ok, dir.path() / "t", nullptr, true, true, true, s.setup);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), s.text);
    }
}

TEST(SimpleSeparation, OtherRatesAreResampledFirst)
{
    TempDir dir;
    const fs::path mix = write_mix(dir.path(), 48000, 48000);
    Result<SeparationResult> r = run_stem_separation(mix, dir.path() / "t", nullptr, false, true, true, tiny_models());
    ASSERT_TRUE(r) << r.error().message();
    // One second at 48 kHz comes out as 44,099 frames, one less than 44,100; the size counts both
    // channels.
    EXPECT_EQ(stem_samples(dir.path() / "t" / "Bateria.wav").size(), 2U * 44099U);
}

TEST(CleanSeparation, StemsWithAndWithoutLiveKeys)
{
    TempDir dir;
    const std::size_t frames = 44100;
    const fs::path mix = write_mix(dir.path(), frames);
    Stages stages;
    Result<SeparationResult> r = run_stem_separation(mix, dir.path() / "a", stages.fn, false, false, false, tiny_models());
    ASSERT_TRUE(r) << r.error().message();
    std::vector<std::string> kept;
    for (const auto& p : r->kept_files) kept.push_back(p.filename().string());
    // With keys_live off there is one keyboard file and neither a piano nor an "Outros" file.
    EXPECT_EQ(kept, (std::vector<std::string>{"Bateria.wav", "Baixo.wav", "Voz.wav", "Guitarra.wav", "Teclados.wav"}));
    EXPECT_TRUE(r->silent_stems.empty());
    expect_stem(dir.path() / "a" / "Bateria.wav", 0.4F, frames);  // the fine-tuned model's stem 0
    expect_stem(dir.path() / "a" / "Baixo.wav", 0.3F, frames);    // the other's stem 1
    expect_stem(dir.path() / "a" / "Voz.wav", 0.0625F, frames);
    EXPECT_EQ(stages.names(), (std::vector<std::string>{
                                  "Lendo a musica", "Carregando o modelo de guitarra, piano, teclados e voz",
                                  "Separando guitarra, piano, teclados e voz", "Carregando o modelo de bateria",
                                  "Separando bateria", "Carregando o modelo de baixo", "Separando baixo",
                                  "Limpando o Outros", "Pronto"}));

    Result<SeparationResult> live = run_stem_separation(mix, dir.path() / "b", nullptr, false, false, true, tiny_models());
    ASSERT_TRUE(live) << live.error().message();
    kept.clear();
    for (const auto& p : live->kept_files) kept.push_back(p.filename().string());
    // With keys_live on, "Outros" is written in place of "Teclados", and the piano becomes a stem
    // of its own that can be dropped as silent.
    EXPECT_EQ(kept, (std::vector<std::string>{"Bateria.wav", "Baixo.wav", "Voz.wav", "Guitarra.wav", "Outros.wav"}));
    EXPECT_EQ(live->silent_stems, std::vector<std::string>{"Piano"});  // the tiny model's piano is silent
}

TEST(StemNames, CleanFileNameAndSongNames)
{
    // Forbidden and control characters become spaces, so "Ave: Maria?" keeps two spaces inside
    // while the one at the end is trimmed. "Hino ." keeps its space because the dot goes after the
    // spaces were trimmed. The explicit length 12 keeps the zero byte inside the string.
    const std::pair<std::string, std::string> cases[] = {
        {"Ave: Maria?", "Ave  Maria"},
        {"Hino...", "Hino"},
        {"Hino .", "Hino "},
        {"...", ""},
        {"  a\"b*c/d<e>f|g\\h  ", "a b c d e f g h"},
        {std::string("Nome\0cortado", 12), "Nome cortado"},
        {"Tab\there\x1f", "Tab here"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(clean_file_name(in), want) << in;
    // Only the last extension is cut, a name that merely starts with a dot is kept whole, and a
    // path ending in a slash has no name. The byte 0xff is not valid UTF-8 and becomes the
    // replacement character.
    EXPECT_EQ(song_name_from_path("/x/Louvor.final.mp3"), "Louvor.final");
    EXPECT_EQ(song_name_from_path("/x/.oculto"), ".oculto");
    EXPECT_EQ(song_name_from_path("/x/pasta/"), "");
    EXPECT_EQ(song_name_from_path(std::string("/x/ru\xffim.wav")), "ru\xef\xbf\xbdim");
}

}  // namespace
}  // namespace tavrilen::library
