/*
 * Turns a pasted chart and a song's tracks into chart sections, with a list of timed text pieces
 * as the link between sound and words. listen_lyrics runs the job in order: chart and vocal first,
 * then the model, so a chart without words or an unreadable voice ends the job before a model is
 * fetched. hear_track walks the vocal chunk by chunk: chunk_end picks the cut, has_voice decides
 * whether to recognise, and read_run turns the result into pieces placed on frames of the whole
 * track. One set of voice windows, measured once, serves the cuts, the voice test and the filter
 * after a second hearing. The vocal's sample rate is the time base throughout.
 */
#include "library/charts/lyric_listen.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/logging.h"
#include "library/analysis/structure.h"
#include "library/charts/chart_lyrics.h"
#include "library/charts/chart_words.h"
#include "library/charts/map_lyrics.h"
#include "library/song/beats.h"
#include "library/song/prepared.h"
#include "library/song/text_trim.h"
#include "library/speech/speech_model.h"
#include "library/speech/transcribe.h"
#include "library/speech/voiced_words.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kChunkSeconds = 20;
// Has to stay below kChunkSeconds: chunk_end subtracts it from an unsigned chunk end, which would
// otherwise wrap for the first chunk.
constexpr std::uint64_t kQuietSearchSeconds = 4;
constexpr std::uint64_t kShortestCutSeconds = 5;
// read_run takes the leading half second back off the recognised times, so a change here needs the
// same change in its 0.5.
constexpr std::size_t kSilence = 8000;  // 0.5 s at 16 kHz, before and after each chunk
constexpr float kNoSpeechLimit = 0.8F;
constexpr std::uint64_t kHitsToSkipSecondPass = 20;
constexpr const char* kLanguage = "pt";
constexpr const char* kLogTarget = "library::charts::listen";

// Entries are matched against whole words exactly as chart_text_words returns them, so a new entry
// has to be in that form.
constexpr std::string_view kVoiceWords[] = {"voz", "vox", "lead", "vocal", "voice", "vocals"};
constexpr std::string_view kNotLeadWords[] = {"fx", "bgv", "back", "bgvs", "coro", "backs", "choir"};
constexpr std::string_view kGuideWords[] = {"cue", "guia", "click", "guide", "clique", "metronomo"};

