// tavrilen-analyze: runs the audio analysis on files and prints one line, `ok <JSON>` or
// `err <text>` (exit status 0 or 1). Every audio file is decoded to mono at its own rate.
//
//   tavrilen-analyze beats FILE        the `beats` reply exactly as the host answers detect_beats
//   tavrilen-analyze onsets FILE       [{"frame","level"}, ...] of the click detector
//   tavrilen-analyze tempo [--six-eight] [--drums FILE] [--bass FILE] MIX
//                                      {"bpm","first_beat","first_sound","drift_ms","confidence",
//                                      "tempo_drifts"} (6/8: the eighth-note pulse)
//   tavrilen-analyze parts --grid BPM,BEATS_PER_BAR,FIRST_BEAT,RATE --bars N [--vocal FILE]
//                    [--drums FILE] [ACCOMPANIMENT ...]
//                                      [{"name","base_name","start_bar","bars"}, ...]
//   tavrilen-analyze boundaries N [INDEX=VALUE ...]
//                                      the part boundaries of N bars whose boundary novelty is 0
//                                      except the entries given: [0, ..., N]
//   tavrilen-analyze peaks BINS SOURCE.json
//                                      the shell's `waveform` answer for a host whose wave source
//                                      is the file's content (its JSON form, or null)
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/codec/encode.h"
#include "app/codec/waveform_answer.h"
#include "library/analysis/beat_grid.h"
#include "library/analysis/click_onsets.h"
#include "library/analysis/song_parts.h"
#include "library/analysis/structure.h"
#include "library/analysis/tempo.h"
#include "library/song/beats.h"
#include "library/song/doc_files.h"
#include "platform/json/parse.h"
#include "platform/json/text_writer.h"
#include "tools/tool_files.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::library;
namespace fs = std::filesystem;

// Doubles as the error text for a missing or unknown command and for options that do not fit, so
// it goes out on the err line.
constexpr std::string_view kUsage =
    "uso: tavrilen-analyze beats ARQUIVO | onsets ARQUIVO | tempo [--six-eight] [--drums ARQUIVO] [--bass "
    "ARQUIVO] MIX | parts --grid BPM,TEMPOS,PRIMEIRO,TAXA --bars N [--vocal ARQUIVO] [--drums ARQUIVO] "
    "[ARQUIVO ...] | boundaries N [INDICE=VALOR ...] | peaks BINS FONTE.json";
// Upper limit on the bar count for parts and boundaries, tested before the count is used to size
// or drive anything.
constexpr std::uint64_t kMostBars = 100000;

// The one place that prints: the prefix and the exit status come from the same result, so they
// cannot disagree.
int answer(const Result<std::string>& r)
{
    const std::string line = r ? "ok " + *r : "err " + r.error().message();
    std::fputs((line + "\n").c_str(), stdout);
    return r ? 0 : 1;
}

// Accepts text only if the whole of it is one number. from_chars skips no spaces and takes no
// leading plus, so " 4", "+4", "4x" and empty text fail. For the unsigned types "-1" fails too,
// and a value too large for T is an error instead of wrapping round.
template <class T>
Result<T> number(std::string_view text)
{
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return Error("numero invalido: '" + std::string(text) + "'");
    return v;
}

Result<MonoAudio> decode(const std::string& path) { return read_mono(fs::path(path)); }

/** Decodes the files, which must share one rate.  */
Result<std::vector<MonoAudio>> decode_all(const std::vector<std::string>& paths)
{
    std::vector<MonoAudio> out;
    for (const std::string& p : paths) {
        auto a = decode(p);
        if (!a) return std::move(a).error();
        // Rates are compared with the first file's, which is enough to make them all equal. An
        // empty path list passes through and gives an empty result, which parts relies on when no
        // audio is named.
        if (!out.empty() && a->sample_rate != out.front().sample_rate) {
            return Error("os arquivos tem taxas diferentes (" + std::to_string(out.front().sample_rate) + " e " +
                         std::to_string(a->sample_rate) + " Hz)");
        }
        out.push_back(std::move(*a));
    }
    return out;
}

Result<std::string> beats(const std::string& path)
{
    auto d = detect_beats_in_file(path);
    if (!d) return std::move(d).error();
    // Wrapped as a host reply and written by the shared reply writer, so the text does not depend
    // on formatting done here. The clicks are reported as a count, not as a list.
    const HostReply reply{BeatsReply{d->grid, d->confidence, d->tempo_changes, d->clicks.size(), d->warnings}};
    std::string out;
    if (auto written = app::write_reply_json(reply, out); !written) return std::move(written).error();
    return out;
}

Result<std::string> onsets(const std::string& path)
{
    // The samples stay owned by this local while the detector reads them.
    auto a = decode(path);
    if (!a) return std::move(a).error();
    std::string out;
    json::TextWriter w(out);
    w.begin_array();
    for (const ClickOnset& c : click_onsets(a->samples, a->sample_rate)) {
        w.begin_object();
        w.u64_field("frame", c.frame);
        w.f32_field("level", c.level);
        w.end_object();
    }
    w.end_array();
    return out;
}

