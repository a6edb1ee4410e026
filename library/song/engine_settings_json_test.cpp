/*
 * Feeds literal JSON texts through the parser into the settings reader, and settings through the
 * text writer, then compares values, error messages and printed text in full. The small helpers
 * carry the path: text becomes a json::Value, the value becomes settings or an error, and settings
 * become pretty text under the key "engine". The round-trip test joins both directions by parsing
 * what the writer printed. Because messages are compared word for word, changing their wording or
 * the order in which the reader checks keys fails a case here. The tests share only constant text
 * and can run in any order.
 */
#include "library/song/engine_settings_json.h"

#include <cmath>

#include <gtest/gtest.h>

#include "platform/json/parse.h"
#include "platform/json/print.h"
#include "platform/json/text_writer.h"

namespace tavrilen::library {
namespace {

using engine::Backend;
using engine::EngineMode;
using engine::EngineSettings;
using engine::InterfaceProfile;
using engine::RouteSource;

// Text that isn't JSON marks the test as failed but doesn't stop it: the caller goes on with a
// default value. A slip in a test's own text therefore shows the parser's message first, before
// whatever the settings reader says about the default value.
json::Value parse(std::string_view text)
{
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << v.error().message();
    return v.ok() ? std::move(v).value() : json::Value();
}

/** The settings read from `text`, or the error message.  */
Result<std::optional<EngineSettings>> read(std::string_view text)
{
    // The parsed value is a temporary that dies when this statement ends, so the result must not
    // refer back into it.
    return engine_settings_from_json(parse(text));
}

// A text that reads without error gives "(read fine)", so a case that should fail shows up as a
// plain mismatch and error() isn't called on a good result.
std::string error_of(std::string_view text)
{
    auto r = read(text);
    return r.ok() ? std::string("(read fine)") : r.error().message();
}

// Holds just the required keys, at both levels: slave and the four defaulted settings are left
// out, and so are buffer_ms and offset_ms of the master.
constexpr std::string_view kMinimal = R"({
  "version": 1,
  "mode": "Monitor",
  "master": {"name": "Focusrite", "backend": "Asio"},
  "routing": {"routes": []},
  "vs_fold": "Sum"
})";

TEST(EngineSettingsJson, NullIsNoneAndAbsentKeysTakeTheirDefaults)
{
    // Two layers are checked apart: the Result says that reading worked, the optional inside it
    // that there are no settings. Null is thus a success and not an error.
    auto none = read("null");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(*none);

    auto s = read(kMinimal);
    ASSERT_TRUE(s.ok()) << s.error().message();
    // Has to stop the test when it fails, since the double dereference below needs both the Result
    // and the optional to be filled.
    ASSERT_TRUE(*s);
    const EngineSettings& e = **s;
    EXPECT_EQ(e.version, 1U);
    EXPECT_EQ(e.mode, EngineMode::Monitor);
    // The text gives name and backend only; 30 and 0.0 are the profile's own defaults, applied
    // inside the nested record.
    EXPECT_EQ(e.master, (InterfaceProfile{"Focusrite", Backend::Asio, 30, 0.0}));
    EXPECT_FALSE(e.slave);
    EXPECT_TRUE(e.routing.routes.empty());
    EXPECT_EQ(e.sample_rate, 44100U);
    EXPECT_EQ(e.preroll_ms, 300.0);
    EXPECT_EQ(e.fade_ms, 20.0);
    EXPECT_TRUE(e.force_full_volume);

    // Other spellings of the same settings: slave as an explicit null, the backend as a one-key
    // object, a whole number where a float is due, and an unknown key whose nested value has to be
    // skipped as a whole.
    auto with_null = read(R"({"version": 1, "mode": "Monitor", "slave": null, "preroll_ms": 300,
        "master": {"name": "a", "backend": {"Asio": null}}, "routing": {"routes": []},
        "vs_fold": "Sum", "extra": [1, {"x": 2}]})");
    ASSERT_TRUE(with_null.ok()) << with_null.error().message();
    EXPECT_FALSE((*with_null)->slave);
    EXPECT_EQ((*with_null)->preroll_ms, 300.0) << "an integer reads as a float";
}

