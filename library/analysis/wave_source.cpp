/*
 * Turns the JSON reply into a WaveSource by checking shape and types field by field and stopping
 * at the first error. The public reader lets null through as "no source", hands anything else to
 * read_source and puts one fixed prefix before whatever error comes back. Values are checked for
 * type, not for sense: a segment [10, 0] is accepted here, and length_of in the waveform layout
 * later counts it as zero frames.
 */
#include "library/analysis/wave_source.h"

#include "platform/json/read.h"

namespace tavrilen::library {

namespace {

constexpr std::string_view kInvalid = "fonte da forma de onda invalida";

const json::Value* member(const json::Value& object, std::string_view key)
{
    // Null means the key is absent. A key holding JSON null still gives a pointer, so it is
    // reported as a wrong type and not as a missing field.
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Result<json::Value::array_t> array_at(const json::Value& object, std::string_view key)
{
    const json::Value* v = member(object, key);
    if (v == nullptr) return json::missing_field(key);
    if (!v->is_array()) return json::invalid_type(*v, "a sequence");
    return v->get<json::Value::array_t>();
}

Result<WaveSource> read_source(const json::Value& value)
{
    if (!value.is_object()) return json::invalid_type(value, "struct WaveSource");
    WaveSource out;
    auto paths = array_at(value, "paths");
    if (!paths) return std::move(paths).error();
    for (const json::Value& p : *paths) {
        auto text = json::read_string(p);
        if (!text) return std::move(text).error();
        out.paths.emplace_back(*text);
    }
    auto segments = array_at(value, "segments");
    if (!segments) return std::move(segments).error();
    for (const json::Value& s : *segments) {
        // The size test comes before s[0] and s[1] are read, so a short array ends as an error and
        // not as an out-of-range access.
        if (!s.is_array() || s.size() != 2) return json::invalid_type(s, "a pair [start, end]");
        auto start = json::read_u64(s[0]);
        if (!start) return std::move(start).error();
        auto end = json::read_u64(s[1]);
        if (!end) return std::move(end).error();
        out.segments.push_back({*start, *end});
    }
    auto marks = array_at(value, "marks");
    if (!marks) return std::move(marks).error();
    for (const json::Value& m : *marks) {
        if (!m.is_object()) return json::invalid_type(m, "struct WaveMark");
        WaveMark mark;
        const json::Value* at = member(m, "at_s");
        const json::Value* section = member(m, "section");
        const json::Value* name = member(m, "name");
        // Presence of the three keys is settled before their values are read: {"at_s": "x"}
        // reports the missing section, not the bad number.
        if (at == nullptr) return json::missing_field("at_s");
        if (section == nullptr) return json::missing_field("section");
        if (name == nullptr) return json::missing_field("name");
        auto at_s = json::read_f64(*at);
        if (!at_s) return std::move(at_s).error();
        auto id = json::read_u32(*section);
        if (!id) return std::move(id).error();
        auto text = json::read_string(*name);
        if (!text) return std::move(text).error();
        out.marks.push_back({*at_s, *id, std::move(*text)});
    }
    return out;
}

}  // namespace

Result<std::optional<WaveSource>> wave_source_from_json(const json::Value& value)
{
    // Success with an empty optional, which callers must tell apart from a failed Result.
    if (value.is_null()) return std::optional<WaveSource>{};
    auto source = read_source(value);
    if (!source) return std::move(source).error().wrap(std::string(kInvalid));
    return std::optional<WaveSource>{std::move(*source)};
}

}  // namespace tavrilen::library
