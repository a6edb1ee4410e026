/*
 * Runs sections_from_guide on songs held in memory and checks the sections, cues, notes or refusal
 * reason it returns. A test lists tracks, gives each guide audio with tones at known seconds, and
 * scripts the text heard for each stretch in order; `go` then wires these into fake listening
 * services. The fake recogniser learns which guide is speaking from the last file read, so a guide
 * must be heard before the next one is read. `built` and `reason` unpack the outcome for the
 * checks.
 */
#include "library/analysis/auto_sections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace tavrilen::library {
namespace {

constexpr std::uint32_t kRate = 44100;

// A guide track: one 0.5 s tone per announcement, at the given seconds, silence elsewhere.
MonoAudio guide_audio(const std::vector<double>& at_seconds, double length_s, std::uint32_t rate = kRate)
{
    MonoAudio a;
    a.sample_rate = rate;
    a.samples.assign(static_cast<std::size_t>(length_s * rate), 0.0F);
    for (double s : at_seconds) {
        const auto from = static_cast<std::size_t>(s * rate);
        // The tone is rate / 2 frames, 22050 at 44100 Hz, and is cut at the end of the buffer, so
        // a time close to the end cannot write past it.
        for (std::size_t i = from; i < from + rate / 2 && i < a.samples.size(); ++i) {
            a.samples[i] = 0.3F * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
        }
    }
    return a;
}

SongTrack track(std::string file, TrackRole role)
{
    SongTrack t;
    // The path is built before `file` is moved from; in the other order it would be made from a
    // moved-from string.
    t.path = "/song/" + file;
    t.file = std::move(file);
    t.role = role;
    return t;
}

// A run over in-memory tracks: the click gives `detection`, each guide its audio, and each
// guide's spans are heard as its script says (one text per span, in order; missing ones empty).
struct GuideRun {
    // Steady 120 bpm in 4 from frame 0 with no bar marks, so bar n starts at n x 88200 frames. The
    // 0.95 confidence lets a run get past the click check; 0.79 is refused below.
    BeatDetection detection{BeatGrid{120.0, 4, 0, kRate, {}}, {}, {}, 0.95F, false};
    // Keyed by the full path that `track` builds, "/song/" plus the file name; a track with no
    // entry fails to read.
    std::map<std::string, MonoAudio> audio;
    std::map<std::string, std::vector<std::string>> heard;   // by file path
    std::map<std::string, std::string> language;             // detected code by file path
    std::map<std::string, std::string> heard_again;          // a second listening's text by first text
    std::vector<SongTrack> tracks;
    std::uint64_t length = 60 * kRate;
    int second_listenings = 0;