TEST(EngineSettingsJson, ReadingErrors)
{
    // The name only labels a failure; text and message are std::string because one case is built
    // by joining pieces at run time.
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // Complete except for gain_db, and spliced into the routes list of the "route without gain"
    // case, so the error has to come up from the innermost record.
    const std::string route = R"({"source": "Click", "device": 0, "channel": 0})";
    // Some cases hold more than one fault, to pin which is reported. With mode, routing and
    // vs_fold all absent, mode is named because it is declared first. With sample_rate "x" and
    // fade_ms "y" both wrong, the message is about "y", although it is written later, because
    // "fade_ms" sorts before "sample_rate". Number types are strict one way only: 30.0 is refused
    // for buffer_ms, while a whole number is accepted for a float. An eleventh array value is an
    // error, unlike an unknown key in an object.
    const Case cases[] = {
        {"not a record", "5", "invalid type: integer `5`, expected struct EngineSettings"},
        {"string", R"("x")", "invalid type: string \"x\", expected struct EngineSettings"},
        {"earliest missing key", R"({"version": 1, "master": {"name": "a", "backend": "Asio"}})",
         "missing field `mode`"},
        {"buffer as float",
         R"({"version": 1, "mode": "Monitor", "master": {"name": "a", "backend": "Asio",
             "buffer_ms": 30.0}, "routing": {"routes": []}, "vs_fold": "Sum"})",
         "invalid type: floating point `30.0`, expected u32"},
        {"buffer negative",
         R"({"version": 1, "mode": "Monitor", "master": {"name": "a", "backend": "Asio",
             "buffer_ms": -1}, "routing": {"routes": []}, "vs_fold": "Sum"})",
         "invalid value: integer `-1`, expected u32"},
        {"rate as string",
         R"({"version": 1, "mode": "Monitor", "master": {"name": "a", "backend": "Asio"},
             "routing": {"routes": []}, "vs_fold": "Sum", "sample_rate": "44100"})",
         "invalid type: string \"44100\", expected u32"},
        {"mode in other case",
         R"({"version": 1, "mode": "monitor", "master": {"name": "a", "backend": "Asio"},
             "routing": {"routes": []}, "vs_fold": "Sum"})",
         "unknown variant `monitor`, expected one of `TwoInterfaces`, `SingleInterface`, "
         "`Monitor`, `Multichannel`"},
        {"fold of two names",
         R"({"version": 1, "mode": "Monitor", "master": {"name": "a", "backend": "Asio"},
             "routing": {"routes": []}, "vs_fold": "Mono"})",
         "unknown variant `Mono`, expected one of `Sum`, `Left`, `Right`"},
        {"unit with a value",
         R"({"version": 1, "mode": {"Monitor": 1}, "master": {"name": "a", "backend": "Asio"},
             "routing": {"routes": []}, "vs_fold": "Sum"})",
         "invalid type: integer `1`, expected unit"},
        {"map of two keys",
         R"({"version": 1, "mode": {"Monitor": null, "Multichannel": null},
             "master": {"name": "a", "backend": "Asio"}, "routing": {"routes": []},
             "vs_fold": "Sum"})",
         "invalid value: map, expected map with a single key"},
        {"mode as number",
         R"({"version": 1, "mode": 2, "master": {"name": "a", "backend": "Asio"},
             "routing": {"routes": []}, "vs_fold": "Sum"})",
         "invalid type: integer `2`, expected string or map"},
        {"route without gain",
         R"({"version": 1, "mode": "Monitor", "master": {"name": "a", "backend": "Asio"},
             "routing": {"routes": [)" + route + R"(]}, "vs_fold": "Sum"})",
         "missing field `gain_db`"},
        {"routes not a list",
         R"({"version": 1, "mode": "Monitor", "master": {"name": "a", "backend": "Asio"},
             "routing": {"routes": {}}, "vs_fold": "Sum"})",
         "invalid type: map, expected a sequence"},
        {"boolean as 1",
         R"({"version": 1, "mode": "Monitor", "master": {"name": "a", "backend": "Asio"},
             "routing": {"routes": []}, "vs_fold": "Sum", "force_full_volume": 1})",
         "invalid type: integer `1`, expected a boolean"},
        {"master null",
         R"({"version": 1, "mode": "Monitor", "master": null, "routing": {"routes": []},
             "vs_fold": "Sum"})",
         "invalid type: null, expected struct InterfaceProfile"},
        {"first wrong value in key order",
         R"({"version": 1, "mode": "Monitor", "master": {"name": "a", "backend": "Asio"},
             "routing": {"routes": []}, "vs_fold": "Sum", "sample_rate": "x",
             "fade_ms": "y"})",
         "invalid type: string \"y\", expected f64"},
        {"profile array of one",
         R"({"version": 1, "mode": "Monitor", "master": ["a"], "routing": {"routes": []},
             "vs_fold": "Sum"})",
         "invalid length 1, expected struct InterfaceProfile with 4 elements"},
        {"settings array too short", R"([1, "Monitor", ["a", "Asio"]])",
         "invalid length 3, expected struct EngineSettings with 10 elements"},
        {"settings array too long",
         R"([1, "Monitor", ["a", "Asio"], null, [[]], "Sum", 44100, 300, 20, true, 0])",
         "invalid length 11, expected fewer elements in array"},
        {"route array short", R"({"version": 1, "mode": "Monitor",
             "master": {"name": "a", "backend": "Asio"}, "routing": {"routes": [["Click", 0, 0]]},
             "vs_fold": "Sum"})",
         "invalid length 3, expected struct Route with 4 elements"},
        {"routing array empty", R"({"version": 1, "mode": "Monitor",
             "master": {"name": "a", "backend": "Asio"}, "routing": [], "vs_fold": "Sum"})",
         "invalid length 0, expected struct Routing with 1 element"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the case name
    // tells which one failed.
    for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.name;
}

