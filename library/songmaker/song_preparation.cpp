/*
 * Reads a folder of stems as mono, finds the tempo, then lays stems, click, guides and song
 * document out around a two-bar count-in. The stems and their sum stay in memory: the sum feeds
 * the tempo search and then lends its memory to the click, while the stems are shifted in memory
 * only if the parts must be found from the audio. Frames from before the shift and from after it
 * are both in use, so it matters which side a value belongs to: grid, click and guides take
 * positions after it.
 */
#include "library/songmaker/song_preparation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <utility>

#include "engine/data_folder.h"
#include "library/song/arrangement.h"
#include "library/song/beats.h"
#include "library/song/song_config.h"
#include "library/song/song_edits.h"
#include "library/song/text_trim.h"
#include "library/songmaker/chart_listening.h"
#include "library/songmaker/guide_recording.h"
#include "library/songmaker/wav_edit.h"
#include "platform/join_texts.h"
#include "platform/saturate.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::int64_t kKeepBeforeSound = 2205;  // 50 ms left before the sound begins
constexpr float kRoleVolume = 1.2589254F;         // +2 dB
// About 25 ms: by then the decay has brought the sine down to exp(-4.5), near 1%, so little is cut
// off.
constexpr std::size_t kClickSamples = 1102;

struct ClickSound {
    double frequency;
    double amplitude;
};
constexpr ClickSound kBarClick{1600.0, 0.85};
constexpr ClickSound kHalfBarClick{1300.0, 0.72};  // the fourth beat of a 6/8 bar
constexpr ClickSound kBeatClick{1050.0, 0.60};

std::string lower_ascii(std::string s)
{
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Keeps the program's own output from being taken for a stem: on a second run the old click would
// otherwise enter the mix and be shifted too. The match is exact, including case.
bool is_generated_file(const std::string& name)
{
    return name == kClickFile || name == kGuidePtFile || name == kGuideEnFile;
}

std::string format_one_decimal(double x)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", x);
    return buf;
}

std::string part_names(std::span<const SongPart> parts)
{
    std::vector<std::string> names;
    for (const SongPart& p : parts) names.push_back(p.name);
    return platform::join_texts(names, ", ");
}

/** Makes a file's mono signal what it is after shift_wav_frames(`shift`) on the file, in place.  */
void shift_in_place(std::vector<float>& x, std::int64_t shift)
{
    if (shift > 0) x.insert(x.begin(), static_cast<std::size_t>(shift), 0.0F);
    // The cut is held to the length of the signal, since erasing past the end is undefined; a stem
    // shorter than the cut ends up empty.
    if (shift < 0) x.erase(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                                                     static_cast<std::uint64_t>(-shift), x.size())));
}

/** Room kept after each track's samples for the count-in silence, so that shifting them in
    memory needs no second buffer (20 s covers twelve beats down to 36 bpm).  */
constexpr std::size_t kShiftHeadroom = 20 * kRate;

/** read_mono, with plain 16-bit WAV files (what separation writes) read straight from the file.  */
Result<MonoAudio> read_track_mono(const fs::path& path)
{
    if (auto fast = read_pcm16_wav_mono(path, kShiftHeadroom)) return std::move(*fast);
    return read_mono(path);
}

}  // namespace

PrepareServices analysis_services(SpeechLoader speech_loader)
{
    PrepareServices s;
    s.estimate_tempo = [](auto drums, auto bass, auto mix, std::uint32_t rate) {
        return estimate_tempo(drums, bass, mix, rate);
    };
    s.estimate_grid = [](auto drums, auto bass, auto mix, std::uint32_t rate) {
        return estimate_grid(drums, bass, mix, rate);
    };
    s.detect_parts = [](auto others, auto vocals, auto drums, std::uint32_t rate, const BeatGrid& grid,
                        std::uint32_t bars) { return detect_parts(others, vocals, drums, rate, grid, bars); };
    s.speech_loader = std::move(speech_loader);
    s.voice_cache = engine::data_folder() / "voz";
    return s;
}

