/*
 * Checks that field tables fill structs from JSON objects and arrays, and what error text comes
 * out when they cannot. JSON text is parsed, read through a record spec and flattened to a string
 * that a table row can state. Probe has one field of each sort; Route inside Routing shows that
 * nested records receive the dialect of the outer read; Select, SetRoot and Play cover command
 * bodies, where the entry naming the command is left out of the fields. Specs are function-local
 * statics, built once and alive as long as the readers that point back to them.
 */
#include "platform/json/record.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/parse.h"

namespace tavrilen::json {
namespace {

// A parse failure is recorded against the running test, and the default Value lets that test carry
// on to its comparison.
Value tree(std::string_view text)
{
    auto r = parse(text);
    EXPECT_TRUE(r.ok()) << text;
    return r.ok() ? *r : Value();
}

// A record with one field of each sort, in this declaration order.
struct Probe {
    std::string name;                    // required
    std::optional<std::uint32_t> grid;   // optional
    std::uint32_t repeat = 1;            // defaulted
    std::optional<std::uint32_t> bars;   // defaulted optional
};

// The order of the fields in this list, not that of the struct's members, decides the array form:
// ["a",5,2,3] fills name, grid, repeat and bars in turn.
const RecordSpec<Probe>& probe_spec()
{
    static const RecordSpec<Probe> spec{"struct Probe",
                                        {
                                            field("name", Sort::required, &Probe::name, read_string),
                                            field("grid", Sort::optional, &Probe::grid, read_u32),
                                            field("repeat", Sort::defaulted, &Probe::repeat, read_u32),
                                            field("bars", Sort::defaulted_optional, &Probe::bars, read_u32),
                                        }};
    return spec;
}

// Prints name, grid, repeat and bars in that order, or the bare message on failure. For
// {"name":"a"} that is "a|none|1|none", where the 1 is the member initialiser of repeat.
std::string show(const Result<Probe>& r)
{
    if (!r) return r.error().message();
    auto opt = [](const std::optional<std::uint32_t>& o) { return o ? std::to_string(*o) : std::string("none"); };
    return r->name + "|" + opt(r->grid) + "|" + std::to_string(r->repeat) + "|" + opt(r->bars);
}

struct RecordCase {
    const char* json;
    const char* file;     // outcome in the file dialect
    // A null pointer means that both dialects agree; the loops then compare with `file` again.
    const char* command;  // outcome in the command dialect, when it differs
};

TEST(Records, SortsInBothForms)
{
    // Key matching is case-sensitive, so "Name" is skipped as unknown and the required field is
    // then missing. The optional sort differs between the forms: grid may be absent as a key, but
    // ["a"] fails at index 1 because its element must exist. In ["a",null] that element is
    // present, so repeat keeps its 1 and bars ends with no value.
    const RecordCase cases[] = {
        // object form
        {R"({"name":"a"})", "a|none|1|none", nullptr},
        {R"({"bars":3,"repeat":2,"grid":5,"name":"a","extra":[1,{"x":null}]})", "a|5|2|3", nullptr},
        {R"({"name":"a","grid":null,"bars":null})", "a|none|1|none", nullptr},
        {R"({})", "missing field `name`", nullptr},
        {R"({"Name":"a"})", "missing field `name`", nullptr},
        {R"({"name":null})", "invalid type: null, expected a string", nullptr},
        {R"({"name":"a","repeat":null})", "invalid type: null, expected u32", nullptr},
        // the first failing key in byte order wins, before any missing field
        {R"({"repeat":-1,"bars":"x"})", "invalid type: string \"x\", expected u32", nullptr},
        {R"({"name":5,"grid":"x"})", "invalid type: string \"x\", expected u32", nullptr},
        // array form
        {R"(["a",5,2,3])", "a|5|2|3", nullptr},
        {R"(["a",null])", "a|none|1|none", nullptr},
        {R"(["a",5,2])", "a|5|2|none", nullptr},
        {R"(["a"])", "invalid length 1, expected struct Probe with 4 elements", nullptr},
        {R"([])", "invalid length 0, expected struct Probe with 4 elements", nullptr},
        {R"([null,1])", "invalid type: null, expected a string", nullptr},
        {R"(["a",5,2,3,4])", "invalid length 5, expected fewer elements in array",
         "invalid length 5, expected 4 elements in sequence"},
        // neither
        {R"("x")", "invalid type: string \"x\", expected struct Probe", nullptr},
        {"null", "invalid type: null, expected struct Probe", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(probe_spec().read(tree(c.json), Dialect::file)), c.file) << c.json;
        EXPECT_EQ(show(probe_spec().read(tree(c.json), Dialect::command)), c.command ? c.command : c.file) << c.json;
    }
}

TEST(Records, StartValueGivesTheDefaults)
{
    Probe start;
    // The key for repeat is absent and its sort is defaulted, so its reader is not run and the 9
    // passes through to the result.
    start.repeat = 9;
    start.bars = 4;
    auto r = probe_spec().read(tree(R"({"name":"a"})"), Dialect::file, start);
    EXPECT_EQ(show(r), "a|none|9|none");  // an absent defaulted optional is no value, not the start value
}

enum class Source { Click, Guide };
// Same order as the enumerators, so that "Guide" at position 1 prints as 1 in run_routing.
constexpr std::array<std::string_view, 2> kSourceNames{"Click", "Guide"};

struct Route {
    Source source{};
    std::uint64_t device = 0;
    std::uint64_t channel = 0;
    float gain_db = 0;
};

struct Routing {
    std::vector<Route> routes;
};

// Returns a reference to a static because routing_spec keeps a reader made from this spec, and
// that reader holds a pointer to it. A spec returned by value would leave the pointer dangling.
const RecordSpec<Route>& route_spec()
{
    static const RecordSpec<Route> spec{
        "struct Route",
        {
            field("source", Sort::required, &Route::source, enum_of<Source>(kSourceNames)),
            field("device", Sort::required, &Route::device, read_usize),
            field("channel", Sort::required, &Route::channel, read_usize),
            field("gain_db", Sort::required, &Route::gain_db, read_f32),
        }};
    return spec;
}

const RecordSpec<Routing>& routing_spec()
{
    // The nested reader takes a dialect, so the one given to the outer read reaches the routes and
    // their enum fields. With a single field, this spec also exercises the singular "1 element" in
    // the messages.
    static const RecordSpec<Routing> spec{
        "struct Routing", {field("routes", Sort::required, &Routing::routes, list_of(route_spec().reader()))}};
    return spec;
}

// Prints a route as source/device/channel/gain followed by a semicolon, with the source as its
// number. An empty list of routes therefore gives an empty string.
std::string run_routing(std::string_view json, Dialect d)
{
    auto r = routing_spec().read(tree(json), d);
    if (!r) return r.error().message();
    std::string out;
    for (const auto& route : r->routes) {
        out += std::to_string(static_cast<int>(route.source)) + "/" + std::to_string(route.device) + "/" +
               std::to_string(route.channel) + "/" + std::to_string(route.gain_db) + ";";
    }
    return out;
}

TEST(Records, NestedRecordsFollowTheDialect)
{
    // In the pure array form the outer brackets are the Routing, the next ones its list and the
    // innermost a Route. {"gain_db":1} reads its one member without trouble and then reports
    // source, the first required field in declaration order. {"Click":{}} succeeds only for
    // commands, which shows the dialect reaching an enum two levels down. In [[],1] the empty list
    // is a valid `routes`, so the failure is the surplus second element, with length 2.
    const RecordCase cases[] = {
        {R"({"routes":[{"source":"Guide","device":1,"channel":0,"gain_db":-6}]})", "1/1/0/-6.000000;", nullptr},
        {R"([[["Click",0,1,0.5]]])", "0/0/1/0.500000;", nullptr},
        {R"({"routes":[]})", "", nullptr},
        {R"({"routes":[{"gain_db":1}]})", "missing field `source`", nullptr},
        {R"({"routes":[{"source":"Click","device":0,"channel":-1,"gain_db":0}]})",
         "invalid value: integer `-1`, expected usize", nullptr},
        {R"({"routes":[{"source":{"Click":{}},"device":0,"channel":0,"gain_db":0}]})",
         "invalid type: map, expected unit", "0/0/0/0.000000;"},
        {R"({"routes":[["Click",0,0,1.5,9]]})", "invalid length 5, expected fewer elements in array",
         "invalid length 5, expected 4 elements in sequence"},
        {R"([])", "invalid length 0, expected struct Routing with 1 element", nullptr},
        {R"([[],1])", "invalid length 2, expected fewer elements in array",
         "invalid length 2, expected 1 element in sequence"},
        {R"({"routes":null})", "invalid type: null, expected a sequence", nullptr},
        {R"({"routes":[5]})", "invalid type: integer `5`, expected struct Route", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_routing(c.json, Dialect::file), c.file) << c.json;
        EXPECT_EQ(run_routing(c.json, Dialect::command), c.command ? c.command : c.file) << c.json;
    }
}

// Command bodies: the members other than "cmd", or the elements after the kind.
struct Select {
    std::uint64_t index = 0;
    // Read with the defaulted optional sort, so ["select",2] may stop before it; the plain
    // optional sort would refuse that array.
    std::optional<std::string> expect;
};
struct SetRoot {
    std::string root;
};
struct Play {};

// Takes the kind from "cmd" or from element 0, then reads the rest with the spec for that kind,
// always in the command dialect.
std::string run_body(std::string_view json)
{
    static const RecordSpec<Select> select{"struct variant Cmd::Select",
                                           {
                                               field("index", Sort::required, &Select::index, read_usize),
                                               field("expect", Sort::defaulted_optional, &Select::expect, read_string),
                                           }};
    static const RecordSpec<SetRoot> set_root{"struct variant Cmd::SetRoot",
                                              {field("root", Sort::required, &SetRoot::root, read_string)}};
    // With no fields, an object may hold any members, since unknown keys are skipped, but an array
    // may hold nothing after the kind.
    static const RecordSpec<Play> play{"struct variant Cmd::Play", {}};

    const Value v = tree(json);
    // Starting at position 1 keeps the kind out of the fields, and the positions in error messages
    // then count from the element after it.
    const Body body = v.is_object() ? Body::members(v, "cmd") : Body::elements(v, 1);
    // The kind is fetched before any spec is involved, so every row of the table has to carry one
    // as a string.
    const std::string kind = v.is_object() ? v.at("cmd").get<std::string>() : v.at(0).get<std::string>();
    if (kind == "select") {
        auto r = select.read_body(body, Dialect::command);
        if (!r) return r.error().message();
        // A missing `expect` prints as "none", the same text that a literal "none" would give.
        return std::to_string(r->index) + "|" + r->expect.value_or("none");
    }
    if (kind == "set_root") {
        auto r = set_root.read_body(body, Dialect::command);
        return r ? r->root : r.error().message();
    }
    // Any kind other than the two above ends up here, not only "play".
    auto r = play.read_body(body, Dialect::command);
    return r ? "play" : r.error().message();
}

TEST(Records, CommandBodies)
{
    // Lengths in the messages leave out the kind: ["select",2,"x",3] has four elements but reports
    // 3. Member order in the text does not matter, as {"root":"/m","cmd":"set_root"} shows.
    const struct {
        const char* json;
        const char* outcome;
    } cases[] = {
        {R"({"cmd":"select","index":2,"expect":"Song"})", "2|Song"},
        {R"({"cmd":"select"})", "missing field `index`"},
        {R"({"cmd":"select","index":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"cmd":"select","index":2.0})", "invalid type: floating point `2.0`, expected usize"},
        {R"({"cmd":"select","index":"2"})", "invalid type: string \"2\", expected usize"},
        {R"(["select"])", "invalid length 0, expected struct variant Cmd::Select with 2 elements"},
        {R"(["select",2])", "2|none"},
        {R"(["select",2,null])", "2|none"},
        {R"(["select",2,"x",3])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["set_root"])", "invalid length 0, expected struct variant Cmd::SetRoot with 1 element"},
        {R"(["set_root","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"({"cmd":"set_root","Root":"x"})", "missing field `root`"},
        {R"({"root":"/m","cmd":"set_root"})", "/m"},
        {R"({"cmd":"play","x":[1,2]})", "play"},
        {R"(["play"])", "play"},
        {R"(["play",1])", "invalid length 1, expected 0 elements in sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_body(c.json), c.outcome) << c.json;
}

TEST(Records, CustomFieldSeesNullButNotAbsence)
{
    // The reader writes both members itself, so `calls` tells whether it ran at all and `saw_null`
    // what it was given.
    struct Flags {
        int calls = 0;
        bool saw_null = false;
    };
    static const RecordSpec<Flags> spec{
        "struct Flags", {custom_field<Flags>("f", Sort::defaulted, [](const Value& v, Dialect, Flags& out) -> Result<void> {
            ++out.calls;
            out.saw_null = v.is_null();
            return ok();
        })}};
    // An ordinary defaulted field would pass null to a reader such as read_u32 and fail. Here the
    // callable receives the null and decides for itself.
    EXPECT_EQ(spec.read(tree(R"({"f":null})"), Dialect::file)->saw_null, true);
    EXPECT_EQ(spec.read(tree("{}"), Dialect::file)->calls, 0);
    // An array that runs out behaves like an absent key: for a defaulted field nothing is called,
    // and the struct keeps its initial values.
    EXPECT_EQ(spec.read(tree("[]"), Dialect::file)->calls, 0);
}

}  // namespace
}  // namespace tavrilen::json
