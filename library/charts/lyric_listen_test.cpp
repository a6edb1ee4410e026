// The lyric listening job on generated WAV tracks with a recogniser that replays scripted runs:
// where chunks are cut, which chunks are heard, when the second hearing runs and with which
// prompt, which pieces reach the mapping, the stages reported, the failures, and the track-name
// rules.
#include <cmath>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "library/charts/lyric_listen.h"
#include "library/song/testing/library_fixtures.h"
#include "library/speech/fake_recognizer.h"
#include "platform/audio/wav_file.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 16000;  // the recogniser's own rate: a chunk reaches it unchanged
constexpr std::size_t kPad = 16000;     // the silence around each chunk
const std::string kChart = "[Verso]\nSanto santo senhor\nDeus forte\n";
// The sung lines of kChart joined by a space, without the section header: what the second hearing
// must get as its prompt.
const std::string kPrompt = "Santo santo senhor Deus forte";

/** A sung line: a 220 Hz tone at 0.3 for `seconds`, silent from `silent_from` on, with the
    50 ms windows starting at each of `dips` (in seconds) silent.  */
std::vector<float> vocal(double seconds, std::vector<double> dips = {}, double silent_from = 1e9,
                         std::uint32_t rate = kRate)
{
    // The default silent_from lies far beyond any track made here, so the tone then runs to the
    // end. A dip has to start at least one window before the end, or the fill would run past the
    // buffer.
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        out[i] = t >= silent_from ? 0.0F : static_cast<float>(0.3 * std::sin(2 * M_PI * 220.0 * t));
    }
    // A twentieth of a second, 800 samples at 16000 Hz. Dips at multiples of 0.05 s therefore
    // blank one whole window instead of parts of two.
    const std::size_t w = rate / 20;
    for (double d : dips) {
        const auto from = static_cast<std::size_t>(d * rate);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(from), out.begin() + static_cast<std::ptrdiff_t>(from + w), 0.0F);
    }
    return out;
}

void write_track(const fs::path& path, const std::vector<float>& samples, std::uint32_t rate = kRate)
{
    // A failed ASSERT leaves this helper alone; the calling test carries on and meets a missing or
    // broken file.
    ASSERT_TRUE(audio::write_wav_file(path, {1, rate, audio::WavEncoding::Float32}, samples).ok());
}

/** One word per segment at `seconds` into the chunk.  */
RecognizedSegment word_at(double seconds, const std::string& text, float no_speech = 0.1F)
{
    // Adds the half second of leading silence that the job subtracts again. Start and end are
    // equal, so the middle is exact: 5.0 s becomes 550, and 1100 / 200 - 0.5 is 5.0.
    const auto t = static_cast<std::int64_t>(std::llround((seconds + 0.5) * 100.0));
    // The word carries a leading space that the job has to trim before the text is compared.
    return {t, t, no_speech, {{" " + text, 0.9F}}};
}

// The empty second member means the run succeeds; the failure cases put an error text there
// instead.
FakeScript::Run run_of(std::vector<RecognizedSegment> segments)
{
    return {RecognitionRun{"pt", std::move(segments)}, std::nullopt};
}

// With the default spacing 20 words run from 0.2 s to 7.8 s, inside both the single chunk and the
// voiced part of the tracks that use them.
std::vector<RecognizedSegment> words(std::size_t count, const std::string& text, double every = 0.4)
{
    std::vector<RecognizedSegment> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(word_at(0.2 + every * static_cast<double>(i), text));
    return out;
}

/** A song folder, a scripted recogniser, and what the job hands on.  */
class Listening : public ::testing::Test {
protected:
    // Tracks are listed in the order of these calls, which matters because the first qualifying
    // name becomes the vocal.
    fs::path track(const std::string& name, const std::vector<float>& samples, std::uint32_t rate = kRate)
    {
        const fs::path p = dir_ / name;
        write_track(p, samples, rate);
        tracks.push_back(p);
        return p;
    }