// Arrays may stop early where the remaining fields have defaults. Six of the ten settings are
// given here, so sample_rate, preroll_ms, fade_ms and force_full_volume are filled in.
TEST(EngineSettingsJson, ArrayForms)
{
    // In the routing value the outermost brackets are the Routing record and the next pair its
    // only field, the list of routes. The two routes inside use different forms, an array and an
    // object, which shows that the form is chosen per record.
    auto s = read(R"([1, "TwoInterfaces", ["Principal", "Asio"], ["Casa", "WasapiShared", 40, -2.5],
                    [[["Click", 0, 0, 0], {"source": "VsL", "device": 1, "channel": 0, "gain_db": -3}]],
                    "Left"])");
    ASSERT_TRUE(s.ok()) << s.error().message();
    const EngineSettings& e = **s;
    EXPECT_EQ(e.mode, EngineMode::TwoInterfaces);
    // Two of four values were given, so the buffer and offset defaults apply in the array form
    // too.
    EXPECT_EQ(e.master, (InterfaceProfile{"Principal", Backend::Asio, 30, 0.0}));
    // Comparing the optional with a plain profile also fails when slave is empty, so no separate
    // check is needed.
    EXPECT_EQ(e.slave, (InterfaceProfile{"Casa", Backend::WasapiShared, 40, -2.5}));
    ASSERT_EQ(e.routing.routes.size(), 2U);
    EXPECT_EQ(e.routing.routes[1], (engine::Route{RouteSource::VsL, 1, 0, -3.0F}));
    EXPECT_EQ(e.vs_fold, engine::VsFold::Left);
    EXPECT_EQ(e.sample_rate, 44100U);
}

// The writer under test adds a key and its value to an object that is already open, so the
// surrounding object has to be opened before the call and closed after it for the text to be
// complete JSON.
std::string engine_text(const std::optional<EngineSettings>& s)
{
    std::string out;
    json::TextWriter w(out, json::Layout::pretty);
    w.begin_object();
    write_engine_settings_json(w, s);
    w.end_object();
    return out;
}

