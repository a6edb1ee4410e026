/*
 * Answers the chart-alignment commands by turning text input into library structures, running one
 * library stage and writing its result as JSON text. The two commands that take files share a
 * loader that yields chart and request together, while the other two read standard input. Three
 * workers hand back a result or an error for the dispatcher to print; the line-by-line one prints
 * as it goes. An unknown command name gives an empty optional, so the caller can tell a command
 * that belongs elsewhere from one that failed.
 */
#include "tools/chart_align_commands.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <string_view>

#include "library/charts/chart_align.h"
#include "library/charts/chart_align_input.h"
#include "library/charts/chart_words.h"
#include "library/charts/repeat_lengths.h"
#include "library/song/doc_files.h"
#include "tools/tool_files.h"
#include "platform/json/text_writer.h"
#include "tools/chart/io.h"

namespace tavrilen::tools {

namespace {

using namespace tavrilen::library;

// Owns both parsed inputs, so it must outlive the views that harmony_of takes into the request.
struct Loaded {
    Chart chart;
    AlignRequest request;
};

// Stops at the first failure, with the chart tried before the input. Read failures are wrapped
// with the path involved; an error in the request's content is passed on as it comes.
Result<Loaded> load(const char* chart_path, const char* input_path)
{
    auto chart_text = read_file_bytes(chart_path, chart_text_limit().bytes());
    if (!chart_text) return std::move(chart_text).error().wrap(std::string("ler a cifra '") + chart_path + "'");
    auto input = read_tool_input(input_path);
    if (!input) return std::move(input).error().wrap(std::string("ler a entrada '") + input_path + "'");
    auto request = read_align_request(*input);
    if (!request) return std::move(request).error();
    return Loaded{parse_chart(*chart_text), std::move(*request)};
}

// Borrows from the request. An absent harmony stays nullopt instead of becoming an empty span, so
// the aligner can tell "not given" from "given with no entries".
std::optional<std::span<const HarmonyVector>> harmony_of(const AlignRequest& r)
{
    if (!r.harmony) return std::nullopt;
    return std::span<const HarmonyVector>(*r.harmony);
}

Result<std::string> align(const char* chart_path, const char* input_path)
{
    auto in = load(chart_path, input_path);
    if (!in) return std::move(in).error();
    const auto spans = align_chart_blocks(in->chart, in->request.words, in->request.voiced, in->request.n,
                                          harmony_of(in->request));
    std::string out;
    json::TextWriter w(out);
    // Having no spans is a valid answer, not an error: null goes out through the success path.
    if (!spans) {
        w.null();
        return out;
    }
    w.begin_array();
    for (const NamedSpan& s : *spans) {
        w.begin_object();
        w.key("start_bar");
        w.u64(s.start_bar);
        w.key("bars");
        w.u64(s.bars);
        w.key("name");
        w.string(s.name);
        w.end_object();
    }
    w.end_array();
    return out;
}

Result<std::string> runs(const char* chart_path, const char* input_path)
{
    auto in = load(chart_path, input_path);
    if (!in) return std::move(in).error();
    // The runs found below refer to tables and heard words by index, so both lists must stay alive
    // and in the same order until the loop ends.
    const auto tables = chart_word_tables(in->chart);
    const auto heard = collect_heard_words(in->request.words, in->request.n);
    const PathRuns found = find_lyric_runs(in->chart, tables, heard);
    std::string out;
    json::TextWriter w(out);
    w.begin_array();
    for (const LyricRun& r : found.runs) {
        w.begin_object();
        w.key("table");
        // This is a position in the tables list; the chart's own block number has to be looked up
        // through that table.
        w.u64(r.block);
        w.key("block");
        w.u64(tables[r.block].block);
        w.key("kind");
        w.string(tables[r.block].kind);
        w.key("first_word");
        w.string(heard[r.first_word].word);
        w.key("first_bar");
        w.u64(heard[r.first_word].bar);
        w.key("last_matched");
        w.string(heard[r.last_matched].word);
        w.key("last_matched_bar");
        w.u64(heard[r.last_matched].bar);
        w.key("matched");
        w.u64(r.matched);
        w.key("merged");
        w.u64(r.merged);
        w.key("last_table");
        w.u64(r.last_block);
        w.key("first_pos");
        w.u64(r.first_pos);
        w.key("last_pos");
        w.u64(r.last_pos);
        w.end_object();
    }
    w.end_array();
    return out;
}

Result<std::string> equalize()
{
    auto req = read_equalize_request(chart::read_stdin());
    if (!req) return std::move(req).error();
    // One single-line block per label: equal labels share a group and a line count.
    std::map<std::string, std::uint64_t> ids;
    Chart chart;
    std::vector<BlockSpan> spans;
    for (std::size_t i = 0; i < req->keys.size(); ++i) {
        // The size is read before the insertion, so labels are numbered by first appearance: keys
        // A, B, A give 0, 1, 0.
        auto [it, fresh] = ids.try_emplace(req->keys[i], ids.size());
        // Adding a block only for a new label keeps its number equal to its index in chart.blocks,
        // which the spans below rely on.
        if (fresh) chart.blocks.push_back(ChartBlock{.name = "Verso", .lines = {{"", "x"}}, .bars = {}, .kind = "Verso",
                                                     .group = it->second});
        spans.push_back({req->starts[i], it->second, req->ends[i]});
    }
    // Changes the spans in place; the answer is read back from them.
    equalize_repeat_lengths(spans, spans.size(), chart.blocks, chart_word_tables(chart));
    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    w.key("starts");
    w.begin_array();
    // Keys are not echoed, so a reader pairs starts and ends with the request by position.
    for (const BlockSpan& s : spans) w.u64(s.start_bar);
    w.end_array();
    w.key("ends");
    w.begin_array();
    for (const BlockSpan& s : spans) w.u64(s.end_bar);
    w.end_array();
    w.end_object();
    return out;
}

// Reads to the end of input even after a bad line. The status is assigned only on errors, so a
// later good line cannot clear an earlier failure.
int alike()
{
    int status = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        // The pieces are views into the line buffer and die with the next getline.
        const std::vector<std::string_view> parts = split_white_space(line);
        if (parts.empty()) continue;
        if (parts.size() != 2) {
            status = chart::print_answer(Error("era esperado \"PALAVRA_DA_CIFRA PALAVRA_OUVIDA\", veio '" + line + "'"));
            continue;
        }
        const auto a = chart_text_words(parts[0]);
        const auto b = chart_text_words(parts[1]);
        // A side without spaces may still split into no word or several under the chart's own
        // rules, and the comparison takes exactly one from each side.
        if (a.size() != 1 || b.size() != 1) {
            status = chart::print_answer(Error("cada lado precisa ser uma palavra: '" + line + "'"));
            continue;
        }
        chart::print_answer(std::string(words_alike(a[0], b[0]) ? "true" : "false"));
    }
    return status;
}

}  // namespace

std::optional<int> run_chart_align_command(int argc, char** argv)
{
    if (argc < 2) return std::nullopt;
    const std::string_view cmd = argv[1];
    const bool with_files = cmd == "align" || cmd == "runs";
    if (!with_files && cmd != "equalize" && cmd != "alike") return std::nullopt;
    // The count includes the program name and the command, so two file arguments make 4 and none
    // makes 2.
    if (with_files && argc != 4) return chart::print_answer(Error("uso: tavrilen-chart " + std::string(cmd) + " CIFRA ENTRADA.json"));
    if (!with_files && argc != 2) return chart::print_answer(Error("uso: tavrilen-chart " + std::string(cmd) + " (entrada pela entrada padrao)"));
    try {
        if (cmd == "align") return chart::print_answer(align(argv[2], argv[3]));
        if (cmd == "runs") return chart::print_answer(runs(argv[2], argv[3]));
        if (cmd == "equalize") return chart::print_answer(equalize());
        return alike();
    } catch (const std::bad_alloc&) {
        // The path search keeps one back pointer per chart word for every heard word.
        return chart::print_answer(Error("memoria insuficiente para alinhar esta cifra com estas palavras"));
    }
}

}  // namespace tavrilen::tools
