// tavrilen-stems: the stem separation services from the command line, one line on stdout:
// "ok <payload>" or "err <text>" (causes joined by ": ").
//
//   tavrilen-stems separate IN OUTDIR [--best] [--simple] [--no-keys-live]
//       separates IN into OUTDIR (the working folder); models from TAVRILEN_STEM_MODEL,
//       TAVRILEN_VOCAL_MODEL, TAVRILEN_NO_VOCAL_MODEL, TAVRILEN_FT_MODELS, else the lookup and the
//       download. Prints {"kept_files":[...],"silent_stems":[...],"stem_notes":[...]}; every
//       progress change goes to stderr as "<percent> <stage>".
//   tavrilen-stems stem-wav OUT.wav [L R ...]
//       writes one stem file from the given sample pairs; prints {"frames":N,"sum_squares":X}.
//   tavrilen-stems model FILE URL ENV LABEL
//       finds or downloads a model file; prints its path.
//   tavrilen-stems write-wav OUT CHANNELS RATE [SAMPLE ...]
//       the dithered 16-bit WAV writer; prints {"frames":N}.
//   tavrilen-stems stretch IN OUT FACTOR
//       the program's own time stretch of a whole file; prints {"frames":M}.
//   tavrilen-stems render IN OUT SEMITONES FACTOR [--vocal]
//       a key and tempo render through the stretcher; prints {"frames":M}.
//   tavrilen-stems retime-click IN OUT FACTOR
//       a click or guide track moved click by click; prints {"frames":M}, or "declined" with
//       nothing written.
//   tavrilen-stems prepared-path TRACK SEMITONES SPEED [Vs|Click|GuidePt|GuideEn]
//       the prepared copy's path for that track in a song at that key and speed.
//   tavrilen-stems label SEMITONES SPEED [BPM BEATS_PER_BAR]
//       the text naming a song's key and tempo change.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/song/audio_file.h"
#include "library/song/prepared.h"
#include "library/stems/click_retime.h"
#include "library/stems/key_preparation.h"
#include "library/stems/model_files.h"
#include "library/stems/separation.h"
#include "library/stems/stem_wav.h"
#include "library/stems/stretch.h"
#include "library/stems/track_render.h"
#include "platform/json/text_writer.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::library;
namespace fs = std::filesystem;

// The returned 0 travels back through the command's function and main to become the exit status,
// so a command ends with "return ok(...)". The payload must hold no line break, or the result
// would no longer be one line.
int ok(const std::string& payload)
{
    std::printf("ok %s\n", payload.c_str());
    return 0;
}

// Failures go to stdout too, so a caller reads success and failure from the same stream and tells
// them apart by the first word or by the exit status, 1 here against 0.
int err(const std::string& text)
{
    std::printf("err %s\n", text.c_str());
    return 1;
}

// Goes through err, so a malformed command still gives one "err" line and status 1. The adjacent
// literals join into a single string with no line break in it; keep it that way when adding a
// command.
int usage()
{
    return err("uso: tavrilen-stems separate IN OUTDIR [--best] [--simple] [--no-keys-live] | "
               "stem-wav OUT.wav [L R ...] | model FILE URL ENV LABEL | write-wav OUT CHANNELS RATE [SAMPLE ...] | "
               "stretch IN OUT FACTOR | render IN OUT SEMITONES FACTOR [--vocal] | retime-click IN OUT FACTOR | "
               "prepared-path TRACK SEMITONES SPEED [Vs|Click|GuidePt|GuideEn] | "
               "label SEMITONES SPEED [BPM BEATS_PER_BAR]");
}

// Expects the writer to be inside an open object, since it writes a key first. An empty list still
// writes its key, with an empty array, so a reader finds all three lists whatever the separation
// produced.
void string_list(json::TextWriter& w, std::string_view key, const std::vector<std::string>& items)
{
    w.key(key);
    w.begin_array();
    for (const std::string& s : items) w.string(s);
    w.end_array();
}

