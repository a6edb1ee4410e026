// tavrilen-chart guesses, grid, place, order and map: the lyric mapping and its stages.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>

#include "library/charts/block_order.h"
#include "library/charts/block_placement.h"
#include "library/charts/chart.h"
#include "library/charts/chart_align_input.h"
#include "library/charts/lyric_votes.h"
#include "library/charts/map_lyrics.h"
#include "library/charts/map_lyrics_input.h"
#include "library/song/beats.h"
#include "library/song/doc_files.h"
#include "platform/json/text_writer.h"
#include "tools/chart/commands.h"
#include "tools/chart/io.h"

namespace tavrilen::tools::chart {

namespace {

using namespace tavrilen::library;

// Sent through print_answer as an error, so the usage text appears on standard output after "err "
// and the status is 1.
int usage(const std::string& text) { return print_answer(Error("uso: tavrilen-chart " + text)); }

// A missing key is written as null, so it still takes its place in the list and positions stay
// aligned.
void write_key(json::TextWriter& w, const std::optional<BlockKey>& key)
{
    if (key) w.u64(*key); else w.null();
}

void write_keyed_spans(json::TextWriter& w, const std::vector<KeyedSpan>& spans)
{
    w.begin_array();
    for (const KeyedSpan& s : spans) {
        w.begin_object();
        w.u64_field("start_bar", s.start_bar);
        w.u64_field("bars", s.bars);
        w.key("key");
        write_key(w, s.key);
        w.end_object();
    }
    w.end_array();
}

// Turns one line of guesses into an object with the cleaned guesses and the spans made from them.
Result<std::string> guesses_line(const std::string& line)
{
    auto guesses = read_guess_line(line);
    if (!guesses) return std::move(guesses).error();
    // Changes the list in place and must come before both uses below, so that the printed guesses
    // are the ones the spans were built from.
    clean_guesses(*guesses);
    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    w.key("guesses");
    w.begin_array();
    for (const auto& g : *guesses) write_key(w, g);
    w.end_array();
    w.key("spans");
    write_keyed_spans(w, spans_from_guesses(*guesses));
    w.end_object();
    return out;
}

// Answers two independent lists of queries against one grid: index values go through bar_index_at
// and start values through bar_start_at. Results keep the order of the request, and an empty list
// gives an empty array.
Result<std::string> grid_answer()
{
    auto req = read_grid_request(read_stdin());
    if (!req) return std::move(req).error();
    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    w.key("index");
    w.begin_array();
    for (double f : req->index) w.u64(bar_index_at(req->grid, f));
    w.end_array();
    w.key("start");
    w.begin_array();
    for (std::uint64_t b : req->start) w.u64(bar_start_at(req->grid, b));
    w.end_array();
    w.end_object();
    return out;
}

// Adds the path to a read error, while a parse error is passed on as parse_chart gave it.
Result<Chart> read_chart(const std::string& path)
{
    auto text = read_file_bytes(path, chart_text_limit().bytes());
    if (!text) return std::move(text).error().wrap("ler a cifra '" + path + "'");
    return parse_chart(*text);
}

Result<std::string> read_input(const std::string& path)
{
    auto text = read_tool_input(path);
    if (!text) return std::move(text).error().wrap("ler a entrada '" + path + "'");
    return text;
}

/** place and order: the stage over an align input.  */
Result<std::string> stage_answer(const std::string& stage, const std::string& chart_path, const std::string& input_path)
{
    auto chart = read_chart(chart_path);
    if (!chart) return std::move(chart).error();
    auto input = read_input(input_path);
    if (!input) return std::move(input).error();
    auto req = read_align_request(*input);
    if (!req) return std::move(req).error();
    std::string out;
    json::TextWriter w(out);
    // Any stage name other than "place" falls through to the ordered placement below; the two
    // callers pass just "place" and "order".
    if (stage == "place") {
        const auto spans = place_chart_blocks(chart->blocks, req->words, req->voiced, req->n);
        if (spans) write_keyed_spans(w, *spans); else w.null();
        return out;
    }
    const auto spans = place_blocks_in_order(chart->blocks, req->words, req->voiced, req->n);
    // No placement is a valid answer, printed as null with status 0, and distinct from an empty
    // array.
    if (!spans) {
        w.null();
        return out;
    }
    w.begin_array();
    for (const NamedSpan& s : *spans) {
        w.begin_object();
        w.u64_field("start_bar", s.start_bar);
        w.u64_field("bars", s.bars);
        w.str_field("name", s.name);
        w.end_object();
    }
    w.end_array();
    return out;
}

// Loads the chart, the request and, if one is named, the vocal recording, then runs the whole
// mapping. The first failure ends it, before anything is computed.
Result<std::string> map_answer(const std::string& chart_path, const std::string& input_path)
{
    auto chart = read_chart(chart_path);
    if (!chart) return std::move(chart).error();
    auto input = read_input(input_path);
    if (!input) return std::move(input).error();
    auto req = read_map_request(*input);
    if (!req) return std::move(req).error();
    // Stays empty when the request names no vocal, and the mapping is then called with no samples.
    std::vector<float> samples;
    if (req->vocal) {
        // Relative to the input file's folder: in/map.json with "v.wav" reads in/v.wav.
        const std::filesystem::path wav = std::filesystem::path(input_path).parent_path() / *req->vocal;
        auto audio = read_mono(wav);
        if (!audio) return std::move(audio).error().wrap("ler a voz '" + wav.string() + "'");
        samples = std::move(audio->samples);
    }
    // The optional parts are passed as a pointer, null when absent. It points into req, which must
    // stay alive through the call.
    const auto sections = map_lyrics(*chart, req->segments, samples, req->grid, req->n,
                                     req->parts ? &*req->parts : nullptr);
    std::string out;
    json::TextWriter w(out);
    if (!sections) {
        w.null();
        return out;
    }
    write_sections(w, *sections);
    return out;
}

/** Runs `body`, answering an exhausted memory in words.  */
template <class F>
int guarded(F body)
{
    // Other exceptions pass through. Each answer is built as a complete string before it is
    // printed, so running out of memory while building one leaves no half-written JSON on the
    // output.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return print_answer(Error("memoria insuficiente para mapear esta cifra"));
    }
}

}  // namespace