TEST(EngineSettingsJson, WritesEveryKeyInOrder)
{
    // Fields not set below keep what settings_for_master gives them, so the expected text also
    // pins those: version 1, fold "Sum", rate 44100, preroll 300.0, fade 20.0 and full volume on.
    EngineSettings s = engine::settings_for_master({"Focusrite USB", Backend::Asio, 30, 0.0});
    s.slave = InterfaceProfile{"Casa", Backend::WasapiExclusive, 40, -2.5};
    s.mode = EngineMode::TwoInterfaces;
    // 0.8F must print as 0.8. If the gain were widened to double before printing, the digits of
    // the nearest float, 0.800000011920929, would appear instead.
    s.routing.routes = {{RouteSource::Click, 0, 0, -3.0F}, {RouteSource::VsMono, 1, 1, 0.8F}};
    // Whole-valued floats keep a fraction (0.0, -3.0, 300.0) while integers have none (30, 44100),
    // and keys follow declaration order rather than byte order.
    EXPECT_EQ(engine_text(s), R"({
  "engine": {
    "version": 1,
    "mode": "TwoInterfaces",
    "master": {
      "name": "Focusrite USB",
      "backend": "Asio",
      "buffer_ms": 30,
      "offset_ms": 0.0
    },
    "slave": {
      "name": "Casa",
      "backend": "WasapiExclusive",
      "buffer_ms": 40,
      "offset_ms": -2.5
    },
    "routing": {
      "routes": [
        {
          "source": "Click",
          "device": 0,
          "channel": 0,
          "gain_db": -3.0
        },
        {
          "source": "VsMono",
          "device": 1,
          "channel": 1,
          "gain_db": 0.8
        }
      ]
    },
    "vs_fold": "Sum",
    "sample_rate": 44100,
    "preroll_ms": 300.0,
    "fade_ms": 20.0,
    "force_full_volume": true
  }
})");
    // The key is written even without settings, with null as its value, which the reader turns
    // back into none.
    EXPECT_EQ(engine_text(std::nullopt), "{\n  \"engine\": null\n}");

    // With no slave and no routes both keys must still appear, as null and as an empty list,
    // because the reader requires "routes" to be present. Only these fragments are searched for,
    // as the full layout is compared above.
    EngineSettings empty = s;
    empty.slave.reset();
    empty.routing.routes.clear();
    const std::string text = engine_text(empty);
    EXPECT_NE(text.find("\"slave\": null"), std::string::npos);
    EXPECT_NE(text.find("\"routes\": []"), std::string::npos);
}

TEST(EngineSettingsJson, WrittenSettingsReadBackEqual)
{
    // The values are picked to be hard to print: a name with quotes and non-ASCII letters, and
    // fractions such as 0.1, 1e-7 and a third that have no exact binary form. The comparison is
    // exact, so the text must carry enough digits to give back the same double, and for gain_db
    // the same float.
    EngineSettings s = engine::settings_for_master({"Placa \"1\" ção", Backend::WasapiShared, 7, 0.1});
    s.slave = InterfaceProfile{"B", Backend::Asio, 500, 1e-7};
    s.routing.routes.push_back({RouteSource::Guide, 0, 3, 0.1F});
    s.preroll_ms = 1999.999;
    s.fade_ms = 1.0 / 3.0;
    s.force_full_volume = false;
    s.sample_rate = 48000;
    const std::string text = engine_text(s);
    const json::Value doc = parse(text);
    // The printed text has the settings one level down, so the value under "engine" is handed to
    // the reader, not the whole document.
    auto back = engine_settings_from_json(doc.at("engine"));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(**back, s);

    // JSON has no NaN, so it is written as null. Absent and null differ for fade_ms: leaving the
    // key out would give 20.0, but null is a value of the wrong type and reading fails.
    s.fade_ms = std::nan("");
    const json::Value broken = parse(engine_text(s));
    EXPECT_TRUE(broken.at("engine").at("fade_ms").is_null());
    EXPECT_EQ(engine_settings_from_json(broken.at("engine")).error().message(),
              "invalid type: null, expected f64");
}

TEST(EngineSettingsJson, InterfaceProfileValue)
{
    // Unlike the writers, a profile built as a value prints its keys in byte order, so "backend"
    // comes before "name". The NaN offset becomes null here as well.
    const json::Value v =
        interface_profile_to_value({"Focusrite", Backend::WasapiExclusive, 30, std::nan("")});
    EXPECT_EQ(json::to_compact_text(v),
              R"({"backend":"WasapiExclusive","buffer_ms":30,"name":"Focusrite","offset_ms":null})");
    // Putting the field twice must leave one key with the later name, not two entries.
    json::Value obj = json::Value::object();
    put_backend_field(obj, Backend::Asio);
    put_backend_field(obj, Backend::WasapiShared);
    EXPECT_EQ(json::to_compact_text(obj), R"({"backend":"WasapiShared"})");
}

}  // namespace
}  // namespace tavrilen::library
