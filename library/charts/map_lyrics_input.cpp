/*
 * Turns JSON text into the request values of the lyric mapping and stops at the first value that
 * does not fit. The public readers at the end parse the text, then pass its parts to small readers
 * that check the shape of a value before they read it and word a mismatch in Portuguese. Errors
 * gain context on the way out: a list adds the index of the element and the public reader adds the
 * name of the input. A request is put together after its last field has been read, so the caller
 * gets a whole one or an error. No state is kept between calls.
 */
#include "library/charts/map_lyrics_input.h"

#include "library/charts/tool_input.h"
#include "library/song/song_map_json.h"
#include "platform/json/parse.h"
#include "platform/json/read.h"

namespace tavrilen::library {

namespace {

using tool_input::field;
using tool_input::object_of;

Result<BeatGrid> read_grid(const json::Value& v)
{
    // Objects and arrays both pass this guard, which gives a plain message for scalars and null;
    // what the grid must contain is left to read_beat_grid.
    if (!v.is_object() && !v.is_array()) return Error("era esperada uma grade de compassos, veio " + json::describe(v));
    return read_beat_grid(v, json::Dialect::file);
}

Result<std::vector<SungSegment>> read_segments(const json::Value& v)
{
    if (!v.is_array()) return Error("era esperada uma lista de trechos, veio " + json::describe(v));
    std::vector<SungSegment> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const json::Value& e = v[i];
        // Counted from 0 and wrapped around each error of the element, so a bad text in the third
        // segment is reported under "trecho 2".
        const std::string where = "trecho " + std::to_string(i);
        if (!e.is_object()) return Error("era esperado um objeto {\"frame\",\"text\"}, veio " + json::describe(e)).wrap(where);
        auto frame = field<std::uint64_t>(e, "frame", json::read_u64);
        if (!frame) return std::move(frame).error().wrap(where);
        auto text = field<std::string>(e, "text", json::read_string);
        if (!text) return std::move(text).error().wrap(where);
        out.push_back({*frame, std::move(*text)});
    }
    return out;
}

Result<std::optional<std::string>> read_vocal(const json::Value& v)
{
    // Null is a successful read of "no vocal": the result holds an empty optional, while an error
    // is kept for values of another type. The path itself is not opened or checked here.
    if (v.is_null()) return std::optional<std::string>{};
    if (!v.is_string()) return Error("era esperado o caminho de um WAV ou null, veio " + json::describe(v));
    return std::optional<std::string>(v.get<std::string>());
}

Result<HarmonyVector> read_harmony_vector(const json::Value& v)
{
    // The length is checked first, so the loop stays inside the array and no entry of h is left at
    // its initial zero.
    if (!v.is_array() || v.size() != 12) return Error("cada vetor de harmonia precisa de 12 numeros");
    HarmonyVector h{};
    for (std::size_t i = 0; i < 12; ++i) {
        auto x = json::read_f32(v[i]);
        if (!x) return std::move(x).error();
        h[i] = *x;
    }
    return h;
}

Result<std::pair<std::uint64_t, std::uint64_t>> read_part(const json::Value& v)
{
    if (!v.is_array() || v.size() != 2) return Error("cada parte e [inicio, compassos], veio " + json::describe(v));
    auto start = json::read_u64(v[0]);
    if (!start) return std::move(start).error();
    auto bars = json::read_u64(v[1]);
    if (!bars) return std::move(bars).error();
    return std::pair{*start, *bars};
}

// Reads an array by applying `reader` to each element in order. The first failure ends the read
// and discards what was collected, so there is no partial list; an empty array gives an empty
// list. `what` names the expected elements in the message for a value that is not an array.
template <class T, class Reader>
Result<std::vector<T>> list(const json::Value& v, Reader reader, const char* what)
{
    if (!v.is_array()) return Error(std::string("era esperada uma lista de ") + what + ", veio " + json::describe(v));
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        Result<T> e = reader(v[i]);
        if (!e) return std::move(e).error().wrap("item " + std::to_string(i));
        out.push_back(std::move(*e));
    }
    return out;
}

