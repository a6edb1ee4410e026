// tavrilen-chart: chord charts from the command line, one compact JSON line per answer; a
// failure prints `err <text>` and exits with status 1.
//
//   tavrilen-chart parse FILE         {"key","named","blocks":[{"name","kind","group","bars",
//                                     "lines":[{"chords","lyrics"}]}]}
//   tavrilen-chart kind               per stdin line: {"words":[header words],"kind"}
//   tavrilen-chart chord              per stdin line: the chord's pitch classes, or null
//   tavrilen-chart chord-line         per stdin line: true or false
//   tavrilen-chart chart-words FILE   stdin: an array of heard texts; {"has_lyrics","prompt","heard"}
//   tavrilen-chart feed               stdin: {"chart","custom","sections","timeline","rate","lines"};
//                                     {"versao","versao_arranjo","secoes","arranjo"}
//   tavrilen-chart align | runs | equalize | alike
//                                     the chart alignment (tools/chart_align_commands.h)
//   tavrilen-chart check | decode | fetch
//                                     the chart fetch from a chord site (tools/chart/commands.h)
//   tavrilen-chart guesses | grid | place | order | map
//                                     the lyric mapping and its stages (tools/chart/map_commands.cpp)
//   tavrilen-chart voiced | tracks | listen
//                                     the lyric listening job (tools/chart/listen_commands.h)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/codec/lyrics_json.h"
#include "library/charts/chart.h"
#include "library/charts/chart_lyrics.h"
#include "library/charts/chart_words.h"
#include "library/charts/chords.h"
#include "library/charts/lyric_feed.h"
#include "library/song/custom_lyrics.h"
#include "platform/json/parse.h"
#include "platform/json/text_writer.h"
#include "tools/chart/commands.h"
#include "tools/chart/io.h"
#include "tools/chart/listen_commands.h"
#include "tools/chart_align_commands.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::library;

// Turns chord charts and lyric input into JSON on the command line. main first offers the
// arguments to the alignment commands, then looks the name up in a table of function pointers and
// returns the status of the function it finds. The commands defined here take one of two paths:
// per_line answers each line of standard input on its own, while the others read their whole
// input, check it, build the full JSON text in a string and print it once at the end. Input they
// reject therefore never leaves half an object on the output. The commands share no mutable state.
constexpr std::string_view kUsage =
    "uso: tavrilen-chart parse ARQUIVO | kind | chord | chord-line | chart-words ARQUIVO | feed | align CIFRA "
    "ENTRADA.json | runs CIFRA ENTRADA.json | equalize | alike | check --domain D | decode | fetch --domain D URL..."
    " | guesses | grid | place CIFRA ENTRADA.json | order CIFRA ENTRADA.json | map CIFRA ENTRADA.json"
    " | voiced | tracks NOME... | listen (--model ARQUIVO | --fake ROTEIRO) CIFRA ENTRADA.json";

using tools::chart::fail;
using tools::chart::print_line;
using tools::chart::read_file;
using tools::chart::read_stdin;
using tools::chart::write_optional;

