// tavrilen-speech: speech recognition and spoken cues from the command line; one compact JSON
// answer per line, `err <text>` and exit status 1 on failure.
//
//   tavrilen-speech cue | counting | label    per stdin line: the spoken cue ({"kind","number"},
//                                             "count" or null), true/false, the label or null
//   tavrilen-speech resample RATE             per stdin line (a JSON array of samples): the array
//                                             at 16 kHz
//   tavrilen-speech find                      the speech model's path, or null
//   tavrilen-speech load [--cpu avx2,fma,f16c] FILE
//                                             `ok` or `err <text>` (--cpu replaces the probe)
//   tavrilen-speech cues|range (--model FILE | --fake RUNS) [--lang L] WAV START:END ...
//                                             one {"text","lang","start","end","min_prob",
//                                             "mean_prob","no_speech"} per span; with --fake then
//                                             {"states","runs":[{"samples","language",
//                                             "single_segment","initial_prompt",
//                                             "token_timestamps","max_len","split_on_word"}]}
//   tavrilen-speech guide-items RATE          stdin [{"text","start","end","mean_prob","no_speech"}]:
//                                             [{"kind","label","number","start","end",
//                                             "count_start","counting"}] (kinds as display names)
//   tavrilen-speech guide-sections            stdin {"grid","length","items","beats"}: the
//                                             {"sections","clips"} in song.json forms
//   tavrilen-speech regrid N                  stdin {"grid","items"}: the grid or null
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "library/analysis/guide_sections.h"
#include "library/song/beats.h"
#include "library/song/song_map_json.h"
#include "library/speech/fake_recognizer.h"
#include "library/speech/speech_model.h"
#include "library/speech/spoken_cues.h"
#include "library/speech/transcribe.h"
#include "library/speech/whisper/whisper_model.h"
#include "platform/json/parse.h"
#include "platform/json/text_writer.h"
#include "platform/utf8.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::library;
using Args = std::vector<std::string>;

// Printed through fail, so a wrong call shows it on standard output after "err ". It has no
// newline at its end because fail adds one.
constexpr std::string_view kUsage =
    "uso: tavrilen-speech cue | counting | label | resample TAXA | find | load [--cpu avx2,fma,f16c] ARQUIVO | "
    "cues|range (--model ARQUIVO | --fake ROTEIRO) [--lang L] WAV INICIO:FIM ... | guide-items TAXA | "
    "guide-sections | regrid N";

// Prints the error on standard output, the same stream as the answers, so a caller reading line by
// line meets it in place of the answer it expected. It returns 1 so that a command can end with
// `return fail(...)`, which main passes on as the exit status.
int fail(const std::string& text)
{
    std::fputs(("err " + text + "\n").c_str(), stdout);
    return 1;
}

void print_line(const std::string& line) { std::fputs((line + "\n").c_str(), stdout); }

// Runs `answer` once for each input line and prints what it wrote as one output line, so answers
// pair with inputs by position; an empty input line is answered too. `answer` returns an empty
// string for success and the error text otherwise, so an error text must not be empty or it would
// count as success. The first failure ends the run: answers to earlier lines stay printed and the
// remaining input is not read.
template <class F>
int per_line(F answer)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        // A new buffer and writer for every line, so that each answer is a complete JSON value of
        // its own. What a failing `answer` had already written is dropped with the buffer.
        std::string out;
        json::TextWriter w(out);
        if (auto failed = answer(w, line); !failed.empty()) return fail(failed);
        print_line(out);
    }
    return 0;
}