    // Runs the job with a new recogniser, so runs() and states() count this call alone. Services
    // that a test set in base win over the defaults, except the mapping, which is replaced every
    // time by one that records its input and returns map_answer.
    Result<std::vector<ChartSection>> listen(FakeScript script, const std::string& chart = kChart)
    {
        fake = std::make_shared<FakeRecognizer>(std::move(script));
        LyricListenServices services = base;
        if (!services.find_model) services.find_model = [] { return std::optional<fs::path>("modelo.bin"); };
        if (!services.load_model) {
            services.load_model = [this](const std::string& path) -> Result<SpeechModel> {
                loaded = path;
                return SpeechModel(fake);
            };
        }
        services.map = [this](const Chart&, std::span<const SungSegment> pieces, std::span<const float>,
                              const BeatGrid&, std::uint32_t, const AudioParts* parts) {
            // Copied because the span refers to storage that ends with the job.
            mapped = std::vector<SungSegment>(pieces.begin(), pieces.end());
            harmony_bars = parts->harmony.size();
            return map_answer;
        };
        const BeatGrid grid{120.0, 4, 0, kRate, {}};
        return listen_lyrics(tracks, grid, 8, chart,
                             [this](const std::string& stage, float percent) { stages.emplace_back(stage, percent); },
                             services);
    }

    // Lengths of the inputs the recogniser got, in samples and with the silence on both sides
    // included.
    std::vector<std::size_t> run_sizes() const
    {
        std::vector<std::size_t> out;
        for (const FakeRunRecord& r : fake->runs()) out.push_back(r.samples);
        return out;
    }

    std::vector<std::string> mapped_texts() const
    {
        std::vector<std::string> out;
        for (const SungSegment& s : mapped.value_or(std::vector<SungSegment>{})) out.push_back(s.text);
        return out;
    }

    testing::TempDir dir_;
    std::vector<fs::path> tracks;
    // Overrides a test makes before it calls listen; members left empty get that method's
    // defaults.
    LyricListenServices base;
    std::shared_ptr<FakeRecognizer> fake;
    // The path given to the default loader; it stays unset when a test brings a loader of its own.
    std::optional<std::string> loaded;
    // Unset means the mapping was not reached, while an empty list means it was called with no
    // pieces. The tests rely on this difference.
    std::optional<std::vector<SungSegment>> mapped;
    std::size_t harmony_bars = 0;
    // Empty by default, so the job ends with the error about lyrics that hardly appear in the
    // singing. That is why most tests here expect a failure and then look at what was recorded.
    std::optional<std::vector<ChartSection>> map_answer;
    // Grows over repeated calls of listen within one test.
    std::vector<std::pair<std::string, float>> stages;
};

TEST_F(Listening, ChunksEndAtTheQuietestWindowOfTheirLastFourSeconds)
{
    // 50 s: the first chunk ends at the dip at 17 s, the next at the dip 18.5 s later, and the
    // last takes the 14.5 s left. Both hearings cut alike; only the second has the prompt.
    track("Voz.wav", vocal(50.0, {17.0, 35.5, 12.0}));
    // The empty script yields no words, so the count of chart words is 0 and the second hearing
    // runs.
    const auto out = listen({});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(),
              "a letra colada quase nao aparece no que foi cantado: confira se a cifra e desta musica");
    // In samples: 17 s is 272000, 18.5 s is 296000 and 14.5 s is 232000. The dip at 12 s must
    // leave no trace, because the search for the first cut begins at 16 s.
    const std::vector<std::size_t> one_hearing{272000 + kPad, 296000 + kPad, 232000 + kPad};
    std::vector<std::size_t> both = one_hearing;
    both.insert(both.end(), one_hearing.begin(), one_hearing.end());
    EXPECT_EQ(run_sizes(), both);
    EXPECT_EQ(fake->states(), 2U);
    const std::vector<FakeRunRecord> runs = fake->runs();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const RecognitionSettings& s = runs[i].settings;
        EXPECT_EQ(s.language, std::optional<std::string>("pt"));
        EXPECT_TRUE(s.token_timestamps && s.split_on_word && !s.single_segment);
        EXPECT_EQ(s.max_len, 1);
        // The first three runs belong to the first hearing, which has no prompt.
        EXPECT_EQ(s.initial_prompt, i < 3 ? std::nullopt : std::optional<std::string>(kPrompt)) << i;
    }
    EXPECT_EQ(harmony_bars, 8U);  // the part finder ran on the vocal alone
}

