// tavrilen-gen: the generated material of a song from the command line.
//
//   tavrilen-gen [--data DIR] SUB ...
//     recordings OUT                 the carried Portuguese words as OUT/<key>.wav, byte for byte
//     countin pt|en OUT              the count-in clips as OUT/countin-<j>.wav
//     words pt|en OUT NAME...        one clip per part name as OUT/word-<i>.wav
//     shift WAV FRAMES               silence before the audio (FRAMES > 0) or frames cut (< 0)
//     take FOLDER NAME TAKE.wav --start F --plan A:B[,...] --length N [--overwrite]
//                                    a take placed on the song and saved as a track
//     prepare FOLDER [--six-eight] --tempo BPM,FIRST_BEAT,SOUND_START[,CONFIDENCE[,VARIES 0|1]]
//             --parts NAME:START_BAR:BARS[,...]
//                                    a stems folder made into a song (click, guides, song.json)
//                                    with that tempo estimate and those parts in place of the
//                                    analysis; "progress <percent> <stage>" lines on the way
//     sections FOLDER --chart FILE --parts NAME:START_BAR:BARS[,...]
//                                    the song's sections rebuilt from a chord chart, the parts
//                                    given standing for what is heard in the tracks
//
// DIR is the data folder (its "voz" cache); without it the program's own. The last line is
// "ok [JSON or text]" or "err <text with causes>".
#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data_folder.h"
#include "library/host/record_take.h"
#include "library/loops/recorded_words.h"
#include "library/loops/spoken_words.h"
#include "library/song/audio_file.h"
#include "library/songmaker/chart_sections.h"
#include "library/charts/chart.h"
#include "library/songmaker/song_preparation.h"
#include "library/songmaker/wav_edit.h"
#include "platform/json/text_writer.h"
#include "platform/read_file.h"
#include "platform/utf8.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrilen;

// Also used as an error text: a malformed command line prints it after "err", so callers that read
// the last line need no separate case for it.
constexpr std::string_view kUsage =
    "uso: tavrilen-gen [--data PASTA] recordings SAIDA | countin pt|en SAIDA | words pt|en SAIDA NOME... | "
    "shift WAV QUADROS | take PASTA NOME TAKE.wav --start F --plan A:B[,...] --length N [--overwrite] | "
    "prepare PASTA [--six-eight] --tempo BPM,INICIO,SOM[,CONFIANCA[,VARIA]] --parts NOME:COMPASSO:COMPASSOS[,...] | "
    "sections PASTA --chart ARQUIVO --parts NOME:COMPASSO:COMPASSOS[,...]";

// Ends the run with the "err" line on standard output and status 1. The text goes through %s, so a
// percent sign in a path or an argument is printed as it is.
int fail(const std::string& text)
{
    std::printf("err %s\n", text.c_str());
    return 1;
}

// Accepts only a text that is a number from end to end: "12" passes, while "12x", "", " 12" and
// "+12" do not, nor does a value too large for T. On failure out may already have been written
// ("12x" leaves 12 in it), so callers must use it only after a true result.
template <class T>
bool parse_number(std::string_view text, T& out)
{
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && ptr == text.data() + text.size();
}

std::optional<library::Lang> parse_lang(std::string_view s)
{
    if (s == "pt") return library::Lang::Pt;
    if (s == "en") return library::Lang::En;
    return std::nullopt;
}

// Takes the whole result, error included, so callers can pass a generator's answer straight in.
// Files are numbered from 0 in clip order, and the closing line lists each clip's sample count:
// clips of 100 and 250 samples print {"clips":[100,250]}. A write error stops the run, leaving the
// clips already written in place.
int write_clips(const Result<std::vector<std::vector<float>>>& clips, const fs::path& out, std::string_view prefix)
{
    if (!clips) return fail(clips.error().message());
    std::error_code ec;
    fs::create_directories(out, ec);
    // A folder that already exists is not an error, so a second run writes into the same place.
    if (ec) return fail("nao consegui criar '" + platform::path_text(out) + "': " + ec.message());
    std::string json = "{\"clips\":[";
    for (std::size_t i = 0; i < clips->size(); ++i) {
        const auto& clip = (*clips)[i];
        auto written = library::write_mono_wav(out / (std::string(prefix) + std::to_string(i) + ".wav"), clip);
        if (!written) return fail(written.error().message());
        // The comma goes before each element but the first, which keeps the list valid JSON for no
        // clips, one or many. The closing bracket and brace are added when the line is printed.
        json += (i ? "," : "") + std::to_string(clip.size());
    }
    std::printf("ok %s]}\n", json.c_str());
    return 0;
}

