// JSON throughput: the text writer, the tree printers, the parser and the record reader, on a
// document shaped like the system's records (a few thousand track-like objects with names,
// integers, 32- and 64-bit floats, booleans, lists and an optional value).
//
// Run: build/<dir>/bench/bench_json. Bytes/s is the size of the compact text (pretty for the
// pretty benchmarks) over the time taken; BM_CopyBaseline copies the same bytes, as a ceiling.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.h"

namespace {

using namespace tavrilen;

// Sends one fixed set of records through the JSON library in each direction: records to text,
// records to a value tree, tree to text, text to tree, and tree back to records. tracks() holds
// the shared records, and write_tracks and tracks_tree give them the same keys in the same order.
// That is why the size of compact_text() can serve as the byte count for the tree building and
// record reading benchmarks, which produce no text themselves. A new field has to be added to the
// struct, make_tracks, both writers and the spec in BM_ReadRecords together.
struct Track {
    std::string name;
    std::string file;
    std::uint64_t index = 0;
    std::uint64_t frames = 0;
    float volume = 1.0F;
    float pan = 0.0F;
    double peak_db = -120.0;
    bool mute = false;
    std::optional<std::uint32_t> section;
    std::vector<std::uint64_t> bars;
};

// The values depend on the index alone, with no random source, so two runs measure the same bytes.
std::vector<Track> make_tracks(int n)
{
    std::vector<Track> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        Track t;
        // The literal is split before "a" because a hex escape takes in the hex digits that follow
        // it: joined up, \xA7 and the a would be read as one escape. The name carries both
        // two-byte and three-byte UTF-8 characters.
        t.name = "Guia PT \xE2\x80\x94 Gra\xC3\xA7" "a #" + std::to_string(i);
        // Three backslashes per path, which JSON text must escape, so the string code can't just
        // copy the name through.
        t.file = "C:\\M\xC3\xBAsicas\\Culto\\faixa_" + std::to_string(i) + ".wav";
        t.index = static_cast<std::uint64_t>(i);
        t.frames = 44100ULL * 240 + static_cast<std::uint64_t>(i);
        // Gives 0.80 to 0.86, fractions that binary floats can't hold exactly, while the pan below
        // takes -0.5 to 0.5 in steps of 0.25, which they can.
        t.volume = 0.8F + static_cast<float>(i % 7) * 0.01F;
        t.pan = static_cast<float>(i % 5) * 0.25F - 0.5F;
        t.peak_db = -3.0 - static_cast<double>(i % 100) * 0.37;
        t.mute = i % 3 == 0;
        // Odd records keep an empty section, so half of them take the null branch of the writers.
        // Record 14 gets 14 % 12 = 2.
        if (i % 2 == 0) t.section = static_cast<std::uint32_t>(i % 12);
        for (int b = 0; b < 4; ++b) t.bars.push_back(static_cast<std::uint64_t>(b) * 88200);
        out.push_back(std::move(t));
    }
    return out;
}

constexpr int kTracks = 4000;

// Built on the first call and kept until exit. Callers share the one list by reference, so it
// stays const.
const std::vector<Track>& tracks()
{
    static const auto t = make_tracks(kTracks);
    return t;
}