// Handles its input line by line, so one run can answer many independent lists.
int cmd_guesses(const std::vector<std::string>& args)
{
    if (!args.empty()) return usage("guesses (uma lista de grupos ou null por linha da entrada padrao)");
    return guarded([] {
        int status = 0;
        std::string line;
        while (std::getline(std::cin, line)) {
            // A blank line, including one holding just a carriage return, gets no answer, so
            // output lines match the non-blank input lines.
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            // A bad line prints its error and the loop continues; the status remembers that at
            // least one failed. With three lines and a bad second one, three answers appear and
            // the status is 1.
            if (print_answer(guesses_line(line)) != 0) status = 1;
        }
        return status;
    });
}

int cmd_grid(const std::vector<std::string>& args)
{
    if (!args.empty()) return usage("grid (entrada pela entrada padrao)");
    // The request is read inside the guard, so an input too large for memory also ends in an error
    // line.
    return guarded([] { return print_answer(grid_answer()); });
}

int cmd_place(const std::vector<std::string>& args)
{
    if (args.size() != 2) return usage("place CIFRA ENTRADA.json");
    return guarded([&] { return print_answer(stage_answer("place", args[0], args[1])); });
}

int cmd_order(const std::vector<std::string>& args)
{
    if (args.size() != 2) return usage("order CIFRA ENTRADA.json");
    // Takes the same files as place, but its spans carry block names where those of place carry
    // keys.
    return guarded([&] { return print_answer(stage_answer("order", args[0], args[1])); });
}

int cmd_map(const std::vector<std::string>& args)
{
    if (args.size() != 2) return usage("map CIFRA ENTRADA.json");
    return guarded([&] { return print_answer(map_answer(args[0], args[1])); });
}

}  // namespace tavrilen::tools::chart