int cmd_recordings(const fs::path& out)
{
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) return fail("nao consegui criar '" + platform::path_text(out) + "': " + ec.message());
    for (const auto& [key, wav] : library::recorded_words()) {
        // Binary mode keeps the bytes from being translated on platforms that convert line ends,
        // and trunc discards a longer file of the same name.
        std::ofstream f(out / (std::string(key) + ".wav"), std::ios::binary | std::ios::trunc);
        f.write(wav.data(), static_cast<std::streamsize>(wav.size()));
        // One test covers both steps: a stream that failed to open stays in the failed state
        // through the write.
        if (!f) return fail("nao consegui gravar '" + platform::path_text(out / (std::string(key) + ".wav")) + "'");
    }
    std::printf("ok\n");
    return 0;
}

int cmd_take(const std::vector<std::string>& a)
{
    // The first three arguments are the folder, the track name and the take file, so options are
    // read from index 3 on.
    if (a.size() < 3) return fail(std::string(kUsage));
    // Signed, unlike the length, so a take may be given a start below zero.
    std::int64_t start = 0;
    std::uint64_t length = 0;
    bool overwrite = false;
    // Zero is a valid start and a valid length to the parser, so whether each option was given is
    // kept apart from its value.
    bool have_start = false;
    bool have_length = false;
    std::vector<engine::PlanSegment> plan;
    for (std::size_t i = 3; i < a.size(); ++i) {
        if (a[i] == "--overwrite") {
            overwrite = true;
        } else if (a[i] == "--start" && i + 1 < a.size()) {
            have_start = parse_number(a[++i], start);
            if (!have_start) return fail("--start invalido: " + a[i]);
        } else if (a[i] == "--length" && i + 1 < a.size()) {
            have_length = parse_number(a[++i], length);
            if (!have_length) return fail("--length invalido: " + a[i]);
        } else if (a[i] == "--plan" && i + 1 < a.size()) {
            std::string_view rest = a[++i];
            // Takes one START:END per turn and appends it: "0:100,200:300" gives two segments. An
            // end equal to its start is accepted, a smaller one is refused. A trailing comma
            // leaves nothing to read and ends the loop, and a second --plan adds to the first.
            while (!rest.empty()) {
                const std::size_t comma = rest.find(',');
                const std::string_view item = rest.substr(0, comma);
                const std::size_t colon = item.find(':');
                engine::PlanSegment seg;
                if (colon == std::string_view::npos || !parse_number(item.substr(0, colon), seg.start) ||
                    !parse_number(item.substr(colon + 1), seg.end) || seg.end < seg.start) {
                    return fail("--plan invalido: " + std::string(item));
                }
                plan.push_back(seg);
                rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            }
        } else {
            return fail(std::string(kUsage));
        }
    }
    // An empty --plan value adds no segment and raises no error in the loop, so it is caught here
    // together with a missing option. Nothing has been read or saved up to this point.
    if (!have_start || !have_length || plan.empty()) return fail(std::string(kUsage));
    auto audio = library::read_audio_file(a[2]);
    if (!audio) return fail(audio.error().message());
    // Only the samples are moved out; the channel count and rate are still valid to read from the
    // same object.
    engine::Take take{std::move(audio->samples), start, audio->channels, audio->rate};
    auto saved = library::save_take(a[0], a[1], take, plan, length, overwrite);
    if (!saved) return fail(saved.error().message());
    // Prints just the file name, since the caller already knows the folder it passed in.
    std::printf("ok %s\n", platform::path_text(saved->filename()).c_str());
    return 0;
}

/** Splits at every `sep`.  */
std::vector<std::string_view> split(std::string_view text, char sep)
{
    // The pieces are views into text, so the text must outlive them.
    std::vector<std::string_view> out;
    // Empty pieces are kept: "a,,b" gives three pieces and an empty text gives one empty piece, so
    // the result is never empty. Callers count fields by this.
    for (std::size_t at = 0;;) {
        const std::size_t next = text.find(sep, at);
        out.push_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
        if (next == std::string_view::npos) return out;
        at = next + 1;
    }
}

