/*
 * Turns the JSON text of the two input forms into typed requests, stopping at the first error. The
 * two public readers open the object with its list of known field names, then pass each field to a
 * small reader in the anonymous namespace. Those readers add the bar index where they know it, and
 * the public ones put the name of the input in front, so a message reads from the outside in. A
 * request is handed back only after its fields have all been read.
 */
#include "library/charts/chart_align_input.h"

#include "library/charts/chart_words.h"
#include "library/charts/tool_input.h"
#include "platform/json/parse.h"
#include "platform/json/read.h"

namespace tavrilen::library {

namespace {

using tool_input::field;
using tool_input::object_of;

// Flattens the entries of one bar into a single word list: "Eu te" adds two words, and an entry
// that folds to nothing adds none. One entry that is not text rejects the whole bar.
Result<std::vector<std::string>> read_bar(const json::Value& v)
{
    if (!v.is_array()) return Error("cada compasso e uma lista de palavras, veio " + json::describe(v));
    std::vector<std::string> words;
    for (const json::Value& w : v) {
        if (!w.is_string()) return Error("palavra que nao e texto: " + json::describe(w));
        for (std::string& folded : chart_text_words(w.get_ref<const std::string&>())) words.push_back(std::move(folded));
    }
    return words;
}

// The position in the outer list is the bar number, counted from 0, so a silent bar must stay as
// an empty list; leaving it out would shift the bars after it.
Result<BarWords> read_words(const json::Value& v)
{
    if (!v.is_array()) return Error("era esperada uma lista de compassos, veio " + json::describe(v));
    BarWords out;
    out.reserve(v.size());
    for (std::size_t b = 0; b < v.size(); ++b) {
        auto bar = read_bar(v[b]);
        if (!bar) return std::move(bar).error().wrap("compasso " + std::to_string(b));
        out.push_back(std::move(*bar));
    }
    return out;
}

// The flags are read as a plain list of booleans, so a 1 in place of true is an error, and are
// then copied into the bar type by range.
Result<VoicedBars> read_voiced(const json::Value& v)
{
    auto flags = json::list_of(json::read_bool)(v, json::Dialect::file);
    if (!flags) return std::move(flags).error();
    return VoicedBars(flags->begin(), flags->end());
}

// The outer Result tells whether reading worked, the inner optional whether there is harmony. A
// null succeeds with no value, while an empty list succeeds with a list of zero vectors.
Result<std::optional<std::vector<HarmonyVector>>> read_harmony(const json::Value& v)
{
    if (v.is_null()) return std::optional<std::vector<HarmonyVector>>{};
    if (!v.is_array()) return Error("era esperada uma lista de vetores ou null, veio " + json::describe(v));
    std::vector<HarmonyVector> out;
    out.reserve(v.size());
    for (std::size_t b = 0; b < v.size(); ++b) {
        const json::Value& e = v[b];
        // The length is checked before the loop below, which indexes entries 0 to 11 without
        // further tests.
        if (!e.is_array() || e.size() != 12)
            return Error("o vetor do compasso " + std::to_string(b) + " precisa de 12 numeros");
        HarmonyVector h{};
        for (std::size_t i = 0; i < 12; ++i) {
            auto x = json::read_f32(e[i]);
            if (!x) return std::move(x).error().wrap("vetor do compasso " + std::to_string(b));
            h[i] = *x;
        }
        out.push_back(h);
    }
    return std::optional<std::vector<HarmonyVector>>(std::move(out));
}

Result<std::vector<std::uint64_t>> read_bars(const json::Value& v)
{
    return json::list_of(json::read_u64)(v, json::Dialect::file);
}

// Integers become their JSON text, so the number 3 and the string "3" end up as the same label.
// Other numbers, such as 3.5, are refused.
Result<std::string> read_label(const json::Value& v)
{
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return v.dump();
    return Error("rotulo de bloco invalido: " + json::describe(v));
}

Result<std::vector<std::string>> read_labels(const json::Value& v)
{
    return json::list_of(read_label)(v, json::Dialect::file);
}

}  // namespace

Result<AlignRequest> read_align_request(std::string_view json_text)
{
    auto v = object_of(json_text, {"n", "words", "voiced", "harmony"});
    if (!v) return std::move(v).error().wrap("entrada do alinhamento");
    AlignRequest req;
    auto n = field(*v, "n", json::read_u64);
    if (!n) return std::move(n).error().wrap("entrada do alinhamento");
    auto words = field(*v, "words", read_words);
    if (!words) return std::move(words).error().wrap("entrada do alinhamento");
    auto voiced = field(*v, "voiced", read_voiced);
    if (!voiced) return std::move(voiced).error().wrap("entrada do alinhamento");
    // The field is looked up first because it may be absent, and reading an absent field is an
    // error. Absent and null both leave the request without harmony.
    if (v->contains("harmony")) {
        auto h = field(*v, "harmony", read_harmony);
        if (!h) return std::move(h).error().wrap("entrada do alinhamento");
        req.harmony = std::move(*h);
    }
    req.n = *n;
    req.words = std::move(*words);
    req.voiced = std::move(*voiced);
    return req;
}

// Reads the three lists on their own, then checks them against each other: equal lengths first,
// then the order of the starts, then their size.
Result<EqualizeRequest> read_equalize_request(std::string_view json_text)
{
    auto v = object_of(json_text, {"starts", "ends", "keys"});
    if (!v) return std::move(v).error().wrap("entrada do equalizador");
    auto starts = field(*v, "starts", read_bars);
    if (!starts) return std::move(starts).error().wrap("entrada do equalizador");
    auto ends = field(*v, "ends", read_bars);
    if (!ends) return std::move(ends).error().wrap("entrada do equalizador");
    auto keys = field(*v, "keys", read_labels);
    if (!keys) return std::move(keys).error().wrap("entrada do equalizador");
    if (starts->size() != ends->size() || starts->size() != keys->size())
        return Error("\"starts\", \"ends\" e \"keys\" precisam ter o mesmo tamanho").wrap("entrada do equalizador");
    // Counting from 1 lets an empty list or a single start pass. Equal neighbours fail as well, so
    // 8 after 8 is refused.
    for (std::size_t i = 1; i < starts->size(); ++i)
        if ((*starts)[i] <= (*starts)[i - 1])
            return Error("os comecos precisam subir: " + std::to_string((*starts)[i]) + " depois de " +
                         std::to_string((*starts)[i - 1]))
                .wrap("entrada do equalizador");
    // With starts held to 2^62, the sum of two of them is at most 2^63 and still fits in 64 bits.
    for (std::uint64_t s : *starts)
        if (s > (1ULL << 62)) return Error("comeco grande demais: " + std::to_string(s)).wrap("entrada do equalizador");
    return EqualizeRequest{std::move(*starts), std::move(*ends), std::move(*keys)};
}

}  // namespace tavrilen::library