// Reads a number only when the whole text is one. from_chars skips no spaces and stops at the
// first character it cannot use, which is why `end` is compared too: "48k" parses as 48 but ends
// before the "k" and gives nullopt. Empty text, a value too large for T, and a minus sign with an
// unsigned T give nullopt as well.
template <class T>
std::optional<T> number(std::string_view text)
{
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Text that holds no cue is an ordinary answer, null, and not a failure, so the run goes on with
// the next line.
int cmd_cue(const Args&)
{
    return per_line([](json::TextWriter& w, const std::string& line) -> std::string {
        const auto cue = parse_spoken_cue(line);
        if (!cue) {
            w.null();
        } else if (std::holds_alternative<CountCue>(*cue)) {
            w.string("count");
        } else {
            // std::get throws when the variant holds something else, so a new kind of cue needs
            // its own branch above this one.
            const auto& s = std::get<SectionCue>(*cue);
            w.begin_object();
            w.str_field("kind", s.kind);
            w.key("number");
            if (s.number) w.u64(*s.number); else w.null();
            w.end_object();
        }
        return {};
    });
}

int cmd_counting(const Args&)
{
    return per_line([](json::TextWriter& w, const std::string& line) -> std::string {
        w.boolean(is_counting_phrase(line));
        return {};
    });
}

int cmd_label(const Args&)
{
    return per_line([](json::TextWriter& w, const std::string& line) -> std::string {
        if (auto label = cue_label_from_speech(line)) w.string(*label); else w.null();
        return {};
    });
}

// The rate is one argument for the whole run, while each input line is a separate signal,
// resampled with nothing carried over from the line before. One element that is not a number fails
// the run instead of being skipped, since skipping it would shift the samples after it.
int cmd_resample(const Args& args)
{
    if (args.size() != 1) return fail(std::string(kUsage));
    const auto rate = number<std::uint32_t>(args[0]);
    if (!rate) return fail("taxa invalida: '" + args[0] + "'");
    return per_line([&](json::TextWriter& w, const std::string& line) -> std::string {
        auto parsed = json::parse(line);
        if (!parsed || !parsed->is_array()) return "esperava uma lista de numeros";
        std::vector<float> samples;
        for (const json::Value& v : *parsed) {
            if (!v.is_number()) return "esperava uma lista de numeros";
            samples.push_back(v.get<float>());
        }
        w.begin_array();
        for (float x : resample_to_16k(samples, *rate)) w.f32(x);
        w.end_array();
        return {};
    });
}

// Finding no model is a valid result: it prints null and exits with status 0, so a caller must
// look at the line and not at the status.
int cmd_find(const Args& args)
{
    if (!args.empty()) return fail(std::string(kUsage));
    std::string out;
    json::TextWriter w(out);
    if (auto found = find_speech_model()) w.string(platform::path_text(*found)); else w.null();
    print_line(out);
    return 0;
}

// Turns a comma-separated list into feature flags; a feature that is not listed keeps the default
// of CpuFeatures. An unknown name is an error, so a misspelt feature cannot pass as an absent one.
Result<CpuFeatures> cpu_from(std::string_view list)
{
    CpuFeatures f;
    std::size_t pos = 0;
    while (pos <= list.size()) {
        // For the last item find returns npos, and min turns that into the end of the list. With
        // "avx2,fma" (8 characters) the first comma is at 4 and pos becomes 5; then comma is 8,
        // the item is "fma", and pos becomes 9, which ends the loop. An empty list or a comma at
        // the end yields an empty item, which is skipped.
        const std::size_t comma = std::min(list.find(',', pos), list.size());
        const std::string_view item = list.substr(pos, comma - pos);
        if (item == "avx2") f.avx2 = true;
        else if (item == "fma") f.fma = true;
        else if (item == "f16c") f.f16c = true;
        else if (!item.empty()) return Error{"recurso de processador desconhecido: '" + std::string(item) + "'"};
        pos = comma + 1;
    }
    return f;
}

// Loads the model only to learn whether it loads, and drops it on return. The option and the file
// may come in either order, but a second file is a usage error.
int cmd_load(const Args& args)
{
    std::optional<CpuFeatures> cpu;
    std::optional<std::string> file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--cpu" && i + 1 < args.size()) {
            auto parsed = cpu_from(args[++i]);
            if (!parsed) return fail(parsed.error().message());
            cpu = *parsed;
        } else if (!file) {
            file = args[i];
        } else {
            return fail(std::string(kUsage));
        }
    }
    if (!file) return fail(std::string(kUsage));
    // An empty --cpu list still counts as given: it means none of the features is turned on, not a
    // return to the probe. value_or evaluates its argument in both cases, so the probe runs even
    // when its result is not used.
    auto model = load_speech_model(*file, cpu.value_or(probe_cpu_features()));
    if (!model) return fail(model.error().message());
    print_line("ok");
    return 0;
}