Result<std::vector<fs::path>> list_instrument_tracks(const fs::path& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return Error{ec.message()};
    std::vector<fs::path> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        const std::string name = platform::path_text(p.filename());
        const std::string ext = p.extension().string();
        if (p.stem().empty() || lower_ascii(ext) != ".wav" || is_generated_file(name)) continue;
        out.push_back(p);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::uint32_t song_bar_count(std::uint64_t length, std::uint64_t first_beat, double bar_frames)
{
    // Signed: a first downbeat past the end of the mix gives a negative span, which stays 1 bar
    // instead of wrapping to a huge count.
    const double span = static_cast<double>(length) - static_cast<double>(first_beat);
    // With 441,000 frames, a downbeat at 132,300 and bars of 88,200 the span is 308,700, or 3.5
    // bars, and the unfinished bar is dropped: 3.
    const double bars = std::floor(span / bar_frames);
    // Written as a negation so that NaN, for which the comparison is false, also gives 1 bar.
    if (!(bars >= 1.0)) return 1;
    // Converting a double beyond the target's range is undefined, so large counts are capped
    // first.
    if (bars >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(bars);
}

std::int64_t count_in_shift(std::int64_t first_beat, std::int64_t sound_start, double spb, bool six_eight)
{
    const double count_in = six_eight ? 12.0 : 8.0;
    // At 22,050 frames a beat, eight beats take 176,400: a downbeat at 132,300 needs 44,100 more,
    // while one at 882,000 asks for a cut of 705,600. With sound at 88,200 that cut is limited to
    // 85,995; sound within the first 2,205 frames allows none.
    std::int64_t shift = platform::saturate_round<std::int64_t>(count_in * spb) - first_beat;
    // A later start is cut, but never closer than 50 ms to the sound.
    if (shift < 0) shift = -std::min(-shift, std::max<std::int64_t>(0, sound_start - kKeepBeforeSound));
    return shift;
}

std::vector<float> synthesise_click(std::uint64_t length, std::int64_t first_beat, double spb, bool six_eight)
{
    std::vector<float> buf;
    synthesise_click_into(buf, length, first_beat, spb, six_eight);
    return buf;
}

void synthesise_click_into(std::vector<float>& buf, std::uint64_t length, std::int64_t first_beat, double spb,
                           bool six_eight)
{
    buf.assign(length, 0.0F);
    // A zero, negative or NaN spacing could keep the position below length for ever; such input
    // gives silence.
    if (!(spb > 0.0) || !std::isfinite(spb)) return;
    const std::int64_t beats_per_bar = six_eight ? 6 : 4;
    const std::int64_t count_in = 2 * beats_per_bar;
    std::array<std::array<float, kClickSamples>, 3> sounds{};
    const std::array<ClickSound, 3> kinds{kBarClick, kHalfBarClick, kBeatClick};
    for (std::size_t s = 0; s < kinds.size(); ++s) {
        for (std::size_t k = 0; k < kClickSamples; ++k) {
            const double t = static_cast<double>(k) / kRate;
            sounds[s][k] = static_cast<float>(kinds[s].amplitude * std::sin(2.0 * std::numbers::pi * kinds[s].frequency * t) *
                                              std::exp(-180.0 * t));
        }
    }
    // Starts two bars early and has no upper count: the loop ends at the first beat at or past the
    // end of the buffer. Beats that fall before sample 0 are skipped whole.
    for (std::int64_t d = -count_in;; ++d) {
        // Computed afresh from d, so that rounding does not build up over a long song.
        const double position = static_cast<double>(first_beat) + static_cast<double>(d) * spb;
        if (position >= static_cast<double>(length)) break;
        if (position < 0.0) continue;
        // The remainder of a negative number is negative or zero in C++, so it is lifted into 0 ..
        // beats_per_bar - 1: for d = -7 in 4/4, -3 becomes 1, the second beat.
        const std::int64_t m = ((d % beats_per_bar) + beats_per_bar) % beats_per_bar;
        const auto& sound = m == 0 ? sounds[0] : (six_eight && m == 3 ? sounds[1] : sounds[2]);
        const auto at = static_cast<std::uint64_t>(std::llround(position));
        // A position just under the end can round up to it, as 99.6 to 100 for a length of 100;
        // then nothing is written. Near the end a sound is cut short.
        const std::size_t n = at < length ? std::min<std::uint64_t>(kClickSamples, length - at) : 0;
        for (std::size_t k = 0; k < n; ++k) buf[at + k] += sound[k];
    }
}

Result<PrepareOutcome> prepare_from_chart(const fs::path& folder, const JobProgressFn& job, bool six_eight,
                                          const std::optional<std::string>& chart, const PrepareServices& services)
{
    set_job_progress(job, "Achando o andamento", 0);
    auto listed = list_instrument_tracks(folder);
    if (!listed) return std::move(listed).error();
    const std::vector<fs::path>& tracks = *listed;
    if (tracks.empty()) return Error{"nao ha faixas na pasta"};

    // Every track as mono; the mix is their sum, as long as the longest.
    std::vector<std::vector<float>> mono;
    std::vector<float> mix;
    std::optional<std::size_t> bass;
    std::optional<std::size_t> drums;
    std::optional<std::size_t> vocals;
    // All stems are read and checked before the first write, so an unreadable stem, a wrong rate
    // or a failed estimate returns with the files as they were.
    for (const fs::path& t : tracks) {
        auto audio = read_track_mono(t);
        if (!audio) return std::move(audio).error();
        if (audio->sample_rate != kRate) return Error{"'" + platform::path_text(t) + "' nao esta em 44,1 kHz"};
        const std::string stem = lower_ascii(platform::path_text(t.stem()));
        // The match ignores case, so of voz.wav and Voz.wav the later in path order takes the
        // role; the other stays in the mix and counts among the other stems.
        if (stem == "baixo") bass = mono.size();
        if (stem == "bateria") drums = mono.size();
        if (stem == "voz") vocals = mono.size();
        // The spare room lets the click, which is longer than the mix when silence is added, reuse
        // this memory without a new allocation for shifts of up to 20 s.
        if (audio->samples.size() > mix.capacity()) mix.reserve(audio->samples.size() + kShiftHeadroom);
        if (audio->samples.size() > mix.size()) mix.resize(audio->samples.size(), 0.0F);
        for (std::size_t i = 0; i < audio->samples.size(); ++i) mix[i] += audio->samples[i];
        mono.push_back(std::move(audio->samples));
    }
    // The span looks into mono, so it must be taken again after mono is shifted: the insertion may
    // move the samples.
    const auto signal = [&](std::optional<std::size_t> i) -> std::optional<std::span<const float>> {
        if (!i) return std::nullopt;
        return std::span<const float>(mono[*i]);
    };

    set_job_progress(job, "Achando o andamento", 30);
    const TempoEstimator& estimator = six_eight ? services.estimate_grid : services.estimate_tempo;
    if (!estimator) return Error{"nao consegui achar o andamento"};
    auto estimate = estimator(signal(drums), signal(bass), mix, kRate);
    if (!estimate) return std::move(estimate).error();
    const double bpm = estimate->bpm;
    // Also turns away NaN. Within the range a beat is 2,646 to 2,646,000 frames, so the click's
    // spacing is positive and finite.
    if (!(bpm >= 1.0 && bpm <= 1000.0)) {
        return Error{"o andamento achado (" + format_one_decimal(bpm) + " bpm) nao serve para um clique"};
    }
    // Frames per beat: 120 bpm gives 22,050, and in 6/8, where bpm counts eighth notes, 180 gives
    // 14,700.
    const double spb = 60.0 / bpm * kRate;
    const std::int64_t beats_per_bar = six_eight ? 6 : 4;
    const std::int64_t first_beat = platform::saturate_cast<std::int64_t>(static_cast<double>(estimate->first_beat));
    const std::int64_t sound_start = platform::saturate_cast<std::int64_t>(static_cast<double>(estimate->first_sound));

    const std::int64_t shift = count_in_shift(first_beat, sound_start, spb, six_eight);

    set_job_progress(job, "Abrindo espaco para a contagem", 50);
    if (shift != 0) {
        for (const fs::path& t : tracks) {
            if (auto moved = shift_wav_frames(t, shift); !moved) return std::move(moved).error();
        }
    }
    // Never under the count-in's length: added silence or a full cut puts the downbeat exactly
    // there, and a limited cut leaves it later, as 882,000 - 85,995 = 796,005.
    const std::int64_t new_first_beat = first_beat + shift;

    set_job_progress(job, "Gerando o clique", 60);
    // Measured before the mix gives up its memory; the bar count below needs it.
    const auto mix_length = static_cast<std::int64_t>(mix.size());
    const auto length = static_cast<std::uint64_t>(std::max<std::int64_t>(0, mix_length + shift));
    {
        std::vector<float> click = std::move(mix);  // the mix is done with: its memory holds the click
        synthesise_click_into(click, length, new_first_beat, spb, six_eight);
        if (auto written = write_mono_wav(folder / kClickFile, click); !written) return std::move(written).error();
    }
    PrepareOutcome out;
    out.bpm = bpm;
    out.files.emplace_back(kClickFile);
    if (six_eight) {
        out.messages.push_back("6/8, andamento " + format_one_decimal(bpm / 2.0) + " bpm (" + format_one_decimal(bpm) +
                               " colcheias por minuto)");
    } else {
        out.messages.push_back("4/4, andamento " + format_one_decimal(bpm) + " bpm");
    }
    if (estimate->tempo_drifts) {
        out.messages.emplace_back("o andamento parece variar ao longo da musica (gravada sem clique?): confira o "
                                  "clique, ele pode sair do tempo em algum trecho");
    }
    if (estimate->confidence < 0.08F) {
        out.messages.emplace_back("nao tenho muita certeza do andamento (pouca bateria): confira o clique antes de usar");
    }

    set_job_progress(job, "Achando as partes da musica", 65);
    const auto grid_first_beat = static_cast<std::uint64_t>(std::max<std::int64_t>(0, new_first_beat));
    const BeatGrid grid{bpm, static_cast<std::uint32_t>(beats_per_bar), grid_first_beat, kRate, {}};
    // Length and downbeat both date from before the shift; it moves them alike, so the span
    // between them is the same.
    const std::uint32_t bars = song_bar_count(static_cast<std::uint64_t>(mix_length),
                                              static_cast<std::uint64_t>(std::max<std::int64_t>(0, first_beat)),
                                              static_cast<double>(beats_per_bar) * spb);

    std::optional<std::vector<SongPart>> parts;
    if (chart && !trim_white_space(*chart).empty()) {
        if (auto saved = write_atomic(folder / "cifra.txt", *chart); !saved) {
            out.messages.push_back("nao consegui guardar a cifra na pasta da musica: " + saved.error().message());
        }
        // The files on disk and the grid have both been shifted by now, so their frames agree.
        Result<std::vector<SongPart>> heard = hear_chart_parts(tracks, grid, bars, *chart, job, services.speech_loader);
        if (heard) {
            out.messages.push_back(std::to_string(heard->size()) + " partes montadas pela cifra (" + part_names(*heard) +
                                   "): confira na aba Arranjo");
            parts = std::move(*heard);
        } else {
            // parts stays empty here, which sends the work on to the audio detection below.
            out.messages.push_back("as partes sairam pelo audio, nao pela cifra: " + heard.error().message());
        }
    }
    if (!parts) {
        set_job_progress(job, "Achando as partes da musica", 70);
        // The tracks as they now are on disk: the shift applied to what was read.
        for (auto& m : mono) shift_in_place(m, shift);
        std::vector<std::span<const float>> others;
        for (std::size_t i = 0; i < mono.size(); ++i) {
            // An empty optional equals no index, so a missing vocal or drum stem leaves out
            // nothing.
            if (i != vocals && i != drums) others.emplace_back(mono[i]);
        }
        parts = services.detect_parts ? services.detect_parts(others, signal(vocals), signal(drums), kRate, grid, bars)
                                      : std::vector<SongPart>{};
        if (parts->size() > 1) {
            out.messages.push_back(std::to_string(parts->size()) + " partes achadas pelo audio (" + part_names(*parts) +
                                   "): confira na aba Arranjo");
        }
    }
    // Frees the stems before the guides are made; no span into them is used past this point.
    mono = {};
    const std::vector<Section> sections = number_sections(*parts);

    const GuideTiming timing{length, grid.first_beat, spb, six_eight};
    auto guides = record_guides(folder, timing, grid, *parts, sections, job, out.messages, services.voice_cache);
    if (!guides) return std::move(guides).error();

    auto cfg = read_song_config(folder);
    SongConfig doc = cfg ? std::move(*cfg) : SongConfig{};
    // The old sections, cues and arrangements all go, since the new grid makes their positions
    // stale; the rest of the document, such as the stems' volumes, is kept.
    doc.map = SongMap{};
    doc.map.grid = grid;
    doc.map.sections = sections;
    doc.map.cues = CueSet{guides->cues_pt, guides->cues_en};
    doc.map.cue_lead_beats = kDefaultCueLeadBeats;
    doc.map.auto_tried = true;
    doc.map.made_by_app = true;
    ensure_original_arrangement(doc.map);
    // Overwrites any earlier settings of the generated files; stems get no entry here.
    doc.tracks[std::string(kClickFile)] = TrackCfg{kRoleVolume, 0.0F, false, false, TrackRole::click()};
    for (const auto& [file, role] : guides->roles) doc.tracks[file] = TrackCfg{kRoleVolume, 0.0F, false, false, role};
    if (auto saved = save_song_config(folder, doc); !saved) return std::move(saved).error();

    for (const std::string& f : guides->files) out.files.push_back(f);
    set_job_progress(job, "Pronto", 100);
    return out;
}

}  // namespace tavrilen::library