TEST_F(Listening, ASilentVocalIsNeverHeardAndChunksNeedMoreThanASecondOfVoice)
{
    track("Voz.wav", std::vector<float>(30 * kRate, 0.0F));
    ASSERT_FALSE(listen({}).ok());
    EXPECT_TRUE(fake->runs().empty());
    EXPECT_EQ(fake->states(), 2U);  // both hearings made their state and heard nothing
    ASSERT_TRUE(mapped);
    EXPECT_TRUE(mapped->empty());

    // At 800 samples a window, 20 windows are exactly one second and not enough, while 21 pass.
    // The expected count is then 2, since the one chunk is heard in both hearings.
    for (const auto& [voiced_windows, heard] : {std::pair{20, 0U}, std::pair{21, 2U}}) {
        // Without this the silent "Voz.wav" would still come first in the list and be taken as the
        // vocal.
        tracks.clear();
        std::vector<float> samples = vocal(10.0, {}, 0.05 * voiced_windows);
        track("Lead Vocal.wav", samples);
        (void)listen({});
        EXPECT_EQ(fake->runs().size(), heard) << voiced_windows << " windows of voice";
    }
}

TEST_F(Listening, TwentyChartWordsSkipTheSecondHearingAndNineteenRunIt)
{
    // 15 s, one chunk: voice for 10 s, then silence. A piece in the silence is kept from the
    // first hearing, which nothing filters; from the second only the pieces near voice stay, and
    // the first hearing's pieces go.
    track("Voz.wav", vocal(15.0, {}, 10.0));
    std::vector<RecognizedSegment> first = words(20, "santo");
    // Not a word of the chart, so it does not add to the 20 that decide on the second hearing.
    first.push_back(word_at(13.0, "silencio"));
    ASSERT_FALSE(listen({std::nullopt, {run_of(first)}}).ok());
    // A single entry shows that no second hearing took place.
    EXPECT_EQ(run_sizes(), (std::vector<std::size_t>{15 * kRate + kPad}));
    EXPECT_EQ(mapped_texts().size(), 21U);
    EXPECT_EQ(mapped->back().frame, 13U * kRate);

    // Leaves 19 chart words, one short of the limit.
    first.erase(first.begin());
    const FakeScript script{std::nullopt, {run_of(first), run_of({word_at(5.0, "forte"), word_at(13.0, "senhor")})}};
    ASSERT_FALSE(listen(script).ok());
    ASSERT_EQ(fake->runs().size(), 2U);
    EXPECT_EQ(fake->runs()[1].settings.initial_prompt, std::optional<std::string>(kPrompt));
    EXPECT_EQ(fake->states(), 2U);
    // "senhor" belongs to the chart but sits at 13 s, three seconds after the voice stops, so
    // closeness to voice decides and not the word itself.
    ASSERT_EQ(mapped_texts(), std::vector<std::string>{"forte"});
    EXPECT_EQ(mapped->front().frame, 5U * kRate);
}

TEST_F(Listening, OnlyWordsOfARunReachTheMapping)
{
    track("Voz.wav", vocal(15.0));
    // Twenty chart words keep the job to one hearing, so the pieces reach the mapping without the
    // filter for nearby voice and the result shows the reading of the run alone.
    std::vector<RecognizedSegment> run = words(20, "santo");
    run.push_back(word_at(3.0, "alto", 0.81F));                      // no speech, most likely
    run.push_back(word_at(3.5, "limite", 0.8F));                     // at the limit: kept
    run.push_back(word_at(4.0, "[Aplausos]"));
    run.push_back(word_at(4.5, "(risos)"));
    // The two markers and the blank token drop out and leave " marca", which is then trimmed.
    run.push_back({600, 600, 0.1F, {{"[_TT_10]", 0.9F}, {"<|pt|>", 0.9F}, {" marca", 0.5F}, {" ", 0.9F}}});
    run.push_back({600, 600, 0.1F, {{" ", 0.9F}}});                   // nothing usable
    run.push_back(word_at(-0.1, "antes"));                             // in the leading silence
    run.push_back(word_at(0.0, "inicio"));                             // its first frame
    // 15.2 s is frame 243200, beyond the chunk's end at 240000.
    run.push_back(word_at(15.2, "depois"));                            // past the chunk's end
    run.push_back({700, 700, 0.1F, {{" ol\xC3", 0.9F}, {"\xA1 gente", 0.9F}}});  // one character in two tokens
    ASSERT_FALSE(listen({std::nullopt, {run_of(run)}}).ok());
    std::vector<std::string> expected(20, "santo");
    // The order is that of the segments in the run and not of their times: "inicio" at 0 s comes
    // after "marca" at 5.5 s.
    for (const char* t : {"limite", "marca", "inicio", "olá gente"}) expected.emplace_back(t);
    EXPECT_EQ(mapped_texts(), expected);
    EXPECT_EQ(mapped->at(21).frame, 55U * kRate / 10);  // 6 s into the input, less its 0.5 s of silence
    EXPECT_EQ(mapped->at(22).frame, 0U);
}