// Prints the segment as a line of its own straight away, so segments written before a later
// failure remain in the output.
void write_segment(const SpeechSegment& s)
{
    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    w.str_field("text", s.text);
    w.str_field("lang", s.lang);
    w.u64_field("start", s.start);
    w.u64_field("end", s.end);
    w.f32_field("min_prob", s.min_prob);
    w.f32_field("mean_prob", s.mean_prob);
    w.f32_field("no_speech", s.no_speech);
    w.end_object();
    print_line(out);
}

// The shared body of cues and range. It checks the arguments and spans before loading anything, so
// a typing mistake is reported without waiting for a model. Then it loads the recognizer, reads
// the audio, prints the segments and, for a fake recognizer, adds the record of its runs as the
// last line.
int transcribe(const Args& args, bool cues)
{
    std::optional<std::string> model_file;
    std::optional<std::string> fake_file;
    std::optional<std::string> language;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--model" && i + 1 < args.size()) model_file = args[++i];
        else if (args[i] == "--fake" && i + 1 < args.size()) fake_file = args[++i];
        else if (args[i] == "--lang" && i + 1 < args.size()) language = args[++i];
        else rest.push_back(args[i]);
    }
    // The two has_value results are equal when both --model and --fake were given or neither was;
    // exactly one is required.
    if (model_file.has_value() == fake_file.has_value() || rest.empty()) return fail(std::string(kUsage));
    std::vector<FrameSpan> spans;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        const std::size_t colon = rest[i].find(':');
        const auto start = number<std::uint64_t>(std::string_view(rest[i]).substr(0, colon));
        // The test for a missing colon matters because npos + 1 wraps to 0: without it "48000"
        // would be read whole a second time and pass as the span 48000:48000. With "48000:96000"
        // the colon is at 5 and the two halves give 48000 and 96000.
        const auto end = colon == std::string::npos ? std::nullopt
                                                     : number<std::uint64_t>(std::string_view(rest[i]).substr(colon + 1));
        if (!start || !end) return fail("trecho invalido: '" + rest[i] + "' (use INICIO:FIM em quadros)");
        spans.push_back({*start, *end});
    }
    // Only range insists on a span; cues without spans goes on and hands over an empty list.
    if (!cues && spans.empty()) return fail(std::string(kUsage));

    SpeechModel model;
    // Kept beside `model`, which refers to the same recognizer, because the states and runs are
    // read through the fake's own type after the transcription. It stays null with a real model,
    // and that is what leaves out the final record.
    std::shared_ptr<FakeRecognizer> fake;
    if (fake_file) {
        auto loaded = load_fake_recognizer(*fake_file);
        if (!loaded) return fail(loaded.error().message());
        fake = *loaded;
        model = fake;
    } else {
        auto loaded = load_speech_model(*model_file);
        if (!loaded) return fail(loaded.error().message());
        model = *loaded;
    }
    auto audio = read_mono(rest[0]);
    if (!audio) return fail(audio.error().message());

    if (cues) {
        // All spans go in one call, so a failure prints no segment at all. In the range branch
        // each span is transcribed and printed in turn, so an error can follow the segments of
        // earlier spans.
        auto got = transcribe_cue_spans(model, audio->samples, audio->sample_rate, spans, language);
        if (!got) return fail(got.error().message());
        for (const SpeechSegment& s : *got) write_segment(s);
    } else {
        for (const FrameSpan& span : spans) {
            auto got = transcribe_range(model, audio->samples, audio->sample_rate, span, language);
            if (!got) return fail(got.error().message());
            write_segment(*got);
        }
    }
    if (fake) {
        std::string out;
        json::TextWriter w(out);
        w.begin_object();
        w.u64_field("states", fake->states());
        w.key("runs");
        w.begin_array();
        for (const FakeRunRecord& r : fake->runs()) {
            w.begin_object();
            w.u64_field("samples", r.samples);
            w.key("language");
            if (r.settings.language) w.string(*r.settings.language); else w.null();
            w.bool_field("single_segment", r.settings.single_segment);
            w.key("initial_prompt");
            if (r.settings.initial_prompt) w.string(*r.settings.initial_prompt); else w.null();
            w.bool_field("token_timestamps", r.settings.token_timestamps);
            w.i64_field("max_len", r.settings.max_len);
            w.bool_field("split_on_word", r.settings.split_on_word);
            w.end_object();
        }
        w.end_array();
        w.end_object();
        print_line(out);
    }
    return 0;
}