std::optional<library::TempoEstimate> parse_tempo(std::string_view text)
{
    const auto f = split(text, ',');
    if (f.size() < 3 || f.size() > 5) return std::nullopt;
    library::TempoEstimate e;
    // Stands when the fourth field is left out, so a tempo of just three fields counts as fully
    // certain.
    e.confidence = 1.0F;
    if (!parse_number(f[0], e.bpm) || !parse_number(f[1], e.first_beat) || !parse_number(f[2], e.first_sound)) {
        return std::nullopt;
    }
    if (f.size() >= 4 && !parse_number(f[3], e.confidence)) return std::nullopt;
    if (f.size() == 5) {
        // Only the exact digits 0 and 1 are taken, so a word such as "true" makes the whole tempo
        // invalid instead of being read as no.
        if (f[4] != "0" && f[4] != "1") return std::nullopt;
        e.tempo_drifts = f[4] == "1";
    }
    return e;
}

/** NAME:START_BAR:BARS, ...; the kind is the name without its number.  */
std::optional<std::vector<library::SongPart>> parse_parts(std::string_view text)
{
    std::vector<library::SongPart> parts;
    for (std::string_view item : split(text, ',')) {
        // The two colons are searched from the right, so a name may itself hold colons: "Solo:
        // A:5:8" gives the name "Solo: A", start bar 5 and 8 bars. A comma cannot be part of a
        // name, because the list is split at commas first.
        const std::size_t b = item.rfind(':');
        // The test for 0 must come before the next search, where b - 1 would wrap around to the
        // largest index and search the whole item again. An empty item also ends here, so a list
        // that parses has at least one part.
        if (b == std::string_view::npos || b == 0) return std::nullopt;
        const std::size_t a = item.rfind(':', b - 1);
        if (a == std::string_view::npos || a == 0) return std::nullopt;
        library::SongPart p;
        p.name = std::string(item.substr(0, a));
        p.base_name = library::split_section_number(p.name).first;
        if (!parse_number(item.substr(a + 1, b - a - 1), p.start_bar) || !parse_number(item.substr(b + 1), p.bars)) {
            return std::nullopt;
        }
        parts.push_back(std::move(p));
    }
    return parts;
}

void print_progress(const std::string& stage, float percent)
{
    std::printf("progress %ld %s\n", std::lround(percent), stage.c_str());
    // Standard output into a pipe is usually held back in blocks; flushing lets a reading program
    // follow the progress while the work still runs.
    std::fflush(stdout);
}

void write_texts(json::TextWriter& w, std::string_view key, const std::vector<std::string>& texts)
{
    w.key(key);
    w.begin_array();
    for (const std::string& t : texts) w.string(t);
    w.end_array();
}

