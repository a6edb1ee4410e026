/*
 * Turns the click and spoken guide tracks of a song into a song map with a beat grid, sections and
 * cue clips. The click is judged first, since every section is placed on its grid; then the guide
 * candidates are transcribed one after another. The first guide that can be placed supplies the
 * sections, and later ones can only add clips for the other language. A song that cannot be
 * handled gives a NoDynamicOutcome with a reason for the user, while failures of beat detection,
 * model loading or transcription come back as errors.
 */
#include "library/analysis/auto_sections.h"

#include <algorithm>
#include <cctype>
#include <tuple>
#include <utility>
#include <variant>

#include "engine/logging.h"
#include "library/analysis/guide_sections.h"
#include "library/analysis/voice_segments.h"
#include "library/song/arrangement.h"
#include "library/speech/spoken_cues.h"
#include "platform/join_texts.h"

namespace tavrilen::library {

namespace {

constexpr float kMinConfidence = 0.8F;
// Counted afresh for each guide track, so it bounds the extra recogniser runs per guide and not
// per song.
constexpr std::uint32_t kMaxSecondListenings = 12;
constexpr float kSilentNoSpeech = 0.8F;

struct Candidate {
    // Borrowed from the caller's span of tracks, which must outlive the candidate.
    const SongTrack* track = nullptr;
    // Empty when the track was picked by its file name alone; the language then comes from the
    // transcripts.
    std::optional<Lang> lang;
};

struct Chosen {
    std::vector<GuideItem> items;
    PlacedGuide placed;
    Lang lang = Lang::Pt;
    std::string file;
};

std::string lower(std::string text)
{
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes of accented letters can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Tracks with a guide role come before the VS tracks whose file name contains "guia" or "guide".
// The order counts, because the first candidate that can be placed becomes the main guide.
std::vector<Candidate> guide_candidates(std::span<const SongTrack> tracks)
{
    std::vector<Candidate> out;
    for (const SongTrack& t : tracks) {
        if (t.role.is_guide()) out.push_back({&t, t.role.lang()});
    }
    for (const SongTrack& t : tracks) {
        const std::string name = lower(t.file);
        if (t.role.is_vs() && (name.find("guia") != std::string::npos || name.find("guide") != std::string::npos)) {
            out.push_back({&t, std::nullopt});
        }
    }
    return out;
}

// Counts runs of speech, joining segments whose gap is at most 0.6 s. At 1000 Hz, segments 0-500,
// 900-1500 and 2200-2500 have gaps of 400 and 700 frames against a pause of 600, which makes 2
// stretches. Overlapping segments count as gap 0, so the unsigned subtraction cannot wrap.
std::uint64_t voice_stretches(const std::vector<VoiceSegment>& spans, std::uint32_t rate)
{
    if (spans.size() < 2) return spans.size();
    const auto pause = static_cast<std::uint64_t>(static_cast<double>(rate) * 0.6);
    std::uint64_t n = 1;
    for (std::size_t i = 1; i < spans.size(); ++i) {
        const std::uint64_t gap = spans[i].start > spans[i - 1].end ? spans[i].start - spans[i - 1].end : 0;
        if (gap > pause) ++n;
    }
    return n;
}

// Ten stretches a minute, but at least 60: a 4-minute guide may have 60, an 8-minute one 80. A
// zero rate also gives 60, which avoids dividing by it.
std::uint64_t stretch_limit(std::size_t frames, std::uint32_t rate)
{
    if (rate == 0) return 60;
    const double minutes = static_cast<double>(frames) / rate / 60.0;
    return std::max<std::uint64_t>(60, static_cast<std::uint64_t>(minutes * 10.0));
}

bool names_a_section(std::string_view text)
{
    const auto cue = parse_spoken_cue(text);
    return cue && std::holds_alternative<SectionCue>(*cue);
}

using Signature = std::vector<std::tuple<SectionKind::Named, bool, std::uint32_t>>;

// What two guides must share to count as saying the same sequence: kinds and numbers in order,
// without times. The has_value flag keeps an item with no number apart from one numbered 0.
Signature signature(const std::vector<GuideItem>& items)
{
    Signature out;
    for (const GuideItem& i : items) out.emplace_back(i.kind, i.number.has_value(), i.number.value_or(0));
    return out;
}

std::vector<CueClip>& cues_of(SongMap& map, Lang lang) { return lang == Lang::Pt ? map.cues.pt : map.cues.en; }

std::vector<std::string> custom_section_names(const Chosen& chosen)
{
    std::vector<std::string> out;
    for (const CueClip& clip : chosen.placed.clips) {
        // A clip is traced back to its guide item by an equal start frame, then to its section by
        // id.
        const bool custom = std::any_of(chosen.items.begin(), chosen.items.end(), [&](const GuideItem& i) {
            return i.kind == SectionKind::Named::Custom && i.start == clip.start;
        });
        if (!custom) continue;
        for (const Section& s : chosen.placed.sections) {
            if (s.id == clip.section) out.push_back(s.name);
        }
    }
    return out;
}

}  // namespace

GuideListening default_guide_listening(SpeechLoader load_model)
{
    GuideListening out;
    out.detect_beats = [](const std::filesystem::path& p) { return detect_beats_in_file(p); };
    out.read_mono = [](const std::filesystem::path& p) { return read_mono(p); };
    out.load_model = std::move(load_model);
    out.transcribe_spans = [](const SpeechModel& m, std::span<const float> s, std::uint32_t rate,
                              const std::vector<FrameSpan>& spans, const std::optional<std::string>& lang) {
        return transcribe_cue_spans(m, s, rate, spans, lang);
    };
    out.transcribe_range = [](const SpeechModel& m, std::span<const float> s, std::uint32_t rate, FrameSpan span,
                              const std::optional<std::string>& lang) { return transcribe_range(m, s, rate, span, lang); };
    return out;
}

Result<AutoOutcome> sections_from_guide(std::span<const SongTrack> tracks, std::uint64_t song_length,
                                        const std::string& model_path, const GuideListening& listening)
{
    const auto log = engine::logger("library::autosections");

    const auto click = std::find_if(tracks.begin(), tracks.end(), [](const SongTrack& t) { return t.role.is_click(); });
    // A refusal is a successful Result holding the reason; the grid goes with it only once the
    // click has been accepted.
    if (click == tracks.end()) return AutoOutcome{NoDynamicOutcome{"a musica nao tem faixa de clique", std::nullopt}};

    auto detection = listening.detect_beats(click->path);
    if (!detection.ok()) return std::move(detection).error();
    if (detection->confidence < kMinConfidence) {
        return AutoOutcome{NoDynamicOutcome{detection->tempo_changes
                                                ? "o andamento muda no meio da musica"
                                                : "o clique nao e regular o bastante para eu ter certeza dos compassos",
                                            std::nullopt}};
    }
    // With a changing tempo, one beat length cannot describe the song, so the grid must list at
    // least two bars of its own.
    if (detection->tempo_changes && detection->grid.bars.size() < 2) {
        return AutoOutcome{NoDynamicOutcome{"o andamento muda no meio da musica", std::nullopt}};
    }
    BeatGrid grid = detection->grid;

    const std::vector<Candidate> candidates = guide_candidates(tracks);
    if (candidates.empty()) return AutoOutcome{NoDynamicOutcome{"a musica nao tem faixa de guia", grid}};

    // Loaded once for all candidates, and only after the checks that need no recogniser have
    // passed.
    auto model = listening.load_model(model_path);
    if (!model.ok()) return std::move(model).error();

    std::string last_failure;
    std::uint32_t second_passes = 0;
    std::vector<RoleChange> role_changes;
    std::vector<std::pair<Lang, std::vector<GuideItem>>> others;
    std::optional<Chosen> chosen;

    for (const Candidate& cand : candidates) {
        const SongTrack& track = *cand.track;
        auto audio = listening.read_mono(track.path);
        if (!audio.ok()) {
            last_failure = "nao consegui ler '" + track.file + "': " + audio.error().message();
            continue;
        }
        const std::uint32_t rate = audio->sample_rate;
        const std::span<const float> samples = audio->samples;
        const std::vector<VoiceSegment> voice = find_voice_segments(samples, rate);
        log->info("guia {}: {} trechos de voz", track.file, voice.size());

        const std::uint64_t stretches = voice_stretches(voice, rate);
        // Too much talking means the track is not just section announcements, so it is dropped
        // before the transcription is paid for.
        if (stretches > stretch_limit(samples.size(), rate)) {
            last_failure = "o guia '" + track.file + "' tem trechos de voz demais (" + std::to_string(stretches) +
                           ") para serem so avisos de secao";
            continue;
        }

        std::optional<std::string> code;
        if (cand.lang) code = *cand.lang == Lang::Pt ? "pt" : "en";
        std::vector<FrameSpan> spans;
        spans.reserve(voice.size());
        for (const VoiceSegment& v : voice) spans.push_back(FrameSpan{v.start, v.end});
        auto heard = listening.transcribe_spans(*model, samples, rate, spans, code);
        // Unlike an unreadable track, a recogniser failure ends the whole call instead of moving
        // on to the next candidate.
        if (!heard.ok()) return std::move(heard).error();
        std::vector<SpeechSegment> transcripts = std::move(heard).value();

        std::uint32_t attempts = 0;
        // Transcript k belongs to span k, and the second bound keeps spans[k] valid if more
        // transcripts than spans come back.
        for (std::size_t k = 0; k < transcripts.size() && k < spans.size(); ++k) {
            SpeechSegment& t = transcripts[k];
            // Listen again only where no cue was understood. An empty text is skipped when
            // no_speech is 0.8 or more; the negated comparison also skips a NaN.
            if (parse_spoken_cue(t.text) || (t.text.empty() && !(t.no_speech < kSilentNoSpeech))) continue;
            if (attempts >= kMaxSecondListenings) break;
            auto again = listening.transcribe_range(*model, samples, rate, spans[k], code);
            if (!again.ok()) return std::move(again).error();
            log->debug("  segunda audicao do trecho {}: '{}' -> '{}'", k + 1, t.text, again->text);
            ++attempts;
            // The second hearing replaces the first only if it names a section with enough
            // confidence; any other cue, or a doubtful one, leaves the first text in place.
            if (names_a_section(again->text) && again->mean_prob >= 0.15F && again->no_speech < 0.5F) {
                t = std::move(again).value();
                ++second_passes;
            }
        }

        std::optional<Lang> lang = cand.lang;
        // The first non-empty transcript marked "pt" or "en" decides; other languages are passed
        // over.
        if (!lang) {
            for (const SpeechSegment& t : transcripts) {
                if (t.text.empty()) continue;
                if (t.lang == "pt") lang = Lang::Pt;
                if (t.lang == "en") lang = Lang::En;
                if (lang) break;
            }
        }
        if (!lang) {
            last_failure = "nao reconheci o idioma do guia '" + track.file + "'";
            continue;
        }

        auto items = guide_items_from_transcripts(transcripts, rate);
        if (!items.ok()) {
            last_failure = "guia '" + track.file + "': " + items.error().message();
            continue;
        }
        // Noted before the main guide is settled, so a VS track understood as an extra guide
        // changes role too.
        if (track.role.is_vs()) role_changes.push_back(RoleChange{track.file, TrackRole::guide(*lang)});
        // Later guides are not placed on the grid; their items wait to be compared with the main
        // guide's.
        if (chosen) {
            others.emplace_back(*lang, std::move(items).value());
            continue;
        }

        const std::uint32_t counted = counted_beats_per_bar(transcripts).value_or(4);
        // Only a count of 3 or 6 can override the click's metre, and only while the grid lists
        // fewer than two bars. If regridding gives nothing, the grid stays as it was.
        if ((counted == 3 || counted == 6) && counted != grid.beats_per_bar && grid.bars.size() < 2) {
            if (auto regrid = regrid_from_count(grid, counted, *items)) {
                log->info("guia conta {} tempos: grade de {} para {} tempos por compasso", counted, grid.beats_per_bar,
                          counted);
                grid = std::move(*regrid);
            }
        }
        auto placed = place_guide_items(grid, song_length, *items, counted);
        if (!placed.ok()) {
            last_failure = "guia '" + track.file + "': " + placed.error().message();
            continue;
        }
        chosen = Chosen{clone_guide_items(*items), std::move(placed).value(), *lang, track.file};
    }

    if (!chosen) {
        return AutoOutcome{NoDynamicOutcome{last_failure.empty() ? "nao consegui entender o guia" : last_failure, grid}};
    }

    BuiltOutcome built;
    SongMap& map = built.map;
    map.grid = grid;
    map.sections = clone_sections(chosen->placed.sections);
    ensure_original_arrangement(map);
    map.active = 0;
    cues_of(map, chosen->lang) = chosen->placed.clips;
    map.cue_lead_beats = kDefaultCueLeadBeats;

    built.notes.push_back(std::to_string(chosen->placed.sections.size()) + " secoes montadas escutando o guia '" +
                          chosen->file + "' (" + std::string(lang_label(chosen->lang)) + ").");

    // Pointers into chosen->placed.sections, which must not change while they are in use. "Início"
    // is left out so that section i lines up with guide item i below.
    std::vector<const Section*> announced;
    for (const Section& s : chosen->placed.sections) {
        if (s.name != "Início") announced.push_back(&s);
    }
    const Signature chosen_sig = signature(chosen->items);
    for (const auto& [lang, items] : others) {
        // A second guide in the main language is ignored, as its clips would overwrite those
        // already set.
        if (lang == chosen->lang) continue;
        const Signature sig = signature(items);
        const std::string name(lang_label(lang));
        // Equal signatures are not enough: the sizes must also match, because announced[i] is
        // indexed by item. The clips then take the main guide's section ids and this guide's own
        // times.
        if (sig == chosen_sig && sig.size() == announced.size()) {
            std::vector<CueClip> clips;
            for (std::size_t i = 0; i < items.size(); ++i) {
                clips.push_back(CueClip{announced[i]->id, items[i].start, items[i].end});
            }
            cues_of(map, lang) = std::move(clips);
            built.notes.push_back("O guia em " + name + " diz a mesma sequencia e tambem foi recortado.");
        } else {
            built.notes.push_back("O guia em " + name + " diz outra sequencia: nao recortei os avisos dele.");
        }
    }

    const std::vector<std::string> custom = custom_section_names(*chosen);
    if (!custom.empty()) {
        built.notes.push_back(std::to_string(custom.size()) + " secao(oes) marcadas pelo audio, com o nome do que o guia falou (" +
                              platform::join_texts(custom, ", ") + "): confira e renomeie se precisar.");
    }
    if (second_passes > 0) {
        built.notes.push_back(std::to_string(second_passes) +
                              " aviso(s) so foram entendidos numa segunda audicao: confira os nomes das secoes.");
    }
    built.role_changes = std::move(role_changes);
    return AutoOutcome{std::move(built)};
}

}  // namespace tavrilen::library