int cmd_cues(const Args& args) { return transcribe(args, true); }
int cmd_range(const Args& args) { return transcribe(args, false); }

// ---- Guide items and sections ------------------------------------------------------------------

Result<json::Value> read_stdin_json()
{
    // Takes standard input to its end as a single document, so the JSON may span several lines,
    // unlike the input of per_line. The extra parentheses around the first iterator keep the line
    // from being parsed as a function declaration.
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto parsed = json::parse(text);
    if (!parsed) return std::move(parsed).error();
    return std::move(*parsed);
}

// A key that is absent and a key that is null both give nullopt, so input may leave out what
// write_item spells as null.
template <class T>
std::optional<T> opt_field(const json::Value& v, const char* key)
{
    if (!v.contains(key) || v.at(key).is_null()) return std::nullopt;
    return v.at(key).get<T>();
}

// The tool's item form, as guide-items writes it.
GuideItem read_item(const json::Value& v)
{
    GuideItem item;
    const std::string kind = v.at("kind").get<std::string>();
    // A kind name that is not recognised becomes Custom instead of an error, so a misspelt kind
    // changes the item without any message.
    item.kind = named_kind_of_label(kind).value_or(SectionKind::Named::Custom);
    item.label = opt_field<std::string>(v, "label");
    item.number = opt_field<std::uint32_t>(v, "number");
    item.start = v.at("start").get<std::uint64_t>();
    item.end = v.at("end").get<std::uint64_t>();
    item.count_start = opt_field<std::uint64_t>(v, "count_start");
    item.counting = v.value("counting", false);
    return item;
}

// Keeps the items in input order; nothing is sorted or merged here.
std::vector<GuideItem> read_items(const json::Value& v)
{
    std::vector<GuideItem> items;
    for (const json::Value& i : v) items.push_back(read_item(i));
    return items;
}

// The counterpart of read_item: the keys and the kind names must stay the same in both, so that
// the output of guide-items can be given as "items" to guide-sections and regrid. Optional values
// are written as null rather than left out.
void write_item(json::TextWriter& w, const GuideItem& item)
{
    w.begin_object();
    w.str_field("kind", section_kind_label(SectionKind{item.kind, std::nullopt}));
    w.key("label");
    if (item.label) w.string(*item.label); else w.null();
    w.key("number");
    if (item.number) w.u64(*item.number); else w.null();
    w.u64_field("start", item.start);
    w.u64_field("end", item.end);
    w.key("count_start");
    if (item.count_start) w.u64(*item.count_start); else w.null();
    w.bool_field("counting", item.counting);
    w.end_object();
}

// Runs `body` once on the whole of standard input and prints its output only if it succeeds, so a
// half-written answer never appears. As in per_line, an empty string means success. Exceptions
// thrown while `body` reads fields become an "err" line here, which lets the readers above fetch
// required fields without checking each one.
template <class F>
int with_stdin(F body)
{
    auto input = read_stdin_json();
    if (!input) return fail(input.error().message());
    std::string out;
    json::TextWriter w(out);
    try {
        if (std::string failed = body(w, *input); !failed.empty()) return fail(failed);
    } catch (const std::exception& e) {
        return fail(std::string("entrada invalida: ") + e.what());
    }
    print_line(out);
    return 0;
}

// The lookup of "grid" is not checked here, so call this from inside a with_stdin body, where an
// exception is turned into an error line.
Result<BeatGrid> grid_of(const json::Value& v)
{
    return read_beat_grid(v.at("grid"), json::Dialect::command);
}

