/*
 * Turns the JSON text of a voiced-word check into a VoicedRequest, or into an Error that says what
 * is wrong. The helpers check one value each and throw Bad at the first fault, which
 * read_voiced_request catches, so the exception stays inside. The references they return point
 * into the parsed document and hold only while it lives.
 */
#include "library/speech/voiced_input.h"

#include <cmath>
#include <limits>

#include "platform/json/parse.h"

namespace tavrilen::library {

namespace {

struct Bad {
    std::string text;
};

const json::Value& field(const json::Value& v, const char* key)
{
    if (!v.is_object()) throw Bad{"esperava um objeto"};
    if (!v.contains(key)) throw Bad{std::string("falta \"") + key + "\""};
    return v.at(key);
}

std::uint64_t whole(const json::Value& v, const char* key, std::uint64_t most)
{
    const json::Value& x = field(v, key);
    // Negative and fractional numbers fail the first test; a rate of 4294967296 fails the second,
    // which keeps the narrowing cast in the caller lossless.
    if (!x.is_number_unsigned() || x.get<std::uint64_t>() > most) {
        throw Bad{std::string("\"") + key + "\" deve ser um numero inteiro sem sinal"};
    }
    return x.get<std::uint64_t>();
}

const json::Value& list(const json::Value& v, const char* key)
{
    const json::Value& x = field(v, key);
    if (!x.is_array()) throw Bad{std::string("\"") + key + "\" deve ser uma lista"};
    return x;
}

float sample(const json::Value& x)
{
    // JSON has no way to write NaN, so null carries it.
    if (x.is_null()) return std::numeric_limits<float>::quiet_NaN();
    if (!x.is_number()) throw Bad{"\"samples\" deve ser uma lista de numeros"};
    const double d = x.get<double>();
    // A number too large for float, such as -1e39, becomes an infinity of the same sign instead of
    // an error.
    if (std::fabs(d) > std::numeric_limits<float>::max()) return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(d));
    return static_cast<float>(d);
}

}  // namespace

Result<VoicedRequest> read_voiced_request(std::string_view json_text)
{
    auto parsed = json::parse(json_text);
    if (!parsed) return Error{"entrada invalida: " + parsed.error().message()};
    try {
        const json::Value& root = *parsed;
        VoicedRequest out;
        out.rate = static_cast<std::uint32_t>(whole(root, "rate", std::numeric_limits<std::uint32_t>::max()));
        const json::Value& samples = list(root, "samples");
        out.samples.reserve(samples.size());
        for (const json::Value& x : samples) out.samples.push_back(sample(x));
        for (const json::Value& s : list(root, "segments")) {
            const json::Value& text = field(s, "text");
            if (!text.is_string()) throw Bad{"\"text\" deve ser um texto"};
            out.segments.push_back({whole(s, "frame", std::numeric_limits<std::uint64_t>::max()), text.get<std::string>()});
        }
        return out;
    } catch (const Bad& e) {
        return Error{"entrada invalida: " + e.text};
    }
}

}  // namespace tavrilen::library