/** The options after FOLDER: flags, and values by name; an unknown one or a missing value is none.  */
std::optional<std::map<std::string, std::string>> parse_options(const std::vector<std::string>& a,
                                                                std::initializer_list<std::string_view> flags,
                                                                std::initializer_list<std::string_view> valued)
{
    std::map<std::string, std::string> out;
    // Starts after the folder at index 0. With no arguments at all the loop does not run and an
    // empty map comes back, so callers must test for the missing folder themselves.
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (std::find(flags.begin(), flags.end(), a[i]) != flags.end()) {
            // A flag is stored with an empty value, so its presence is asked with contains. Any
            // option given twice keeps its last value.
            out[a[i]] = "";
        } else if (std::find(valued.begin(), valued.end(), a[i]) != valued.end() && i + 1 < a.size()) {
            // The next argument is taken as the value whatever it looks like, even if it begins
            // with two dashes.
            out[a[i]] = a[i + 1];
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

int cmd_prepare(const std::vector<std::string>& a, const fs::path& cache)
{
    const auto opts = parse_options(a, {"--six-eight"}, {"--tempo", "--parts"});
    // The order matters: opts is tested before it is dereferenced, and this line also guarantees
    // the at calls and a[0] below.
    if (a.empty() || !opts || !opts->contains("--tempo") || !opts->contains("--parts")) return fail(std::string(kUsage));
    const auto estimate = parse_tempo(opts->at("--tempo"));
    if (!estimate) return fail("andamento invalido: " + opts->at("--tempo"));
    const auto parts = parse_parts(opts->at("--parts"));
    if (!parts) return fail("partes invalidas: " + opts->at("--parts"));

    library::PrepareServices services;
    // Stands in for the audio analysis: it ignores what it is handed and returns the estimate from
    // the command line. The estimate is captured by value, so the service holds its own copy.
    services.estimate_tempo = [e = *estimate](auto, auto, auto, std::uint32_t) -> Result<library::TempoEstimate> {
        return e;
    };
    // Both tempo questions get the same answer, so the grid cannot disagree with the tempo given.
    services.estimate_grid = services.estimate_tempo;
    // Returns the given parts unchanged, whatever grid it is handed.
    services.detect_parts = [p = *parts](auto, auto, auto, std::uint32_t, const library::BeatGrid&, std::uint32_t) {
        return p;
    };
    services.voice_cache = cache;
    auto out = library::prepare_from_chart(a[0], print_progress, opts->contains("--six-eight"), std::nullopt, services);
    if (!out) return fail(out.error().message());
    std::string text;
    json::TextWriter w(text);
    w.begin_object();
    write_texts(w, "files", out->files);
    write_texts(w, "messages", out->messages);
    w.key("bpm");
    w.f64(out->bpm);
    w.end_object();
    // Printed after the preparation has returned, so the progress lines come first and the result
    // stays the last line.
    std::printf("ok %s\n", text.c_str());
    return 0;
}

int cmd_sections(const std::vector<std::string>& a, const fs::path& cache)
{
    const auto opts = parse_options(a, {}, {"--chart", "--parts"});
    if (a.empty() || !opts || !opts->contains("--chart") || !opts->contains("--parts")) return fail(std::string(kUsage));
    // The parts are parsed before the chart is read or handed to keep_chart, so a mistake in them
    // ends the run before the song folder is worked on.
    const auto parts = parse_parts(opts->at("--parts"));
    if (!parts) return fail("partes invalidas: " + opts->at("--parts"));
    const auto chart = platform::read_file_bytes(opts->at("--chart"), library::chart_text_limit().bytes());
    if (!chart) return fail("nao consegui ler '" + opts->at("--chart") + "'");
    // Has to come before the parts are laid, since the song it returns is the input of that step.
    // If the later step fails, this one has already run.
    auto song = library::keep_chart(a[0], *chart);
    if (!song) return fail(song.error().message());
    auto out = library::lay_chart_parts(a[0], *song, *parts, print_progress, cache);
    if (!out) return fail(out.error().message());
    std::string text;
    json::TextWriter w(text);
    w.begin_object();
    write_texts(w, "messages", *out);
    w.end_object();
    std::printf("ok %s\n", text.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    fs::path data = engine::data_folder();
    // Recognised only ahead of the subcommand; further on it would be taken as one of the
    // subcommand's own arguments. Both words are removed, so the code below sees the same list
    // with or without it.
    if (args.size() >= 2 && args[0] == "--data") {
        data = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    // Tested after the data option is removed, because "--data DIR" alone leaves no subcommand to
    // read.
    if (args.empty()) return fail(std::string(kUsage));
    const std::string sub = args[0];
    // From here on index 0 is the first argument of the subcommand, which the size tests below and
    // the cmd_ functions count on.
    args.erase(args.begin());
    const fs::path cache = data / "voz";
    if (sub == "recordings" && args.size() == 1) return cmd_recordings(args[0]);
    // The two share the language check. The word list may be empty, which still creates the folder
    // and reports no clips if the generator succeeds.
    if ((sub == "countin" && args.size() == 2) || (sub == "words" && args.size() >= 2)) {
        const auto lang = parse_lang(args[0]);
        if (!lang) return fail("idioma invalido: " + args[0] + " (use pt ou en)");
        if (sub == "countin") return write_clips(library::count_in_clips(*lang, cache), args[1], "countin-");
        const std::vector<std::string> names(args.begin() + 2, args.end());
        return write_clips(library::section_word_clips(*lang, names, cache), args[1], "word-");
    }
    if (sub == "shift" && args.size() == 2) {
        std::int64_t frames = 0;
        // The count is signed and the parser accepts a leading minus but not a plus: "-480" is
        // read, "+480" is refused.
        if (!parse_number(args[1], frames)) return fail("quadros invalidos: " + args[1]);
        auto shifted = library::shift_wav_frames(args[0], frames);
        if (!shifted) return fail(shifted.error().message());
        std::printf("ok\n");
        return 0;
    }
    // These three are passed on without a size test because each checks its own arguments and
    // answers with the usage text. A known name with the wrong number of arguments above ends at
    // the last line instead.
    if (sub == "take") return cmd_take(args);
    if (sub == "prepare") return cmd_prepare(args, cache);
    if (sub == "sections") return cmd_sections(args, cache);
    return fail(std::string(kUsage));
}