TEST_F(Listening, StagesFollowEachOtherFromTheFetchToTheSecondHearing)
{
    track("Voz.wav", vocal(50.0, {17.0, 35.5}));
    // Finding no file sends the job to the fetch, whose stage has to come before the hearing.
    base.find_model = [] { return std::optional<fs::path>(); };
    base.fetch_model = [](const JobProgressFn& progress) -> Result<fs::path> {
        progress("Baixando o modelo de voz do guia (so na primeira vez)", 40.0F);
        return fs::path("/modelos/ggml-small.bin");
    };
    // A mapping result makes this run succeed, so the whole sequence of stages is seen along with
    // the returned section.
    map_answer = std::vector<ChartSection>{{"Verso", "Verso", 0, 8}};
    const auto out = listen({});
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->size(), 1U);
    EXPECT_EQ(loaded, std::optional<std::string>("/modelos/ggml-small.bin"));
    const std::string hear(kHearLyricsStage), again(kHearAgainStage);
    // The chunks end at 17, 35.5 and 50 s of 50, shares of 0.34, 0.71 and 1. That gives 70.08,
    // 74.52 and 78 for the first hearing and 85.1, 90.65 and 95 for the second; the entries at 66
    // and 80 are reported before the first chunk.
    const std::vector<std::pair<std::string, float>> expected{
        {"Baixando o modelo de voz do guia (so na primeira vez)", 40.0F},
        {hear, 66.0F}, {hear, 66.0F + 17.0F / 50.0F * 12.0F}, {hear, 66.0F + 35.5F / 50.0F * 12.0F}, {hear, 78.0F},
        {std::string(kHarmonyStage), 79.0F},
        {again, 80.0F}, {again, 80.0F + 17.0F / 50.0F * 15.0F}, {again, 80.0F + 35.5F / 50.0F * 15.0F}, {again, 95.0F}};
    ASSERT_EQ(stages.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(stages[i].first, expected[i].first) << i;
        // The job works out the percentages in another order of float operations, so the last
        // digits may differ.
        EXPECT_NEAR(stages[i].second, expected[i].second, 1e-4F) << i;
    }
}

TEST_F(Listening, NulCharactersLeaveThePrompt)
{
    track("Voz.wav", vocal(6.0));
    constexpr char kWithNul[] = "[Verso]\nSanto\0 santo senhor\nDeus forte\n";
    // The explicit length keeps the NUL inside the text and leaves off the terminator; built from
    // the pointer alone the string would stop after "Santo".
    const std::string chart(kWithNul, sizeof kWithNul - 1);
    // Guards the test itself: without a NUL in the chart the later check would pass for nothing.
    ASSERT_NE(chart.find('\0'), std::string::npos);
    const auto out = listen({}, chart);
    // Six seconds make one chunk, so the second run is the one that carries the prompt.
    ASSERT_EQ(fake->runs().size(), 2U) << out.error().message();
    const std::optional<std::string> prompt = fake->runs()[1].settings.initial_prompt;
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->find('\0'), std::string::npos);
    // Text after the NUL has to survive, which shows that the character was removed and the prompt
    // not cut short there.
    EXPECT_NE(prompt->find("Deus forte"), std::string::npos);
}