// Whole words are compared, not parts of them: "click2" does not match "click".
template <std::size_t N>
bool holds(const std::string_view (&list)[N], const std::string& word)
{
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

/** The file name without its last extension (".x" alone is a name, not an extension).  */
std::string name_without_extension(const fs::path& file)
{
    return platform::to_utf8_lossy(file.filename().stem().native());
}

// Drops the recogniser's marker tokens, such as "[_TT_10]" or "<|pt|>", and blank ones. The lossy
// text serves for this test alone; read_run joins the raw bytes, since one token can hold half a
// character.
bool usable(const RecognizedToken& token)
{
    const std::string text = platform::to_utf8_lossy(token.text);
    if (text.starts_with("[_") || text.starts_with("<|")) return false;
    return !is_blank(text);
}

/** The end of the chunk that starts at `s`.  */
std::uint64_t chunk_end(const VoiceWindows& windows, std::uint64_t s, std::uint64_t len, std::uint64_t rate)
{
    const std::uint64_t e = s + kChunkSeconds * rate;
    // The last chunk takes whatever is left, however short, with no search for a quiet window.
    if (e >= len) return len;
    const std::uint64_t count = windows.levels.size();
    // Window indexes of the last 4 s, with hi excluded. At 16000 Hz with windows of 800 samples
    // and s = 0, e is 320000, lo is 256000 / 800 = 320 and hi is 400; a dip at 17 s is window 340
    // and gives a cut at 272000.
    const std::uint64_t lo = (e - kQuietSearchSeconds * rate) / windows.width;
    const std::uint64_t hi = std::min(e / windows.width, count);
    // With no measured window in the search range the chunk simply ends at its full 20 s.
    if (lo >= hi) return e;
    std::uint64_t quiet = lo;
    for (std::uint64_t w = lo + 1; w < hi; ++w) {
        // The strict comparison keeps the earliest of equally quiet windows.
        if (windows.levels[w] < windows.levels[quiet]) quiet = w;
    }
    // The cut falls at the start of the quiet window, which so opens the next chunk. The lower
    // bound keeps the end ahead of s, without which the loop in hear_track would not advance.
    return std::max(quiet * windows.width, s + kShortestCutSeconds * rate);
}

/** More than a second of the chunk's windows above the threshold.  */
bool has_voice(const VoiceWindows& windows, std::uint64_t s, std::uint64_t end, std::uint64_t rate)
{
    // A window that straddles the end is left out by the rounding down, and the bound by
    // levels.size() covers tail samples that have no window.
    const std::uint64_t to = std::min<std::uint64_t>(end / windows.width, windows.levels.size());
    std::uint64_t loud = 0;
    for (std::uint64_t w = s / windows.width; w < to; ++w) {
        if (windows.levels[w] > windows.threshold) ++loud;
    }
    // Exactly one second is not enough: at 16000 Hz and 800 samples a window, 20 loud windows give
    // 16000 and fail, 21 give 16800 and pass.
    return loud * windows.width > rate;
}

/** s + the product cut to a whole number, saturating.  */
std::uint64_t piece_frame(std::uint64_t s, double product)
{
    // As a double this rounds up to 2^64, the first value that no longer fits, so the test below
    // keeps such products away from a cast with undefined behaviour. Negative products and NaN
    // fail both tests and leave the offset at 0.
    constexpr double kMax = 18446744073709551615.0;
    std::uint64_t offset = 0;
    if (product >= kMax) {
        offset = std::numeric_limits<std::uint64_t>::max();
    } else if (product > 0.0) {
        offset = static_cast<std::uint64_t>(product);
    }
    // Compares by subtraction because s + offset could itself wrap before it was tested.
    return offset > std::numeric_limits<std::uint64_t>::max() - s ? std::numeric_limits<std::uint64_t>::max()
                                                                   : s + offset;
}

/** The pieces of one recognised chunk starting at `s` and ending at `end`.  */
void read_run(const RecognitionRun& run, std::uint64_t s, std::uint64_t end, std::uint32_t rate,
              std::vector<SungSegment>& out)
{
    for (const RecognizedSegment& segment : run.segments) {
        // A segment exactly at the limit is kept.
        if (segment.no_speech > kNoSpeechLimit) continue;
        std::string bytes;
        for (const RecognizedToken& t : segment.tokens) {
            // Bytes are joined before they are decoded, because a character may be split over two
            // tokens: "ol\xC3" and "\xA1" make "olá" together, but decoded apart each half would
            // be broken.
            if (usable(t)) bytes += t.text;
        }
        std::string text(trim_white_space(platform::to_utf8_lossy(bytes)));
        // Text that opens with a bracket is taken as a sound note, like "(risos)" or "[Aplausos]",
        // and not as sung words.
        if (text.empty() || text.starts_with('(') || text.starts_with('[')) continue;
        // Times count hundredths of a second from the start of the padded input, so halving the
        // sum and dividing by 100 gives the middle in seconds, less the leading silence. With t0 =
        // t1 = 600 this is 1200 / 200 - 0.5 = 5.5 s, or frame s + 88000 at 16000 Hz.
        const double middle =
            (static_cast<double>(segment.t0) + static_cast<double>(segment.t1)) / 200.0 - 0.5;
        // A negative middle lies in the leading silence: t0 = t1 = 40 gives -0.1 s.
        if (!(middle >= 0.0)) continue;
        const std::uint64_t frame = piece_frame(s, middle * static_cast<double>(rate));
        // Pieces placed in the trailing silence would fall into the next chunk's frames, so they
        // are dropped.
        if (frame < end) out.push_back({frame, std::move(text)});
    }
}

/** One hearing of the whole vocal track; `after_chunk` gets e / len after every chunk.  */
Result<std::vector<SungSegment>> hear_track(const SpeechModel& model, std::span<const float> samples,
                                            std::uint32_t rate, const VoiceWindows& windows,
                                            const std::optional<std::string>& prompt,
                                            const std::function<void(float)>& after_chunk)
{
    // One state serves all chunks of a hearing, and a second hearing makes a new one.
    auto state = model->make_state();
    if (!state) return Error{state.error().message()};
    RecognitionSettings settings;
    settings.language = std::string(kLanguage);
    settings.token_timestamps = true;
    // Together with split_on_word this asks for segments of a single word, because read_run gives
    // a segment just one frame.
    settings.max_len = 1;
    settings.split_on_word = true;
    settings.initial_prompt = prompt;

    const std::uint64_t len = samples.size();
    std::vector<SungSegment> pieces;
    // An empty track skips the loop, which also keeps the progress division below away from a
    // length of 0.
    for (std::uint64_t s = 0; s < len;) {
        const std::uint64_t end = chunk_end(windows, s, len, rate);
        if (has_voice(windows, s, end, rate)) {
            std::vector<float> input(kSilence, 0.0F);
            // Resampling affects the recogniser's input alone; s, end and the resulting frames
            // stay in the vocal's own rate.
            const std::vector<float> chunk = resample_to_16k(samples.subspan(s, end - s), rate);
            input.insert(input.end(), chunk.begin(), chunk.end());
            input.resize(input.size() + kSilence, 0.0F);
            auto run = (*state)->run(input, settings);
            // One failed chunk discards the pieces of the whole hearing.
            if (!run) return Error{"falha ao reconhecer a voz: " + run.error().message()};
            read_run(*run, s, end, rate, pieces);
        }
        after_chunk(static_cast<float>(end) / static_cast<float>(len));
        s = end;
    }
    return pieces;
}

/** The chart's lines as one prompt, without the NUL characters the recogniser cannot take.  */
std::string prompt_of(const Chart& chart)
{
    std::string prompt = chart_prompt(chart);
    std::erase(prompt, '\0');
    return prompt;
}

// A host's find_model replaces the default search altogether. The fetch is tried when no file is
// found, and its error is passed on unchanged.
Result<SpeechModel> speech_model(const LyricListenServices& services, const JobProgressFn& progress)
{
    std::optional<fs::path> found = services.find_model ? services.find_model() : find_speech_model();
    if (!found) {
        if (!services.fetch_model) return Error{"o modelo de voz do guia nao esta nesta maquina"};
        auto fetched = services.fetch_model(progress);
        if (!fetched) return std::move(fetched).error();
        found = std::move(*fetched);
    }
    if (!services.load_model) return err_open_voice_model(found->string(), "sem reconhecedor de voz nesta versao");
    return services.load_model(found->string());
}

// The progress function may be empty, so stages are reported through here and not by calling it
// directly.
void report(const JobProgressFn& progress, std::string_view stage, float percent)
{
    if (progress) progress(std::string(stage), percent);
}

}  // namespace