// Options may stand in any order around the one mix file. A second mix, an unknown option, or
// --drums or --bass as the last argument with no value ends in the usage error. When an option is
// repeated, the last value wins.
Result<std::string> tempo(const std::vector<std::string>& args)
{
    bool six_eight = false;
    std::optional<std::string> drums;
    std::optional<std::string> bass;
    std::optional<std::string> mix;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--six-eight") {
            six_eight = true;
        } else if ((args[i] == "--drums" || args[i] == "--bass") && i + 1 < args.size()) {
            (args[i] == "--drums" ? drums : bass) = args[i + 1];
            // Steps over the value just taken, which would otherwise be read as the mix file.
            ++i;
        } else if (!mix && !args[i].starts_with("--")) {
            mix = args[i];
        } else {
            return Error(std::string(kUsage));
        }
    }
    if (!mix) return Error(std::string(kUsage));
    // This order, mix, then drums, then bass, is the order in which the decoded audio is picked up
    // again below.
    std::vector<std::string> paths{*mix};
    if (drums) paths.push_back(*drums);
    if (bass) paths.push_back(*bass);
    auto audio = decode_all(paths);
    if (!audio) return std::move(audio).error();
    // Index 0 is the mix. The counter moves on only for stems that were given: with both, drums
    // are 1 and bass is 2; with bass alone, bass is 1.
    std::size_t next = 1;
    std::optional<std::span<const float>> drum_run;
    std::optional<std::span<const float>> bass_run;
    // The spans borrow the samples, so the decoded list must not be changed or released before the
    // estimate is done.
    if (drums) drum_run = std::span<const float>((*audio)[next++].samples);
    if (bass) bass_run = std::span<const float>((*audio)[next++].samples);
    const MonoAudio& m = (*audio)[0];
    // Both estimators take the same inputs and yield the same fields, so the option changes the
    // pulse that is searched for and not the form of the answer.
    auto t = six_eight ? estimate_grid(drum_run, bass_run, m.samples, m.sample_rate)
                       : estimate_tempo(drum_run, bass_run, m.samples, m.sample_rate);
    if (!t) return std::move(t).error();
    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    w.f64_field("bpm", t->bpm);
    w.u64_field("first_beat", t->first_beat);
    w.u64_field("first_sound", t->first_sound);
    w.f64_field("drift_ms", t->drift_ms);
    w.f32_field("confidence", t->confidence);
    w.bool_field("tempo_drifts", t->tempo_drifts);
    w.end_object();
    return out;
}

// Turns "120,4,0,44100" into a grid of 120 BPM, 4 beats a bar, first beat at frame 0 and 44,100
// frames a second.
Result<BeatGrid> parse_grid(std::string_view text)
{
    std::vector<std::string_view> parts;
    // Empty pieces are kept, so "120,4,0," still has four parts and fails later on the empty rate,
    // while a comma after a complete grid makes a fifth part and fails the count.
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (parts.size() != 4) return Error("grade invalida: use BPM,TEMPOS,PRIMEIRO,TAXA");
    auto bpm = number<double>(parts[0]);
    auto per_bar = number<std::uint32_t>(parts[1]);
    auto first = number<std::uint64_t>(parts[2]);
    auto rate = number<std::uint32_t>(parts[3]);
    if (!bpm || !per_bar || !first || !rate) return Error("grade invalida: use BPM,TEMPOS,PRIMEIRO,TAXA");
    // from_chars reads "inf" and "nan" as doubles, hence the finite test beside the sign test. A
    // first beat of 0 is allowed; zero beats per bar or a zero rate is not.
    if (!(std::isfinite(*bpm) && *bpm > 0.0) || *per_bar == 0 || *rate == 0) {
        return Error("grade invalida: andamento, tempos por compasso e taxa devem ser maiores que zero");
    }
    BeatGrid g;
    g.bpm = *bpm;
    g.beats_per_bar = *per_bar;
    g.first_beat = *first;
    g.sample_rate = *rate;
    return g;
}