/** A WAV header that claims a rate of 0, followed by a second of samples.  */
void write_rate_zero_wav(const fs::path& path)
{
    // 16000 samples of two bytes make 32000 bytes of data, so the zero rate is what sets this file
    // apart from a readable one.
    std::vector<std::int16_t> samples(16000, 1000);
    const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
    std::ofstream out(path, std::ios::binary);
    // Writes the bytes in the machine's own order, which matches WAV on little-endian machines.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // A RIFF size leaves out its own first 8 bytes: 36 bytes of remaining header plus the data,
    // here 32036.
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(0);  // frames per second
    u32(0);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(data);
    out.write(reinterpret_cast<const char*>(samples.data()), data);
}

TEST_F(Listening, FailuresEndTheJobWithTheirOwnWords)
{
    // One failure and the message it must give. With prefix set, the message member is ignored and
    // the error has to start with one of the known read errors, because the rest depends on the
    // path and the decoder.
    struct Case {
        const char* what;
        std::string chart = kChart;
        std::vector<std::string> names = {"Voz.wav"};
        FakeScript script = {};
        std::function<void(LyricListenServices&)> services = {};
        std::string message;
        bool prefix = false;
    };
    // The search finds nothing and the fetch itself fails, so the fetch's own words must come out
    // unchanged.
    const auto fail_fetch = [](LyricListenServices& s) {
        s.find_model = [] { return std::optional<fs::path>(); };
        s.fetch_model = [](const JobProgressFn&) -> Result<fs::path> { return Error{"sem internet"}; };
    };
    // The search is left to the default of listen, which names a file, so the job gets as far as
    // loading.
    const auto fail_load = [](LyricListenServices& s) {
        s.load_model = [](const std::string&) -> Result<SpeechModel> { return Error{"modelo ruim"}; };
    };
    // The cases follow the order of the job's steps. The first names a track that does not exist,
    // which shows that the chart is checked before a file is opened; the last gives an empty first
    // run, so that a second hearing starts and can fail.
    const Case cases[] = {
        {"a chart of chords only, before any track", "[Intro]\nG D Em C\n", {"Nada.wav"}, {}, {},
         "nao achei letra no texto colado"},
        {"no vocal track", kChart, {"Back Vocals.wav", "Teclado.wav"}, {}, {},
         "a musica nao tem faixa de voz para seguir a letra"},
        {"an unreadable vocal track", kChart, {"Vocal Nada.wav"}, {}, {}, "", true},
        {"a vocal track at rate 0", kChart, {"Voz Zero.wav"}, {}, {}, "", true},
        {"no model and no fetch", kChart, {"Voz.wav"}, {}, fail_fetch, "sem internet"},
        {"a model that cannot be loaded", kChart, {"Voz.wav"}, {}, fail_load, "modelo ruim"},
        {"no recognition state", kChart, {"Voz.wav"}, {"sem memoria", {}}, {}, "sem memoria"},
        {"a failed run", kChart, {"Voz.wav"}, {std::nullopt, {{{}, "deu errado"}}}, {},
         "falha ao reconhecer a voz: deu errado"},
        {"a failed run in the second hearing", kChart, {"Voz.wav"},
         {std::nullopt, {run_of({}), {{}, "de novo"}}}, {}, "falha ao reconhecer a voz: de novo"},
    };
    for (const Case& c : cases) {
        // All cases share one fixture, so tracks, overrides and the recorded mapping have to be
        // cleared or one case would leak into the next.
        tracks.clear();
        base = {};
        mapped.reset();
        for (const std::string& name : c.names) {
            const fs::path p = dir_ / name;
            // Other names stay paths without a file, as the unreadable vocal needs.
            if (name == "Voz.wav") write_track(p, vocal(6.0));
            if (name == "Voz Zero.wav") write_rate_zero_wav(p);
            tracks.push_back(p);
        }
        if (c.services) c.services(base);
        const auto out = listen(c.script, c.chart);
        ASSERT_FALSE(out.ok()) << c.what;
        if (c.prefix) {
            EXPECT_TRUE(out.error().message().starts_with("nao consegui abrir ") ||
                        out.error().message().starts_with("formato nao reconhecido em ") ||
                        out.error().message().starts_with("erro ao decodificar "))
                << c.what << ": " << out.error().message();
            // A vocal that cannot be read ends the job before the recogniser is used.
            EXPECT_TRUE(fake->runs().empty()) << c.what;
        } else {
            EXPECT_EQ(out.error().message(), c.message) << c.what;
        }
        // No failure listed here may get as far as the mapping.
        EXPECT_FALSE(mapped) << c.what;
    }
}