// Reads the one named file, parses it and writes the chart as nested JSON: the chart holds blocks
// and each block holds lines. Every begin_object or begin_array needs its matching end in reverse
// order, so a new field must go inside the right pair.
int cmd_parse(const std::vector<std::string>& args)
{
    if (args.size() != 1) return fail(std::string(kUsage));
    auto text = read_file(args[0], chart_text_limit().bytes());
    if (!text) return fail(text.error().message());
    const Chart chart = parse_chart(*text);
    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    write_optional(w, "key", chart.key);
    w.bool_field("named", chart.named);
    w.key("blocks");
    w.begin_array();
    for (const ChartBlock& b : chart.blocks) {
        w.begin_object();
        w.str_field("name", b.name);
        w.str_field("kind", b.kind);
        w.u64_field("group", b.group);
        w.key("bars");
        // The bar count is optional, and a block without one writes null. That keeps it distinct
        // from a block whose count is 0.
        if (b.bars) w.u64(*b.bars); else w.null();
        w.key("lines");
        w.begin_array();
        for (const ChartLine& l : b.lines) {
            w.begin_object();
            w.str_field("chords", l.chords);
            w.str_field("lyrics", l.lyrics);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.end_object();
    print_line(out);
    return 0;
}

/** Answers each stdin line with `answer`.  */
template <class F>
int per_line(const std::vector<std::string>& args, F answer)
{
    // Commands that go through here take their input from standard input only, so an extra
    // argument ends the run before anything is read.
    if (!args.empty()) return fail(std::string(kUsage));
    std::string line;
    // An empty line is passed to the callback too, so answer N belongs to input line N and a
    // caller can pair them by position. A last line without a newline still gets its answer, and
    // empty input prints nothing and returns 0.
    while (std::getline(std::cin, line)) {
        // The text and its writer are made afresh for each line, so nothing from one answer
        // carries over into the next.
        std::string out;
        json::TextWriter w(out);
        answer(w, line);
        print_line(out);
    }
    return 0;
}

int cmd_kind(const std::vector<std::string>& args)
{
    return per_line(args, [](json::TextWriter& w, const std::string& line) {
        w.begin_object();
        w.key("words");
        w.begin_array();
        for (const std::string& word : header_words(line)) w.string(word);
        w.end_array();
        const auto kind = section_kind_from_header(line);
        // Naming the optional type in the first branch gives both branches a common type, since
        // nullopt has none of its own. A line with no recognised kind reaches write_optional as an
        // empty optional.
        write_optional(w, "kind", kind ? std::optional<std::string>(*kind) : std::nullopt);
        w.end_object();
    });
}

int cmd_chord(const std::vector<std::string>& args)
{
    return per_line(args, [](json::TextWriter& w, const std::string& line) {
        const auto classes = chord_pitch_classes(line);
        // Text that gives no chord is an ordinary answer, not a failure: the line gets null, the
        // loop goes on and the exit status stays 0.
        if (!classes) return w.null();
        w.begin_array();
        for (std::uint8_t pc : *classes) w.u64(pc);
        w.end_array();
    });
}

int cmd_chord_line(const std::vector<std::string>& args)
{
    return per_line(args, [](json::TextWriter& w, const std::string& line) { w.boolean(is_chord_line(line)); });
}

// count_chart_words receives a vector of this type, which exists only in this file, so it has to
// work with the element generically. Renaming the field can break that call.
struct Heard {
    std::string text;
};

int cmd_chart_words(const std::vector<std::string>& args)
{
    if (args.size() != 1) return fail(std::string(kUsage));
    // The file is read before standard input, so a bad path fails at once instead of waiting for
    // the caller to finish sending the heard texts. The size limit is the same one that parse
    // uses.
    auto text = read_file(args[0], chart_text_limit().bytes());
    if (!text) return fail(text.error().message());
    auto input = json::parse(read_stdin());
    if (!input) return fail("entrada invalida: " + input.error().message());
    std::vector<Heard> heard;
    // An empty array passes and leaves the heard list empty. One element that is not a string
    // rejects the whole input, so the count never rests on part of a list.
    if (!input->is_array()) return fail("entrada invalida: esperava uma lista de textos");
    for (const json::Value& v : *input) {
        if (!v.is_string()) return fail("entrada invalida: esperava uma lista de textos");
        heard.push_back({v.get<std::string>()});
    }
    const Chart chart = parse_chart(*text);
    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    w.bool_field("has_lyrics", chart_has_lyrics(chart));
    w.str_field("prompt", chart_prompt(chart));
    w.u64_field("heard", count_chart_words(chart, heard));
    w.end_object();
    print_line(out);
    return 0;
}

// ---- feed ----------------------------------------------------------------------------------

struct BadInput {
    std::string text;
};

// Looks up one key and returns a reference, either into the given object or to a shared null when
// the key is absent. The null is static so that the reference outlives the call. A missing key and
// an explicit null thus look the same to callers: the typed readers below reject both, while
// cmd_feed accepts both for "chart" and "custom". A value that is not an object throws.
const json::Value& member(const json::Value& object, std::string_view key)
{
    static const json::Value kNull;
    if (!object.is_object()) throw BadInput{"esperava um objeto"};
    const auto it = object.find(std::string(key));
    return it == object.end() ? kNull : *it;
}

std::uint64_t u64_of(const json::Value& object, std::string_view key, std::uint64_t most = UINT64_MAX)
{
    const json::Value& v = member(object, key);
    // The type test comes first, so the number is only read once it is known to be unsigned.
    // Negative numbers and texts such as "5" are refused, not converted.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > most) {
        throw BadInput{"\"" + std::string(key) + "\" deve ser um numero inteiro sem sinal"};
    }
    return v.get<std::uint64_t>();
}

std::uint32_t u32_of(const json::Value& object, std::string_view key)
{
    // The upper bound makes the cast lossless: 4294967295 passes, while 4294967296 throws instead
    // of wrapping to 0.
    return static_cast<std::uint32_t>(u64_of(object, key, UINT32_MAX));
}

std::string str_of(const json::Value& object, std::string_view key)
{
    const json::Value& v = member(object, key);
    if (!v.is_string()) throw BadInput{"\"" + std::string(key) + "\" deve ser um texto"};
    return v.get<std::string>();
}

const json::Value& list_of(const json::Value& object, std::string_view key)
{
    const json::Value& v = member(object, key);
    if (!v.is_array()) throw BadInput{"\"" + std::string(key) + "\" deve ser uma lista"};
    return v;
}

// Checks all of the input before computing anything. The helpers above report a bad field by
// throwing BadInput, which the single catch at the end turns into one error answer. After that the
// data runs in a chain: chart and sections give lines by section, custom lyrics are merged over
// them, the timeline becomes spans, and spans and sections become rows.
int cmd_feed(const std::vector<std::string>& args)
{
    if (!args.empty()) return fail(std::string(kUsage));
    auto input = json::parse(read_stdin());
    if (!input) return fail("entrada invalida: " + input.error().message());
    try {
        const json::Value& in = *input;
        std::optional<std::string> chart_text;
        // Without a chart the text stays unset, which differs from an empty text: an empty text is
        // still parsed and passed on as a chart.
        if (const json::Value& c = member(in, "chart"); !c.is_null()) chart_text = str_of(in, "chart");
        CustomLyrics custom;
        if (const json::Value& c = member(in, "custom"); !c.is_null()) {
            if (!c.is_object()) throw BadInput{"\"custom\" deve ser um objeto"};
            for (const auto& [id, entry] : c.items()) {
                // The section id stays as the text of the object key here, while "sections"
                // carries it as a number. All three fields are required in each entry.
                custom.secoes[id] = {str_of(entry, "nome"), u32_of(entry, "compasso"), str_of(entry, "letra")};
            }
        }
        std::vector<Section> sections;
        for (const json::Value& v : list_of(in, "sections")) {
            Section s;
            s.id = u32_of(v, "id");
            s.name = str_of(v, "name");
            s.start_bar = u32_of(v, "start_bar");
            s.bars = u32_of(v, "bars");
            sections.push_back(std::move(s));
        }
        std::vector<TimelineSegment> timeline;
        for (const json::Value& v : list_of(in, "timeline")) {
            const json::Value& looping = member(v, "looping");
            if (!looping.is_boolean()) throw BadInput{"\"looping\" deve ser verdadeiro ou falso"};
            const std::uint64_t file_start = u64_of(v, "file_start");
            const std::uint64_t file_end = u64_of(v, "file_end");
            // Equal ends are accepted, so 100 to 100 is an empty stretch, but 100 to 99 is
            // refused. Both values are unsigned, and 99 minus 100 would wrap to a huge length.
            if (file_end < file_start) throw BadInput{"um trecho termina antes de comecar"};
            timeline.push_back({file_start, file_end, u64_of(v, "start"), u32_of(v, "section"), looping.get<bool>()});
        }
        const std::uint32_t rate = u32_of(in, "rate");
        const json::Value& lines = member(in, "lines");
        if (!lines.is_boolean()) throw BadInput{"\"lines\" deve ser verdadeiro ou falso"};

        const std::optional<Chart> chart = chart_text ? std::optional<Chart>(parse_chart(*chart_text)) : std::nullopt;
        // The chart is passed as a pointer so that null can stand for no chart. Sections and
        // custom lyrics still go through the same steps in that case.
        const SectionLyricsMap by_section = lyrics_by_section(chart ? &*chart : nullptr, sections);
        const AppliedLyrics applied = merge_custom_lyrics(by_section, custom, sections);
        const std::vector<SectionSpan> spans = section_spans(timeline);
        const std::vector<LyricsSection> rows =
            lyric_rows(spans, sections, rate, lines.get<bool>() ? &applied.lines : nullptr);

        std::string out;
        json::TextWriter w(out);
        w.begin_object();
        // The two fingerprints cover different inputs. This one takes the chart text, the custom
        // lyrics and the sections; the next takes only the spans. A change to "rate" or "lines"
        // alone alters neither.
        w.str_field("versao", lyrics_fingerprint(chart_text, custom, sections));
        w.str_field("versao_arranjo", spans_fingerprint(spans));
        w.key("secoes");
        w.begin_object();
        for (const auto& [id, section_lines] : applied.lines) {
            // JSON keys must be text, so section 7 is written under "7". This object is filled
            // whatever "lines" says, as that flag only affects the rows below.
            w.key(std::to_string(id));
            w.begin_array();
            for (const std::string& l : section_lines) w.string(l);
            w.end_array();
        }
        w.end_object();
        w.key("arranjo");
        w.begin_array();
        for (const LyricsSection& row : rows) {
            // The flag must agree with the pointer given to lyric_rows above: when it is false the
            // rows were built without lyrics, and they are written without them too.
            app::write_lyrics_section_json(w, row, lines.get<bool>() ? app::Lines::with : app::Lines::without);
        }
        w.end_array();
        w.end_object();
        print_line(out);
        return 0;
    } catch (const BadInput& e) {
        return fail("entrada invalida: " + e.text);
    }
}

// The name is compared whole, and run receives only the arguments after it. Its result becomes the
// exit status of the program.
struct Command {
    std::string_view name;
    int (*run)(const std::vector<std::string>& args);
};

// Each subcommand is one row.
constexpr Command kCommands[] = {
    {"parse", cmd_parse},
    {"kind", cmd_kind},
    {"chord", cmd_chord},
    {"chord-line", cmd_chord_line},
    {"chart-words", cmd_chart_words},
    {"feed", cmd_feed},
    {"check", tools::chart::cmd_check},
    {"decode", tools::chart::cmd_decode},
    {"fetch", tools::chart::cmd_fetch},
    {"guesses", tools::chart::cmd_guesses},
    {"grid", tools::chart::cmd_grid},
    {"place", tools::chart::cmd_place},
    {"order", tools::chart::cmd_order},
    {"map", tools::chart::cmd_map},
    {"voiced", tools::chart::cmd_voiced},
    {"tracks", tools::chart::cmd_tracks},
    {"listen", tools::chart::cmd_listen},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return fail(std::string(kUsage));
    // The alignment commands have no row in the table, so this call must come before the lookup.
    // An empty result means the name is not one of theirs and the search goes on.
    if (auto status = tavrilen::tools::run_chart_align_command(argc, argv)) return *status;
    const std::string_view name = argv[1];
    // The check on argc above guarantees that argv + 2 is not past argv + argc. With just a
    // command name the range is empty, which is what the commands reading only standard input
    // expect.
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (const Command& c : kCommands) {
        if (c.name == name) return c.run(args);
    }
    return fail(std::string(kUsage));
}