// The options after the two paths may come in any order and repeat without effect. An unknown one
// returns before the separation starts, so a mistyped option costs no work.
int separate(const std::vector<std::string>& args)
{
    if (args.size() < 2) return usage();
    bool best = false;
    bool simple = false;
    bool keys_live = true;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--best") best = true;
        else if (args[i] == "--simple") simple = true;
        else if (args[i] == "--no-keys-live") keys_live = false;
        else return usage();
    }
    // Captures nothing, so it depends on no variable of this function. Writing to stderr keeps
    // stdout down to the one result line.
    const JobProgressFn progress = [](const std::string& stage, float percent) {
        std::string text;
        json::TextWriter w(text);
        w.f32(percent);
        std::fprintf(stderr, "%s %s\n", text.c_str(), stage.c_str());
    };
    Result<SeparationResult> r = run_stem_separation(args[0], args[1], progress, best, simple, keys_live);
    if (!r) return err(r.error().message());
    std::vector<std::string> kept;
    for (const fs::path& p : r->kept_files) kept.push_back(p.string());
    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    string_list(w, "kept_files", kept);
    string_list(w, "silent_stems", r->silent_stems);
    string_list(w, "stem_notes", r->stem_notes);
    w.end_object();
    return ok(out);
}

int stem_wav(const std::vector<std::string>& args)
{
    // OUT is followed by whole pairs, so what remains after it must be even: OUT alone leaves 0
    // and writes a file with no frames, OUT 0.5 -0.5 leaves 2 and gives one frame, OUT 0.5 leaves
    // 1 and is refused. This is also what makes args[i + 1] below valid.
    if (args.empty() || (args.size() - 1) % 2 != 0) return usage();
    std::vector<float> left;
    std::vector<float> right;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        char* end_l = nullptr;
        char* end_r = nullptr;
        const float l = std::strtof(args[i].c_str(), &end_l);
        const float r = std::strtof(args[i + 1].c_str(), &end_r);
        // strtof leaves the end pointer at the start when it reads no number, which catches "" and
        // "abc"; a character left over after the number catches "0.5x".
        if (end_l == args[i].c_str() || *end_l != '\0' || end_r == args[i + 1].c_str() || *end_r != '\0') {
            // Repeats the left test to choose which text to quote: the left sample if it is bad,
            // even when both are, otherwise the right one.
            return err("amostra invalida: '" + (end_l == args[i].c_str() || *end_l != '\0' ? args[i] : args[i + 1]) + "'");
        }
        left.push_back(l);
        right.push_back(r);
    }
    // Created only after every sample has parsed, so a bad sample returns before the output path
    // is touched.
    Result<StemWav> wav = wav_create(args[0]);
    if (!wav) return err(wav.error().message());
    if (Result<void> wrote = wav_write_stereo(*wav, left, right); !wrote) return err(wrote.error().message());
    // Both totals are copied before wav_finish gets the object, so the printed values don't depend
    // on what finishing does to it. They are printed only if finishing succeeds.
    const std::uint64_t frames = wav->frames;
    const double sum = wav->sum_squares;
    if (Result<void> done = wav_finish(*wav); !done) return err(done.error().message());
    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    w.key("frames");
    w.u64(frames);
    w.key("sum_squares");
    w.f64(sum);
    w.end_object();
    return ok(out);
}

int model(const std::vector<std::string>& args)
{
    if (args.size() != 4) return usage();
    // The braces fill the spec by position, so the order of the arguments on the command line has
    // to match the order ModelSpec expects.
    const ModelSpec spec{args[0], args[1], args[2], args[3]};
    const JobProgressFn progress = [](const std::string& stage, float percent) {
        std::string text;
        json::TextWriter w(text);
        w.f32(percent);
        std::fprintf(stderr, "%s %s\n", text.c_str(), stage.c_str());
    };
    Result<fs::path> path = ensure_model_file(spec, progress);
    if (!path) return err(path.error().message());
    return ok(path->string());
}

/** A whole decimal number within [lo, hi].  */
std::optional<long> whole_in(const std::string& text, long lo, long hi)
{
    char* end = nullptr;
    // strtol reports overflow through errno but never clears it, so a value left by an earlier
    // call would make a good number look out of range.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The empty text needs its own test: strtol returns 0 for it with the end pointer on the
    // terminator, which would pass as 0 in a range such as -12 to 12. "12x" fails on the leftover
    // "x", and a number too big for long fails on errno.
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) return std::nullopt;
    return v;
}