TEST(LyricTracks, TheVocalTrackIsFoundByItsNameWords)
{
    // "Lead_Vocal" fails because the underscore does not split it into words, and "Voz.Coro.wav"
    // because only the last extension is removed, which leaves "Coro" to rule it out. ".voz"
    // passes since a lone leading dot starts a name and not an extension.
    const std::pair<const char*, bool> names[] = {
        {"Voz.wav", true},          {"Lead Vocal.wav", true},  {"02 Vocals.wav", true},
        {"Back Vocals.wav", false}, {"Voz Coro.wav", false},   {"Vocal FX.wav", false},
        {"Lead_Vocal.wav", false},  {"vox", true},             {"Voz.Coro.wav", false},
        {".voz", true},             {"Teclado.wav", false},    {"VOZ PRINCIPAL.WAV", true},
    };
    for (const auto& [name, vocal] : names) EXPECT_EQ(is_vocal_track_name(fs::path("/m") / name), vocal) << name;

    // The backing track comes first but is passed over, so the index is 1; below, both names
    // qualify and the first one wins.
    const std::vector<fs::path> back_first{"Back Vocals.wav", "Voz.wav"};
    EXPECT_EQ(find_vocal_track(back_first), std::optional<std::size_t>(1));
    const std::vector<fs::path> lead_first{"Lead Vocal.wav", "Voz.wav"};
    EXPECT_EQ(find_vocal_track(lead_first), std::optional<std::size_t>(0));
}

TEST(LyricTracks, HarmonicTracksLeaveOutPercussionGuidesAndOtherRates)
{
    // "Click2" is a different word from "click", so that guitar track stays in.
    const std::pair<const char*, bool> names[] = {
        {"Guia PT.wav", false}, {"Click Track.wav", false}, {"Bateria.wav", false}, {"Metronomo.wav", false},
        {"Cue.wav", false},     {"Teclado.wav", true},      {"Baixo.wav", true},    {"Guitarra Click2.wav", true},
    };
    for (const auto& [name, harmonic] : names) EXPECT_EQ(is_harmonic_track_name(name), harmonic) << name;

    testing::TempDir dir;
    // "Sumiu.wav" is not written, so it stands for a track that cannot be read. The other lengths
    // all differ, which lets a track be recognised by its sample count.
    const std::vector<fs::path> tracks{dir / "Voz.wav",  dir / "Teclado.wav", dir / "Bateria.wav", dir / "Guia PT.wav",
                                       dir / "Baixo.wav", dir / "Sumiu.wav",  dir / "Violao.wav"};
    write_track(tracks[0], std::vector<float>(100, 0.1F));
    write_track(tracks[1], std::vector<float>(200, 0.1F));
    write_track(tracks[2], std::vector<float>(300, 0.1F));
    write_track(tracks[3], std::vector<float>(400, 0.1F));
    write_track(tracks[4], std::vector<float>(500, 0.1F), 44100);  // another rate than the voice's
    write_track(tracks[6], std::vector<float>(700, 0.1F));
    // Carried from call to call, so each call resumes after the track the last one returned.
    std::size_t at = 0;
    std::vector<std::size_t> yielded;
    while (auto samples = find_harmonic_track(tracks, at, tracks[0], kRate)) yielded.push_back(samples->size());
    // The voice goes by its path, the drums and the guide by their names, the bass by its rate and
    // the missing file by its failed read, which leaves 200 and 700.
    EXPECT_EQ(yielded, (std::vector<std::size_t>{200, 700}));
    // The call that returns nothing leaves the position at the end of the list, so a further call
    // would return nothing as well.
    EXPECT_EQ(at, tracks.size());
}

}  // namespace
}  // namespace tavrilen::library