int cmd_guide_items(const Args& args)
{
    if (args.size() != 1) return fail(std::string(kUsage));
    const auto rate = number<std::uint32_t>(args[0]);
    if (!rate) return fail("taxa invalida: '" + args[0] + "'");
    return with_stdin([&](json::TextWriter& w, const json::Value& in) -> std::string {
        std::vector<SpeechSegment> transcripts;
        for (const json::Value& t : in) {
            // The values are matched to the fields by position, so a change in the order of
            // SpeechSegment's fields must be followed here. The input form has no language and no
            // min_prob, hence the empty text and 0. The other five keys are also in the lines that
            // cues and range print, so those objects can be gathered into an array and used as
            // input.
            transcripts.push_back(SpeechSegment{t.at("text").get<std::string>(), "", t.at("start").get<std::uint64_t>(),
                                                t.at("end").get<std::uint64_t>(), 0.0F, t.at("mean_prob").get<float>(),
                                                t.at("no_speech").get<float>()});
        }
        auto items = guide_items_from_transcripts(transcripts, *rate);
        if (!items) return items.error().message();
        w.begin_array();
        for (const GuideItem& item : *items) write_item(w, item);
        w.end_array();
        return {};
    });
}

int cmd_guide_sections(const Args& args)
{
    if (!args.empty()) return fail(std::string(kUsage));
    return with_stdin([](json::TextWriter& w, const json::Value& in) -> std::string {
        auto grid = grid_of(in);
        if (!grid) return grid.error().message();
        // "beats" may be absent or null and then counts as 4; "grid", "length" and "items" have no
        // such default.
        const auto beats = opt_field<std::uint32_t>(in, "beats").value_or(4);
        auto placed = place_guide_items(*grid, in.at("length").get<std::uint64_t>(), read_items(in.at("items")), beats);
        if (!placed) return placed.error().message();
        w.begin_object();
        w.key("sections");
        w.begin_array();
        for (const Section& s : placed->sections) write_section(w, s);
        w.end_array();
        w.key("clips");
        w.begin_array();
        for (const CueClip& c : placed->clips) write_cue_clip(w, c);
        w.end_array();
        w.end_object();
        return {};
    });
}

int cmd_regrid(const Args& args)
{
    if (args.size() != 1) return fail(std::string(kUsage));
    const auto n = number<std::uint32_t>(args[0]);
    if (!n) return fail("numero invalido: '" + args[0] + "'");
    return with_stdin([&](json::TextWriter& w, const json::Value& in) -> std::string {
        auto grid = grid_of(in);
        if (!grid) return grid.error().message();
        // No new grid is a normal outcome: it prints null with status 0, while a grid that cannot
        // be read is an error.
        if (auto regrid = regrid_from_count(*grid, *n, read_items(in.at("items")))) write_beat_grid(w, *regrid); else w.null();
        return {};
    });
}

// A command gets only the arguments after its own name, and its return value becomes the exit
// status.
struct Command {
    std::string_view name;
    int (*run)(const Args& args);
};

// Adding a command takes a row here and its name in kUsage, which is written by hand and does not
// follow this table.
constexpr Command kCommands[] = {
    {"cue", cmd_cue},       {"counting", cmd_counting}, {"label", cmd_label}, {"resample", cmd_resample},
    {"find", cmd_find},     {"load", cmd_load},         {"cues", cmd_cues},   {"range", cmd_range},
    {"guide-items", cmd_guide_items}, {"guide-sections", cmd_guide_sections}, {"regrid", cmd_regrid},
};

}  // namespace

int main(int argc, char** argv)
{
    // Must come before `args` is built: that range starts at argv + 2, which is past argv + argc
    // when no command was given. With a command alone the two are equal and `args` is empty.
    if (argc < 2) return fail(std::string(kUsage));
    const std::string_view name = argv[1];
    const Args args(argv + 2, argv + argc);
    for (const Command& c : kCommands) {
        if (c.name == name) return c.run(args);
    }
    return fail(std::string(kUsage));
}