// Plain arguments are collected as accompaniment in the order given, and options may be mixed in
// between. Grid and bar count are required; the audio files are all optional.
Result<std::string> parts(const std::vector<std::string>& args)
{
    std::optional<BeatGrid> grid;
    std::optional<std::uint32_t> bars;
    std::optional<std::string> vocal;
    std::optional<std::string> drums;
    std::vector<std::string> accompaniment;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // An option that comes last has no value, so it misses its own branch and, since it starts
        // with "--", falls through to the usage error.
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--grid" && has_value) {
            auto g = parse_grid(args[++i]);
            if (!g) return std::move(g).error();
            grid = *g;
        } else if (args[i] == "--bars" && has_value) {
            auto n = number<std::uint32_t>(args[++i]);
            if (!n) return std::move(n).error();
            if (*n > kMostBars) return Error("compassos demais: no maximo " + std::to_string(kMostBars));
            bars = *n;
        } else if (args[i] == "--vocal" && has_value) {
            vocal = args[++i];
        } else if (args[i] == "--drums" && has_value) {
            drums = args[++i];
        } else if (!args[i].starts_with("--")) {
            accompaniment.push_back(args[i]);
        } else {
            return Error(std::string(kUsage));
        }
    }
    if (!grid || !bars) return Error(std::string(kUsage));
    // Accompaniment first, then vocal, then drums: the signals are taken from the decoded list in
    // this same order.
    std::vector<std::string> paths = accompaniment;
    if (vocal) paths.push_back(*vocal);
    if (drums) paths.push_back(*drums);
    auto audio = decode_all(paths);
    if (!audio) return std::move(audio).error();
    PartSignals signals;
    // With no files there is no first element to read, so the signals keep their default rate.
    if (!audio->empty()) signals.sample_rate = audio->front().sample_rate;
    std::size_t next = 0;
    // The counter is declared outside the loop because it ends at the index after the
    // accompaniment. With two such files the vocal is 2 and the drums 3, or the drums are 2
    // without a vocal. The signals borrow the samples, so the decoded list must live until
    // detect_parts returns.
    for (; next < accompaniment.size(); ++next) signals.accompaniment.emplace_back((*audio)[next].samples);
    if (vocal) signals.vocal = std::span<const float>((*audio)[next++].samples);
    if (drums) signals.drums = std::span<const float>((*audio)[next++].samples);
    std::string out;
    json::TextWriter w(out);
    w.begin_array();
    for (const SongPart& p : detect_parts(signals, *grid, *bars)) {
        w.begin_object();
        w.str_field("name", p.name);
        w.str_field("base_name", p.base_name);
        w.u64_field("start_bar", p.start_bar);
        w.u64_field("bars", p.bars);
        w.end_object();
    }
    w.end_array();
    return out;
}

// Builds the novelty curve by hand, so the boundary search can be run on chosen values without any
// audio.
Result<std::string> boundaries(const std::vector<std::string>& args)
{
    if (args.empty()) return Error(std::string(kUsage));
    auto n = number<std::uint64_t>(args[0]);
    if (!n) return std::move(n).error();
    if (*n > kMostBars) return Error("compassos demais: no maximo " + std::to_string(kMostBars));
    // N bars have N + 1 edges, counting both the start and the end, so 8 bars need entries 0 to 8.
    // The limit above keeps this allocation small.
    std::vector<float> novelty(*n + 1, 0.0F);
    for (std::size_t i = 1; i < args.size(); ++i) {
        // Splits at the first equals sign: "3=0.5" puts 0.5 at edge 3. A repeated index overwrites
        // the earlier value.
        const std::size_t eq = args[i].find('=');
        if (eq == std::string::npos) return Error("entrada invalida: '" + args[i] + "' (use INDICE=VALOR)");
        auto index = number<std::uint64_t>(std::string_view(args[i]).substr(0, eq));
        if (!index) return std::move(index).error();
        auto value = number<float>(std::string_view(args[i]).substr(eq + 1));
        if (!value) return std::move(value).error();
        // An index equal to N is valid, being the edge after the last bar; anything beyond would
        // write outside the list.
        if (*index > *n) return Error("indice " + std::to_string(*index) + " fora de 0.." + std::to_string(*n));
        novelty[*index] = *value;
    }
    std::string out;
    json::TextWriter w(out);
    w.begin_array();
    for (std::uint64_t b : best_boundaries(novelty, *n)) w.u64(b);
    w.end_array();
    return out;
}

// Checks in stages, from bin count to file to JSON to wave source, and the first failure is the
// answer. The source is then wrapped as a host reply, the form the waveform code takes.
Result<std::string> peaks(const std::vector<std::string>& args)
{
    if (args.size() != 2) return Error(std::string(kUsage));
    auto bins = number<std::uint64_t>(args[0]);
    if (!bins) return std::move(bins).error();
    auto bytes = tools::read_tool_input(fs::path(args[1]));
    if (!bytes) return std::move(bytes).error();
    auto tree = json::parse(std::string_view(*bytes));
    if (!tree) return std::move(tree).error().wrap("fonte da forma de onda invalida");
    auto source = wave_source_from_json(*tree);
    if (!source) return std::move(source).error();
    return app::waveform_answer(HostReply{WaveSourceReply{std::move(*source)}}, *bins, app::analysis_waveform_peaks());
}

// Picks the command by its first argument. For beats and onsets the argument count is part of the
// test, so a wrong count reaches the usage error at the end; the other commands check their own
// arguments.
Result<std::string> run(const std::vector<std::string>& args)
{
    if (args.empty()) return Error(std::string(kUsage));
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "beats" && rest.size() == 1) return beats(rest[0]);
    if (command == "onsets" && rest.size() == 1) return onsets(rest[0]);
    if (command == "tempo") return tempo(rest);
    if (command == "parts") return parts(rest);
    if (command == "boundaries") return boundaries(rest);
    if (command == "peaks") return peaks(rest);
    return Error(std::string(kUsage));
}

}  // namespace

int main(int argc, char** argv)
{
    // Drops the program name, so the command is element 0 in run.
    const std::vector<std::string> args(argv + 1, argv + argc);
    return answer(run(args));
}