    Result<AutoOutcome> go()
    {
        // The services capture this run and the local `current` by reference, so they are valid
        // only until `go` returns.
        GuideListening l;
        l.detect_beats = [this](const std::filesystem::path&) -> Result<BeatDetection> { return detection; };
        std::string current;  // the guide read last is the one being heard
        l.read_mono = [this, &current](const std::filesystem::path& p) -> Result<MonoAudio> {
            current = p.string();
            const auto it = audio.find(p.string());
            if (it == audio.end()) return Error("arquivo ausente");
            return it->second;
        };
        l.load_model = [](const std::string&) -> Result<SpeechModel> { return SpeechModel{}; };
        // The recogniser is handed samples without a file name, so the script is looked up under
        // the path that `read_mono` stored last.
        l.transcribe_spans = [&](const SpeechModel&, std::span<const float>, std::uint32_t,
                                 const std::vector<FrameSpan>& spans,
                                 const std::optional<std::string>& code) -> Result<std::vector<SpeechSegment>> {
            std::vector<SpeechSegment> out;
            // A guide without a script gets an empty one here, and all its spans then come back
            // with empty text.
            const auto& texts = heard[current];
            for (std::size_t i = 0; i < spans.size(); ++i) {
                const std::string text = i < texts.size() ? texts[i] : "";
                // A language fixed by the caller wins over detection; with neither, the code is an
                // empty string.
                const std::string lang = code ? *code : language[current];
                out.push_back(SpeechSegment{text, lang, spans[i].start, spans[i].end, 0.9F, 0.9F, text.empty() ? 0.9F : 0.1F});
            }
            return out;
        };
        l.transcribe_range = [&](const SpeechModel&, std::span<const float>, std::uint32_t, FrameSpan span,
                                 const std::optional<std::string>&) -> Result<SpeechSegment> {
            ++second_listenings;
            std::string text;
            // The call brings a span but not the text heard first, so nothing is matched against
            // the key: the last entry in key order gives the answer. A run should therefore hold
            // at most one entry.
            for (const auto& [before, after] : heard_again) text = after;
            return SpeechSegment{text, "pt", span.start, span.end, 0.9F, 0.9F, 0.1F};
        };
        return sections_from_guide(tracks, length, "model.bin", l);
    }
};

// Announcements whose counts start on bars 0, 4 and 8 (2 s a bar), so they land on bars 1, 5, 9.
const std::vector<double> kCueTimes = {0.0, 1.0, 7.0, 8.0, 15.0, 16.0};
// Pairs by index with kCueTimes: "Refrão" at 7 s, its count at 8 s. At 2 s a bar that count starts
// on bar 4, and the section begins one bar later, on bar 5. The half-second tones have silence
// between them, so the six texts meet six spans.
const std::vector<std::string> kPortuguese = {"Verso", "um dois três quatro", "Refrão", "um dois três quatro", "Final",
                                              "um dois três quatro"};
const std::vector<std::string> kEnglish = {"Verse", "one two three four", "Chorus", "one two three four", "Ending",
                                           "one two three four"};

// The reference points into `r`, so callers keep the result in a named variable; a temporary would
// leave it dangling.
const BuiltOutcome& built(const Result<AutoOutcome>& r)
{
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    // Static, so that the reference outlives the call and a failed test can go on to its own
    // checks with an empty outcome.
    static const BuiltOutcome none;
    if (!r.ok()) return none;
    EXPECT_EQ(r->index(), 0U) << (r->index() == 1 ? std::get<1>(*r).reason : "");
    return r->index() == 0 ? std::get<0>(*r) : none;
}

// Folds the three possible endings into one string; the "error: " prefix keeps a failure from
// passing for a reason with the same words.
std::string reason(const Result<AutoOutcome>& r)
{
    if (!r.ok()) return "error: " + r.error().message();
    return r->index() == 1 ? std::get<1>(*r).reason : "built";
}

TEST(AutoSections, TwoGuidesSayingTheSameSequence)
{
    GuideRun run;
    run.tracks = {track("Bateria.wav", TrackRole::vs()), track("Click.wav", TrackRole::click()),
                  track("Guia.wav", TrackRole::guide(Lang::Pt)), track("Guide EN.wav", TrackRole::vs())};
    run.audio["/song/Guia.wav"] = guide_audio(kCueTimes, 60);
    run.audio["/song/Guide EN.wav"] = guide_audio(kCueTimes, 60);
    run.heard["/song/Guia.wav"] = kPortuguese;
    run.heard["/song/Guide EN.wav"] = kEnglish;
    // Only this guide needs a detected language: its role is a plain track, while the role of
    // 'Guia.wav' already says Portuguese.
    run.language["/song/Guide EN.wav"] = "en";
    const auto result = run.go();
    const BuiltOutcome& b = built(result);

    std::vector<std::string> names;
    for (const Section& s : b.map.sections) names.push_back(s.name + "@" + std::to_string(s.start_bar));
    // "Início" is not announced: it covers bar 0, before the first section. That makes four
    // sections but only three cues per language.
    EXPECT_EQ(names, (std::vector<std::string>{"Início@0", "Verso@1", "Refrão@5", "Final@9"}));
    ASSERT_EQ(b.map.cues.pt.size(), 3U);
    ASSERT_EQ(b.map.cues.en.size(), 3U);
    EXPECT_EQ(b.map.cues.en[1].section, b.map.cues.pt[1].section);
    EXPECT_EQ(b.map.arrangements.size(), 1U);
    EXPECT_EQ(b.role_changes, (std::vector<RoleChange>{{"Guide EN.wav", TrackRole::guide(Lang::En)}}));
    EXPECT_EQ(b.notes, (std::vector<std::string>{"4 secoes montadas escutando o guia 'Guia.wav' (portugues).",
                                                 "O guia em ingles diz a mesma sequencia e tambem foi recortado."}));
}

TEST(AutoSections, ReasonsWhenNoMapCanBeBuilt)
{
    {
        // The guide has no audio either, yet the reason names the click, which shows that the
        // click is looked for before a guide is read.
        GuideRun run;
        run.tracks = {track("Guia.wav", TrackRole::guide(Lang::Pt))};
        EXPECT_EQ(reason(run.go()), "a musica nao tem faixa de clique");
    }
    for (const bool changes : {false, true}) {
        GuideRun run;
        run.tracks = {track("Click.wav", TrackRole::click())};
        // Confidence is low in both rounds, so the second one shows that a tempo change is named
        // ahead of an irregular click. Neither round has a guide, so both reasons also come before
        // the guide search.
        run.detection.confidence = 0.79F;
        run.detection.tempo_changes = changes;
        EXPECT_EQ(reason(run.go()), changes ? "o andamento muda no meio da musica"
                                            : "o clique nao e regular o bastante para eu ter certeza dos compassos");
    }
    {
        GuideRun run;
        // 'Vozes.wav' has the same role as 'GUIA 2.wav' in the next case, but it is not taken for
        // a guide.
        run.tracks = {track("Click.wav", TrackRole::click()), track("Vozes.wav", TrackRole::vs())};
        const auto r = run.go();
        EXPECT_EQ(reason(r), "a musica nao tem faixa de guia");
        EXPECT_TRUE(std::get<1>(*r).grid.has_value());
    }
    {
        // Every guide fails: the last one's message is the reason.
        GuideRun run;
        run.tracks = {track("Click.wav", TrackRole::click()), track("Guia.wav", TrackRole::guide(Lang::Pt)),
                      track("GUIA 2.wav", TrackRole::vs())};
        run.audio["/song/Guia.wav"] = guide_audio(kCueTimes, 60);
        // A count with no section name gives no map, so the run moves on to the second guide. That
        // one has a full script and is stopped by its language alone.
        run.heard["/song/Guia.wav"] = {"um dois três quatro"};
        run.audio["/song/GUIA 2.wav"] = guide_audio(kCueTimes, 60);
        run.heard["/song/GUIA 2.wav"] = kPortuguese;
        run.language["/song/GUIA 2.wav"] = "fr";
        EXPECT_EQ(reason(run.go()), "nao reconheci o idioma do guia 'GUIA 2.wav'");
    }
    {
        GuideRun run;
        run.tracks = {track("Click.wav", TrackRole::click()), track("Guia.wav", TrackRole::guide(Lang::Pt))};
        // An unreadable guide is a reason, not an error: `reason` would have put "error: " in
        // front.
        EXPECT_EQ(reason(run.go()), "nao consegui ler 'Guia.wav': arquivo ausente");
    }
}

TEST(AutoSections, TooMuchVoiceIsNoGuide)
{
    // 61 stretches in five minutes: over the limit of 60; the same in ten minutes is under 100.
    std::vector<double> times;
    // The last tone starts at 1 + 60 x 4.5 = 271 s, inside even the five-minute guide, and 4 s of
    // silence keep the 61 stretches apart.
    for (int i = 0; i < 61; ++i) times.push_back(1.0 + i * 4.5);
    for (const double minutes : {5.0, 10.0}) {
        GuideRun run;
        run.tracks = {track("Click.wav", TrackRole::click()), track("Guia.wav", TrackRole::guide(Lang::Pt))};
        // The low rate keeps ten minutes at 4.8 million samples. The song length stays at 60 s in
        // both rounds, so the different result comes from the length of the guide audio.
        run.audio["/song/Guia.wav"] = guide_audio(times, minutes * 60, 8000);
        const std::string r = reason(run.go());
        if (minutes == 5.0) {
            EXPECT_EQ(r, "o guia 'Guia.wav' tem trechos de voz demais (61) para serem so avisos de secao");
        } else {
            // Getting this other reason proves that the limit was passed and the guide was heard;
            // without a script it said nothing that names a section.
            EXPECT_EQ(r, "guia 'Guia.wav': o guia so fala contagem, nao marca nenhuma secao");
        }
    }
}

TEST(AutoSections, SecondListeningAndCountedMeter)
{
    GuideRun run;
    run.tracks = {track("Click.wav", TrackRole::click()), track("Guia.wav", TrackRole::guide(Lang::Pt))};
    run.audio["/song/Guia.wav"] = guide_audio(kCueTimes, 60);
    run.heard["/song/Guia.wav"] = {"Verso", "um dois três", "rem frão", "um dois três", "Final", "um dois três"};
    run.heard_again["rem frão"] = "Refrão";
    const auto result = run.go();
    const BuiltOutcome& b = built(result);
    // Of the six texts only "rem frão" is heard again; counts and known section names are accepted
    // the first time.
    EXPECT_EQ(run.second_listenings, 1);
    ASSERT_TRUE(b.map.grid.has_value());
    // The detection said 4 beats to the bar; the guide counting to three overrides it.
    EXPECT_EQ(b.map.grid->beats_per_bar, 3U);
    ASSERT_FALSE(b.notes.empty());
    EXPECT_EQ(b.notes.back(), "1 aviso(s) so foram entendidos numa segunda audicao: confira os nomes das secoes.");
}

}  // namespace
}  // namespace tavrilen::library