/** A finite number within [lo, hi].  */
std::optional<double> number_in(const std::string& text, double lo, double hi)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // isfinite is what refuses "nan", because both range comparisons are false for it. Overflow
    // comes back as infinity and is refused here as well, so errno isn't needed.
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return std::nullopt;
    return v;
}

// Returns ok's status, so the commands that report a length can end with it directly.
int frames_payload(std::uint64_t frames)
{
    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    w.key("frames");
    w.u64(frames);
    w.end_object();
    return ok(out);
}

// Tempo factors the tools accept: wide enough for trials, bounded so that a result stays sane.
std::optional<double> factor_arg(const std::string& text) { return number_in(text, 0.1, 10.0); }
// Ends with an open quote: the caller appends the rejected text and the closing quote. The same
// holds for kBadSemitones.
constexpr const char* kBadFactor = "o fator de andamento vai de 0.1 a 10: '";
constexpr const char* kBadSemitones = "os meios-tons vao de -12 a 12: '";

// Counts frames by reading the whole file back. Samples of all channels sit in one list, so 88200
// samples in 2 channels are 44100 frames. The max avoids dividing by zero channels, and a file
// that can't be read counts as 0 instead of raising an error.
std::uint64_t frames_in(const fs::path& path)
{
    auto a = read_audio_file(path);
    return a ? a->samples.size() / std::max<std::uint32_t>(a->channels, 1) : 0;
}

int write_wav(const std::vector<std::string>& args)
{
    if (args.size() < 3) return usage();
    const auto channels = whole_in(args[1], 1, 2);
    if (!channels) return err("o numero de canais vai de 1 a 2: '" + args[1] + "'");
    const auto rate = whole_in(args[2], 1, 768000);
    if (!rate) return err("taxa de amostragem invalida: '" + args[2] + "'");
    std::vector<float> samples;
    for (std::size_t i = 3; i < args.size(); ++i) {
        // The bound keeps the cast to float below finite, as float reaches only about 3.4e38.
        const auto v = number_in(args[i], -1e30, 1e30);
        if (!v) return err("amostra invalida: '" + args[i] + "'");
        samples.push_back(static_cast<float>(*v));
    }
    if (auto saved = save_wav_file(args[0], samples, static_cast<std::uint16_t>(*channels),
                                   static_cast<std::uint32_t>(*rate));
        !saved) {
        return err(saved.error().message());
    }
    return frames_payload(samples.size() / static_cast<std::size_t>(*channels));
}

int stretch(const std::vector<std::string>& args)
{
    if (args.size() != 3) return usage();
    const auto factor = factor_arg(args[2]);
    if (!factor) return err(kBadFactor + args[2] + "'");
    auto audio = read_audio_file(args[0]);
    if (!audio) return err(audio.error().message());
    const std::vector<float> out = time_stretch(*audio, *factor);
    if (auto saved = save_wav_file(args[1], out, static_cast<std::uint16_t>(audio->channels), audio->rate); !saved) {
        return err(saved.error().message());
    }
    // Counted from the samples in memory, without reading the saved file back as render does.
    return frames_payload(out.size() / audio->channels);
}

int render(const std::vector<std::string>& args)
{
    // A fifth argument is accepted only if it is "--vocal", which is why the call below can take
    // args.size() == 5 as the vocal flag.
    if (args.size() != 4 && !(args.size() == 5 && args[4] == "--vocal")) return usage();
    const auto semitones = whole_in(args[2], -12, 12);
    if (!semitones) return err(kBadSemitones + args[2] + "'");
    const auto factor = factor_arg(args[3]);
    if (!factor) return err(kBadFactor + args[3] + "'");
    // The call requires a progress counter; nothing here reads it.
    std::atomic<std::uint64_t> done{0};
    if (auto r = transpose_track_file(args[0], args[1], static_cast<std::int8_t>(*semitones), *factor, args.size() == 5,
                                      done);
        !r) {
        return err(r.error().message());
    }
    return frames_payload(frames_in(args[1]));
}