// Streams the records straight into the writer's string with no tree between. Calls must nest as
// the JSON does: a key is followed by one value, and a begin by its matching end.
void write_tracks(json::TextWriter& w, const std::vector<Track>& ts)
{
    w.begin_object();
    w.key("tracks");
    w.begin_array();
    for (const auto& t : ts) {
        w.begin_object();
        w.str_field("name", t.name);
        w.str_field("file", t.file);
        w.u64_field("index", t.index);
        w.u64_field("frames", t.frames);
        w.f32_field("volume", t.volume);
        w.f32_field("pan", t.pan);
        w.f64_field("peak_db", t.peak_db);
        w.bool_field("mute", t.mute);
        w.key("section");
        // An empty section is still written, as null, so that a record has the same ten keys as in
        // tracks_tree.
        if (t.section) {
            w.u64(*t.section);
        } else {
            w.null();
        }
        w.key("bars");
        w.begin_array();
        for (auto b : t.bars) w.u64(b);
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

// Builds the same document as write_tracks, but as values in memory. A default json::Value serves
// both as the null of an empty section and as the start of an object that the put functions fill.
json::Value tracks_tree(const std::vector<Track>& ts)
{
    json::Value list = json::Value::array();
    for (const auto& t : ts) {
        json::Value v;
        json::put_str_field(v, "name", t.name);
        json::put_str_field(v, "file", t.file);
        json::put_u64_field(v, "index", t.index);
        json::put_u64_field(v, "frames", t.frames);
        json::put_f32_field(v, "volume", t.volume);
        json::put_f32_field(v, "pan", t.pan);
        json::put_f64_field(v, "peak_db", t.peak_db);
        json::put_bool_field(v, "mute", t.mute);
        // Both arms must be json::Value for the conditional to have one type. The 32-bit section
        // is widened to 64 bits first.
        json::put_field(v, "section", t.section ? json::Value(std::uint64_t{*t.section}) : json::Value());
        json::put_field(v, "bars", json::Value(t.bars));
        // Moved, so that the finished record isn't copied a second time into the list.
        list.push_back(std::move(v));
    }
    json::Value root;
    json::put_field(root, "tracks", std::move(list));
    return root;
}

std::string compact_text()
{
    std::string out;
    json::TextWriter w(out);
    write_tracks(w, tracks());
    return out;
}

// The string is new in each iteration, so its allocation is timed along with the copy.
void BM_CopyBaseline(benchmark::State& s)
{
    const std::string text = compact_text();
    for (auto _ : s) {
        std::string out;
        out.append(text);
        benchmark::DoNotOptimize(out.data());
    }
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CopyBaseline);

// Argument 0 selects the compact layout and 1 the pretty one. The text is the same in each
// iteration, so the last size times the iterations is the total written.
void BM_TextWriter(benchmark::State& s)
{
    const auto layout = s.range(0) == 0 ? json::Layout::compact : json::Layout::pretty;
    std::size_t bytes = 0;
    for (auto _ : s) {
        std::string out;
        // Far less than the text needs, so the string's growth is part of the measured time.
        out.reserve(128);
        json::TextWriter w(out, layout);
        write_tracks(w, tracks());
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * bytes));
    s.SetLabel(layout == json::Layout::compact ? "compact" : "pretty");
}
BENCHMARK(BM_TextWriter)->Arg(0)->Arg(1);

// Times allocation and release, since the tree is destroyed at the end of each iteration. The rate
// uses the compact text's size, which makes it comparable with BM_TextWriter/0.
void BM_TreeBuild(benchmark::State& s)
{
    const std::size_t bytes = compact_text().size();
    for (auto _ : s) {
        auto tree = tracks_tree(tracks());
        benchmark::DoNotOptimize(&tree);
    }
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * bytes));
}
BENCHMARK(BM_TreeBuild);

// The tree is built once before the loop, so only the printing is timed.
void BM_TreePrint(benchmark::State& s)
{
    const bool pretty = s.range(0) != 0;
    const auto tree = tracks_tree(tracks());
    std::size_t bytes = 0;
    for (auto _ : s) {
        std::string out;
        if (pretty) {
            json::append_pretty(out, tree);
        } else {
            json::append_compact(out, tree);
        }
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * bytes));
    s.SetLabel(pretty ? "pretty" : "compact");
}
BENCHMARK(BM_TreePrint)->Arg(0)->Arg(1);

// The result is destroyed inside the loop, so freeing the parsed tree counts too. The label's size
// is rounded down to whole KiB.
void BM_Parse(benchmark::State& s)
{
    const std::string text = compact_text();
    for (auto _ : s) {
        auto r = json::parse(text);
        benchmark::DoNotOptimize(r.ok());
    }
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()) * static_cast<std::int64_t>(text.size()));
    s.SetLabel(std::to_string(text.size() / 1024) + " KiB");
}
BENCHMARK(BM_Parse);

// One long plain run with a single two-byte character at its end. With the argument 1 << 20 the
// text is 1,048,576 + 2 + 2 quotes = 1,048,580 bytes.
void BM_ParseLongString(benchmark::State& s)
{
    const std::string text = "\"" + std::string(static_cast<std::size_t>(s.range(0)), 'a') + "\xC3\xA3\"";
    for (auto _ : s) {
        auto r = json::parse(text);
        benchmark::DoNotOptimize(r.ok());
    }
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseLongString)->Arg(1 << 20);

void BM_ReadRecords(benchmark::State& s)
{
    using json::Sort;
    // Ties each key to its member and reader. Keys and value types must agree with what
    // tracks_tree puts in the tree.
    static const json::RecordSpec<Track> spec{
        "struct Track",
        {
            json::field("name", Sort::required, &Track::name, json::read_string),
            json::field("file", Sort::required, &Track::file, json::read_string),
            json::field("index", Sort::required, &Track::index, json::read_usize),
            json::field("frames", Sort::required, &Track::frames, json::read_u64),
            json::field("volume", Sort::defaulted, &Track::volume, json::read_f32),
            json::field("pan", Sort::defaulted, &Track::pan, json::read_f32),
            json::field("peak_db", Sort::defaulted, &Track::peak_db, json::read_f64),
            json::field("mute", Sort::defaulted, &Track::mute, json::read_bool),
            json::field("section", Sort::defaulted_optional, &Track::section, json::read_u32),
            json::field("bars", Sort::defaulted, &Track::bars, json::list_of(json::read_u64)),
        }};
    const auto reader = json::list_of(spec.reader());
    const auto tree = tracks_tree(tracks());
    const std::size_t bytes = compact_text().size();
    for (auto _ : s) {
        // Starts from a finished tree, so the cost of parsing text is left to BM_Parse.
        auto r = reader(tree.at("tracks"), json::Dialect::file);
        benchmark::DoNotOptimize(r.ok());
    }
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * bytes));
}
BENCHMARK(BM_ReadRecords);

}  // namespace