bool is_vocal_track_name(const fs::path& file)
{
    bool voice = false;
    for (const std::string& w : chart_text_words(name_without_extension(file))) {
        // One such word rules the file out wherever it stands, so "Back Vocals" and "Vocal FX"
        // both fail although they hold a voice word.
        if (holds(kNotLeadWords, w)) return false;
        voice = voice || holds(kVoiceWords, w);
    }
    return voice;
}

bool is_harmonic_track_name(const fs::path& file)
{
    const std::string name = platform::to_utf8_lossy(file.filename().native());
    if (is_percussion_track(name)) return false;
    const std::vector<std::string> words = chart_text_words(name);
    return std::none_of(words.begin(), words.end(), [](const std::string& w) { return holds(kGuideWords, w); });
}

std::optional<std::size_t> find_vocal_track(std::span<const fs::path> tracks)
{
    // When several names qualify the caller's order decides: with "Lead Vocal.wav" before
    // "Voz.wav" the former is taken.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (is_vocal_track_name(tracks[i])) return i;
    }
    return std::nullopt;
}

std::optional<std::vector<float>> find_harmonic_track(std::span<const fs::path> tracks, std::size_t& position,
                                                      const fs::path& vocal, std::uint32_t rate)
{
    while (position < tracks.size()) {
        // The position moves on before the track is examined, so a skipped or unreadable track is
        // not tried again on the next call.
        const fs::path& track = tracks[position++];
        if (track == vocal || !is_harmonic_track_name(track)) continue;
        auto audio = read_mono(track);
        if (!audio) continue;
        // Nothing here resamples, so a track at another rate would place the same moment at a
        // different sample index than the voice does.
        if (audio->sample_rate != rate) {
            engine::logger(kLogTarget)->debug("{}: {} Hz, a voz tem {} Hz; a faixa fica de fora da harmonia",
                                              platform::path_text(track), audio->sample_rate, rate);
            continue;
        }
        return std::move(audio->samples);
    }
    return std::nullopt;
}