Result<std::optional<AudioParts>> read_parts(const json::Value& v)
{
    if (v.is_null()) return std::optional<AudioParts>{};
    if (!v.is_object()) return Error("era esperado {\"parts\",\"harmony\"} ou null, veio " + json::describe(v));
    // Runs before the fields are read, so a misspelt key is reported by its own name.
    for (const auto& [key, value] : v.items())
        if (key != "parts" && key != "harmony") return Error("campo desconhecido \"" + key + "\"");
    AudioParts out;
    auto parts = field<std::vector<std::pair<std::uint64_t, std::uint64_t>>>(
        v, "parts", [](const json::Value& x) { return list<std::pair<std::uint64_t, std::uint64_t>>(x, read_part, "partes"); });
    if (!parts) return std::move(parts).error();
    auto harmony = field<std::vector<HarmonyVector>>(
        v, "harmony", [](const json::Value& x) { return list<HarmonyVector>(x, read_harmony_vector, "vetores"); });
    if (!harmony) return std::move(harmony).error();
    out.parts = std::move(*parts);
    out.harmony = std::move(*harmony);
    return std::optional<AudioParts>(std::move(out));
}

Result<std::optional<BlockKey>> read_guess(const json::Value& v)
{
    // Null becomes an empty entry and not a skipped one: the list has one entry per bar, so
    // [5,null,5] must stay three long for the last 5 to belong to bar 2.
    if (v.is_null()) return std::optional<BlockKey>{};
    auto k = json::read_u64(v);
    if (!k) return std::move(k).error();
    return std::optional<BlockKey>(*k);
}

}  // namespace

Result<BarGuesses> read_guess_line(std::string_view json_text)
{
    auto v = json::parse(json_text);
    if (!v) return std::move(v).error().wrap("linha de palpites");
    auto guesses = list<std::optional<BlockKey>>(*v, read_guess, "grupos ou null");
    if (!guesses) return std::move(guesses).error().wrap("linha de palpites");
    return BarGuesses(std::move(*guesses));
}

Result<GridRequest> read_grid_request(std::string_view json_text)
{
    const char* what = "entrada da grade";
    auto v = object_of(json_text, {"grid", "index", "start"});
    if (!v) return std::move(v).error().wrap(what);
    auto grid = field<BeatGrid>(*v, "grid", read_grid);
    if (!grid) return std::move(grid).error().wrap(what);
    // Frames are read as doubles, so a position between two samples can be asked for, while the
    // bars of "start" are whole unsigned numbers.
    auto index = field<std::vector<double>>(*v, "index", [](const json::Value& x) {
        return list<double>(x, json::read_f64, "quadros");
    });
    if (!index) return std::move(index).error().wrap(what);
    auto start = field<std::vector<std::uint64_t>>(*v, "start", [](const json::Value& x) {
        return list<std::uint64_t>(x, json::read_u64, "compassos");
    });
    if (!start) return std::move(start).error().wrap(what);
    return GridRequest{std::move(*grid), std::move(*index), std::move(*start)};
}

Result<MapRequest> read_map_request(std::string_view json_text)
{
    const char* what = "entrada do mapeamento";
    auto v = object_of(json_text, {"grid", "n", "segments", "vocal", "parts"});
    if (!v) return std::move(v).error().wrap(what);
    MapRequest req;
    auto grid = field<BeatGrid>(*v, "grid", read_grid);
    if (!grid) return std::move(grid).error().wrap(what);
    auto n = field<std::uint32_t>(*v, "n", json::read_u32);
    if (!n) return std::move(n).error().wrap(what);
    auto segments = field<std::vector<SungSegment>>(*v, "segments", read_segments);
    if (!segments) return std::move(segments).error().wrap(what);
    // The trailing false marks a field that may be left out. A missing "vocal" or "parts" then
    // ends up the same as an explicit null.
    auto vocal = field<std::optional<std::string>>(*v, "vocal", read_vocal, false);
    if (!vocal) return std::move(vocal).error().wrap(what);
    auto parts = field<std::optional<AudioParts>>(*v, "parts", read_parts, false);
    if (!parts) return std::move(parts).error().wrap(what);
    req.grid = std::move(*grid);
    req.n = *n;
    req.segments = std::move(*segments);
    req.vocal = std::move(*vocal);
    req.parts = std::move(*parts);
    return req;
}

}  // namespace tavrilen::library