int retime_click(const std::vector<std::string>& args)
{
    if (args.size() != 3) return usage();
    const auto factor = factor_arg(args[2]);
    if (!factor) return err(kBadFactor + args[2] + "'");
    std::atomic<std::uint64_t> done{0};
    // Three outcomes: an error, a success holding false (declined) and a success holding true. The
    // error has to be tested first, because *handled is valid only on success.
    auto handled = retime_click_file(args[0], args[1], *factor, done);
    if (!handled) return err(handled.error().message());
    if (!*handled) return ok("declined");
    return frames_payload(frames_in(args[1]));
}

int prepared_path(const std::vector<std::string>& args)
{
    if (args.size() != 3 && args.size() != 4) return usage();
    const auto semitones = whole_in(args[1], -12, 12);
    if (!semitones) return err(kBadSemitones + args[1] + "'");
    const auto speed = number_in(args[2], 0.8, 1.2);
    if (!speed) return err("o andamento vai de 0.8 a 1.2: '" + args[2] + "'");
    // Only the path, file name and role are filled in; the other fields keep their defaults.
    SongTrack track;
    track.path = args[0];
    track.file = fs::path(args[0]).filename().string();
    const std::string role = args.size() == 4 ? args[3] : "Vs";
    if (role == "Vs") track.role = TrackRole::vs();
    else if (role == "Click") track.role = TrackRole::click();
    else if (role == "GuidePt") track.role = TrackRole::guide(Lang::Pt);
    else if (role == "GuideEn") track.role = TrackRole::guide(Lang::En);
    else return err("papel desconhecido: '" + role + "' (Vs, Click, GuidePt ou GuideEn)");
    // The role matters only through track_semitones, which turns the song's semitones into the
    // ones for this track. The speed is passed on as given.
    const auto copy = prepared_file_path(track.path, track_semitones(track, static_cast<std::int8_t>(*semitones)), *speed);
    if (!copy) return err("nao consegui ler '" + track.file + "'");
    return ok(copy->string());
}

int label(const std::vector<std::string>& args)
{
    // Three arguments are refused because the tempo and the beats per bar are only taken together.
    if (args.size() != 2 && args.size() != 4) return usage();
    const auto semitones = whole_in(args[0], -12, 12);
    if (!semitones) return err(kBadSemitones + args[0] + "'");
    const auto speed = number_in(args[1], 0.8, 1.2);
    if (!speed) return err("o andamento vai de 0.8 a 1.2: '" + args[1] + "'");
    Song song;
    song.transpose = static_cast<std::int8_t>(*semitones);
    song.speed = *speed;
    // Without these two arguments the song keeps its default grid, and the label is made from the
    // key and speed alone.
    if (args.size() == 4) {
        const auto bpm = number_in(args[2], 20, 400);
        if (!bpm) return err("o andamento da grade vai de 20 a 400 BPM: '" + args[2] + "'");
        const auto beats = whole_in(args[3], 1, 16);
        if (!beats) return err("o compasso vai de 1 a 16 tempos: '" + args[3] + "'");
        song.map.grid = BeatGrid{*bpm, static_cast<std::uint32_t>(*beats), 0, 44100, {}};
    }
    return ok(key_tempo_label(song));
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to come before argv[1] is read, since with no command that entry is null and can't
    // become a string.
    if (argc < 2) return usage();
    const std::string command = argv[1];
    // Drops the program name and the command, so args[0] is the first real argument: "label 2 1.1"
    // gives {"2", "1.1"}. With a command alone the list is empty, and each function checks its own
    // count before indexing.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "separate") return separate(args);
    if (command == "stem-wav") return stem_wav(args);
    if (command == "model") return model(args);
    if (command == "write-wav") return write_wav(args);
    if (command == "stretch") return stretch(args);
    if (command == "render") return render(args);
    if (command == "retime-click") return retime_click(args);
    if (command == "prepared-path") return prepared_path(args);
    if (command == "label") return label(args);
    return usage();
}