std::vector<SongPart> parts_from_sections(std::span<const ChartSection> sections)
{
    std::vector<SongPart> parts;
    parts.reserve(sections.size());
    for (const ChartSection& s : sections) parts.push_back({s.label, std::string(s.name), s.start_bar, s.bars});
    return parts;
}

Result<std::vector<ChartSection>> listen_lyrics(std::span<const fs::path> tracks, const BeatGrid& grid,
                                                std::uint32_t n, std::string_view chart_text,
                                                const JobProgressFn& progress, const LyricListenServices& services)
{
    const Chart chart = parse_chart(chart_text);
    if (!chart_has_lyrics(chart)) return Error{"nao achei letra no texto colado"};
    const std::optional<std::size_t> vocal_at = find_vocal_track(tracks);
    if (!vocal_at) return Error{"a musica nao tem faixa de voz para seguir a letra"};
    // Kept to leave this same file out of the harmony below.
    const fs::path& vocal_path = tracks[*vocal_at];
    auto vocal = read_mono(vocal_path);
    if (!vocal) return std::move(vocal).error();
    const std::uint32_t rate = vocal->sample_rate;
    // A rate of 0 would make chunks of no length: the track is as unreadable as a broken one.
    if (rate == 0) return Error{"erro ao decodificar " + platform::path_text(vocal_path) + ": taxa de amostragem 0"};
    // A view into vocal, which has to stay alive and unchanged until the mapping returns.
    const std::span<const float> samples = vocal->samples;

    auto model = speech_model(services, progress);
    if (!model) return std::move(model).error();

    const VoiceWindows windows = voice_windows(samples, rate);
    report(progress, kHearLyricsStage, 66.0F);
    auto first = hear_track(*model, samples, rate, windows, std::nullopt, [&](float done) {
        // Maps the share done to 66 to 78: a chunk that ends at 17 s of 50 s gives 66 + 0.34 * 12
        // = 70.08.
        report(progress, kHearLyricsStage, 66.0F + done * 100.0F * 0.12F);
    });
    if (!first) return std::move(first).error();

    report(progress, kHarmonyStage, 79.0F);
    std::vector<std::vector<float>> harmonic;
    for (std::size_t at = 0; auto track = find_harmonic_track(tracks, at, vocal_path, rate);) {
        harmonic.push_back(std::move(*track));
    }
    std::vector<std::span<const float>> harmonic_spans(harmonic.begin(), harmonic.end());
    PartSpans found = part_spans(harmonic_spans, samples, rate, grid, n);
    // Lets the decoded tracks go before a possible second hearing and the mapping. The spans over
    // them are emptied as well, since they would dangle.
    harmonic = {};
    harmonic_spans = {};
    AudioParts parts{std::move(found.spans), std::move(found.chroma)};

    std::vector<SungSegment> pieces = std::move(*first);
    // With 19 chart words the track is heard again; with 20 the first hearing's pieces go to the
    // mapping unfiltered.
    if (count_chart_words(chart, pieces) < kHitsToSkipSecondPass) {
        report(progress, kHearAgainStage, 80.0F);
        auto second = hear_track(*model, samples, rate, windows, prompt_of(chart), [&](float done) {
            report(progress, kHearAgainStage, 80.0F + done * 100.0F * 0.15F);
        });
        // An error here ends the job even though the first hearing left usable pieces.
        if (!second) return std::move(second).error();
        // The first hearing's pieces go even when the second one heard fewer chart words.
        pieces = keep_voiced_words(std::move(*second), windows);
    }

    // The mapping is handed the address of a local, so parts is valid only during the call.
    std::optional<std::vector<ChartSection>> sections =
        services.map ? services.map(chart, pieces, samples, grid, n, &parts)
                     : map_lyrics(chart, pieces, samples, grid, n, &parts);
    if (!sections) {
        return Error{"a letra colada quase nao aparece no que foi cantado: confira se a cifra e desta musica"};
    }
    return std::move(*sections);
}

}  // namespace tavrilen::library
