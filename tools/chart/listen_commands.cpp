// tavrilen-chart voiced, tracks and listen.
#include "tools/chart/listen_commands.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "library/charts/chart.h"
#include "library/charts/lyric_listen.h"
#include "library/song/song_map_json.h"
#include "library/speech/fake_recognizer.h"
#include "library/speech/voiced_input.h"
#include "library/speech/voiced_words.h"
#include "library/speech/whisper/whisper_model.h"
#include "platform/json/parse.h"
#include "platform/json/text_writer.h"
#include "platform/utf8.h"
#include "tools/chart/io.h"

namespace tavrilen::tools::chart {

namespace {

namespace fs = std::filesystem;
using namespace tavrilen::library;

constexpr const char* kListenUsage = "uso: tavrilen-chart listen (--model ARQUIVO | --fake ROTEIRO) CIFRA ENTRADA.json";

// The parsed input file, with track paths already resolved so the job does not depend on the
// current folder.
struct ListenInput {
    BeatGrid grid;
    std::uint32_t n = 0;
    std::vector<fs::path> tracks;
};

// Stops at the first problem and returns it as text. The presence of all three keys is checked
// before any at() call, and each type before its get().
Result<ListenInput> read_listen_input(const fs::path& file)
{
    auto text = read_file(file);
    if (!text) return std::move(text).error();
    auto parsed = json::parse(*text);
    if (!parsed) return Error{"entrada invalida: " + parsed.error().message()};
    const json::Value& in = *parsed;
    if (!in.is_object() || !in.contains("grid") || !in.contains("n") || !in.contains("tracks")) {
        return Error{"entrada invalida: esperava {\"grid\",\"n\",\"tracks\"}"};
    }
    ListenInput out;
    auto grid = read_beat_grid(in.at("grid"), json::Dialect::command);
    if (!grid) return Error{"entrada invalida: " + grid.error().message()};
    out.grid = std::move(*grid);
    const json::Value& n = in.at("n");
    // The unsigned test rejects negatives and fractions. The range test comes before the narrowing
    // cast, so 4294967296 is refused instead of becoming 0.
    if (!n.is_number_unsigned() || n.get<std::uint64_t>() > UINT32_MAX) {
        return Error{"entrada invalida: \"n\" deve ser um numero inteiro sem sinal"};
    }
    out.n = static_cast<std::uint32_t>(n.get<std::uint64_t>());
    const json::Value& tracks = in.at("tracks");
    if (!tracks.is_array()) return Error{"entrada invalida: \"tracks\" deve ser uma lista de caminhos"};
    for (const json::Value& t : tracks) {
        if (!t.is_string()) return Error{"entrada invalida: \"tracks\" deve ser uma lista de caminhos"};
        // With an input file in/song.json, "a.wav" becomes in/a.wav. An absolute path replaces the
        // folder entirely, as the path operator defines.
        out.tracks.push_back(file.parent_path() / fs::path(t.get<std::string>()));
    }
    return out;
}

// Shows what the job asked of the fake recognizer: the number of states, then one object per run
// with its sample count and settings. Unset optional settings appear as null.
void write_fake_line(const FakeRecognizer& fake)
{
    std::string out = "fake ";
    json::TextWriter w(out);
    w.begin_object();
    w.key("states");
    w.u64(fake.states());
    w.key("runs");
    w.begin_array();
    for (const FakeRunRecord& r : fake.runs()) {
        w.begin_object();
        w.key("samples");
        w.u64(r.samples);
        write_optional(w, "language", r.settings.language);
        write_optional(w, "initial_prompt", r.settings.initial_prompt);
        w.key("token_timestamps");
        w.boolean(r.settings.token_timestamps);
        w.key("max_len");
        w.i64(r.settings.max_len);
        w.key("split_on_word");
        w.boolean(r.settings.split_on_word);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    print_line(out);
}

}  // namespace

// Reads the whole of standard input as one request and prints the surviving segments as one JSON
// line.
int cmd_voiced(const std::vector<std::string>& args)
{
    if (!args.empty()) return fail("uso: tavrilen-chart voiced");
    const std::string text{std::istreambuf_iterator<char>(std::cin), {}};
    auto request = read_voiced_request(text);
    if (!request) return fail(request.error().message());
    // The segments are moved out, so the request must not be asked for them after this line.
    const std::vector<HeardPiece> kept = keep_voiced_words(std::move(request->segments), request->samples, request->rate);
    std::string out;
    json::TextWriter w(out);
    w.begin_array();
    for (const HeardPiece& p : kept) {
        w.begin_object();
        w.key("frame");
        w.u64(p.frame);
        w.key("text");
        w.string(p.text);
        w.end_object();
    }
    w.end_array();
    print_line(out);
    return 0;
}

// Works on the names alone and opens no file.
int cmd_tracks(const std::vector<std::string>& args)
{
    const std::vector<fs::path> tracks(args.begin(), args.end());
    // An index into tracks, which has the same order as args, so it also finds the name exactly as
    // typed.
    const std::optional<std::size_t> vocal = find_vocal_track(tracks);
    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    write_optional(w, "vocal", vocal ? std::optional<std::string>(args[*vocal]) : std::nullopt);
    w.key("harmonic");
    w.begin_array();
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // Compares paths, not positions: if index 0 is the vocal and index 2 repeats its name,
        // both stay out of the harmonic list. The !vocal test must come first, because *vocal has
        // no value otherwise.
        if ((!vocal || tracks[i] != tracks[*vocal]) && is_harmonic_track_name(tracks[i])) w.string(args[i]);
    }
    w.end_array();
    w.end_object();
    print_line(out);
    return 0;
}

int cmd_listen(const std::vector<std::string>& args)
{
    // The option must come first, and args[1] is then either the model file or the fake's script.
    if (args.size() != 4 || (args[0] != "--model" && args[0] != "--fake")) return fail(kListenUsage);
    const bool faked = args[0] == "--fake";
    // The chart and the input are read before any recognizer is loaded, so a bad file fails early.
    auto chart = read_file(args[2], library::chart_text_limit().bytes());
    if (!chart) return fail(chart.error().message());
    auto input = read_listen_input(args[3]);
    if (!input) return fail(input.error().message());

    // Shared ownership: the job gets the fake through load_model, while this pointer keeps it
    // alive so its recorded runs can be read afterwards. It stays null with a real model.
    std::shared_ptr<FakeRecognizer> fake;
    LyricListenServices services;
    const fs::path model_file = args[1];
    // Answers with the path from the command line, so no search for an installed model takes
    // place.
    services.find_model = [model_file] { return std::optional<fs::path>(model_file); };
    if (faked) {
        auto loaded = load_fake_recognizer(model_file);
        if (!loaded) return fail(loaded.error().message());
        fake = std::move(*loaded);
        // Ignores the path it is given and wraps the fake loaded above, so a broken script is
        // reported before the job starts.
        services.load_model = [fake](const std::string&) -> Result<SpeechModel> { return SpeechModel(fake); };
    } else {
        services.load_model = [](const std::string& path) { return load_speech_model(path); };
    }

    // The last progress line printed. The callback holds it by reference, so it must outlive the
    // listen_lyrics call.
    std::string last;
    const JobProgressFn progress = [&last](const std::string& stage, float percent) {
        char number[32];
        std::snprintf(number, sizeof number, "%.1f", static_cast<double>(percent));
        std::string line = std::string("progress ") + number + " " + stage;
        // Compared after rounding to one decimal, so 12.31 and 12.34 in the same stage both read
        // 12.3 and print one line. A new stage prints even at the same percentage.
        if (line == last) return;
        print_line(line);
        last = std::move(line);
    };
    auto sections = listen_lyrics(input->tracks, input->grid, input->n, *chart, progress, services);
    // Comes before the error check, so the recorded runs are shown even when the job failed.
    if (fake) write_fake_line(*fake);
    if (!sections) return fail(sections.error().message());
    std::string out = "ok ";
    json::TextWriter w(out);
    write_sections(w, *sections);
    print_line(out);
    return 0;
}

}  // namespace tavrilen::tools::chart
