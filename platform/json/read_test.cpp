/*
 * Checks the readers that turn a JSON value into a typed C++ value or an error, down to the exact
 * wording of the messages. Inputs are written as JSON text and parsed first, and in the tables the
 * outcome is flattened to a string, so that successes and failures can share one list. Scalar
 * readers are called with the value alone, while list, map and enum readers also take a dialect.
 * The enum table runs its inputs in both dialects, because an empty object in place of a unit
 * payload is accepted in only one of them. Role then combines the lower-level variant functions by
 * hand for a variant that carries data.
 */
#include "platform/json/read.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "platform/json/parse.h"

namespace tavrilen::json {
namespace {

// Text that does not parse marks the running test as failed and yields a default Value, so the
// caller never dereferences a failed result. EXPECT is needed here because gtest's ASSERT macros
// work only in functions that return void.
Value tree(std::string_view text)
{
    auto r = parse(text);
    EXPECT_TRUE(r.ok()) << text;
    return r.ok() ? *r : Value();
}

TEST(Describe, NamesTheFoundValue)
{
    // The description comes from the parsed value and not from its spelling: 2e0 and 2.0 both give
    // `2.0`. Strings are escaped again, so a newline shows as a backslash and an n, while
    // containers are named by kind without their contents.
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"-1", "integer `-1`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"2.0", "floating point `2.0`"},
        {"2e0", "floating point `2.0`"},
        {"0.5", "floating point `0.5`"},
        {"1e20", "floating point `1e20`"},
        {R"("x")", R"(string "x")"},
        {R"("a\"b\\c\n")", R"(string "a\"b\\c\n")"},
        {"[]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(tree(c.json)), c.text) << c.json;
}

// One reader of each primitive type, as text -> message.
struct PrimitiveCase {
    // Must be one of the names run_primitive compares with; a mistyped one gives "unknown reader"
    // and so fails its row.
    const char* reader;
    const char* json;
    const char* outcome;  // the value read, as text, or the error
};

// The readers return different result types, so a generic lambda brings them down to one string
// type that the table can hold.
std::string run_primitive(std::string_view reader, const Value& v)
{
    auto show = [](const auto& r) -> std::string {
        // Errors carry no prefix, while values start with "=". An empty string therefore shows as
        // "=" and cannot be taken for a message.
        if (!r) return r.error().message();
        using T = std::decay_t<decltype(*r)>;
        // The branch is picked at compile time, because std::to_string does not accept a
        // std::string, and it would print a bool as 1 or 0.
        if constexpr (std::is_same_v<T, std::string>) {
            return "=" + *r;
        } else if constexpr (std::is_same_v<T, bool>) {
            return *r ? "=true" : "=false";
        } else if constexpr (std::is_floating_point_v<T>) {
            // std::to_string prints six decimals for floating point, so 0.25 appears in the table
            // as "=0.250000".
            return "=" + std::to_string(*r);
        } else {
            return "=" + std::to_string(*r);
        }
    };
    if (reader == "u8") return show(read_u8(v));
    if (reader == "u16") return show(read_u16(v));
    if (reader == "u32") return show(read_u32(v));
    if (reader == "u64") return show(read_u64(v));
    if (reader == "usize") return show(read_usize(v));
    if (reader == "i8") return show(read_i8(v));
    if (reader == "f32") return show(read_f32(v));
    if (reader == "f64") return show(read_f64(v));
    if (reader == "bool") return show(read_bool(v));
    if (reader == "string") return show(read_string(v));
    return "unknown reader";
}

TEST(Primitives, AcceptAndRefuse)
{
    // An integer outside the range is an "invalid value", while another kind of value is an
    // "invalid type". A floating point number is refused by the integer readers even when it is
    // whole, as with 2.0. One above the u64 maximum no longer fits an integer and arrives as
    // floating point, so 18446744073709551616 gives a type error and not a range error.
    const PrimitiveCase cases[] = {
        {"u8", "255", "=255"},
        {"u8", "256", "invalid value: integer `256`, expected u8"},
        {"u16", "65535", "=65535"},
        {"u16", "-1", "invalid value: integer `-1`, expected u16"},
        {"u32", "4294967295", "=4294967295"},
        {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"u32", "-1", "invalid value: integer `-1`, expected u32"},
        {"u32", "2.0", "invalid type: floating point `2.0`, expected u32"},
        {"u32", "3e1", "invalid type: floating point `30.0`, expected u32"},
        {"u32", "\"2\"", "invalid type: string \"2\", expected u32"},
        {"u32", "-0", "=0"},
        {"u64", "18446744073709551615", "=18446744073709551615"},
        {"u64", "18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {"usize", "-1", "invalid value: integer `-1`, expected usize"},
        {"usize", "null", "invalid type: null, expected usize"},
        {"i8", "-128", "=-128"},
        {"i8", "127", "=127"},
        {"i8", "128", "invalid value: integer `128`, expected i8"},
        {"i8", "-129", "invalid value: integer `-129`, expected i8"},
        {"i8", "1.5", "invalid type: floating point `1.5`, expected i8"},
        {"f32", "300", "=300.000000"},
        {"f32", "-2", "=-2.000000"},
        {"f32", "true", "invalid type: boolean `true`, expected f32"},
        {"f64", "300", "=300.000000"},
        {"f64", "0.25", "=0.250000"},
        {"f64", "[]", "invalid type: sequence, expected f64"},
        {"bool", "false", "=false"},
        {"bool", "1", "invalid type: integer `1`, expected a boolean"},
        {"string", "\"\"", "="},
        {"string", "{}", "invalid type: map, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_primitive(c.reader, tree(c.json)), c.outcome) << c.reader << " " << c.json;
}

TEST(Primitives, F32RoundsToNearestAndSaturates)
{
    EXPECT_EQ(*read_f32(Value(0.1)), 0.1F);
    // 16777217 is 2^24 + 1, which a float cannot hold. It lies halfway between 16777216 and
    // 16777218, and the tie goes to the even significand, 16777216.
    EXPECT_EQ(*read_f32(Value(16777217ULL)), 16777216.0F);
    // Values beyond the float range end at the largest finite float and not at infinity; the
    // negative side mirrors this.
    EXPECT_EQ(*read_f32(Value(1e39)), std::numeric_limits<float>::max());
    EXPECT_EQ(*read_f32(Value(1e300)), std::numeric_limits<float>::max());
    EXPECT_EQ(*read_f32(Value(-1e300)), -std::numeric_limits<float>::max());
    // This double is slightly above the exact float maximum, so it checks the edge itself and not
    // a value far outside.
    EXPECT_EQ(*read_f32(Value(3.4028235e38)), std::numeric_limits<float>::max());
}

TEST(Lists, ReadEveryElementOrTheFirstError)
{
    // read_u32 is called with the value alone elsewhere, but the reader that list_of builds from
    // it takes a dialect as well.
    const auto u32s = list_of(read_u32);
    auto good = u32s(tree("[1,2,3]"), Dialect::file);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, (std::vector<std::uint32_t>{1, 2, 3}));
    // Both -2 and 2.5 are bad for u32. The message about -2 shows that elements are read in order
    // and that the first failure wins.
    EXPECT_EQ(u32s(tree("[1,-2,2.5]"), Dialect::file).error().message(),
              "invalid value: integer `-2`, expected u32");
    EXPECT_EQ(u32s(tree("{}"), Dialect::file).error().message(), "invalid type: map, expected a sequence");

    // Combinators nest: the map reader hands each member's value to a list reader, which hands its
    // elements to read_string.
    const auto by_name = map_of(list_of(read_string));
    auto m = by_name(tree(R"({"b":["x"],"a":[]})"), Dialect::file);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->size(), 2u);
    EXPECT_EQ(m->at("b"), std::vector<std::string>{"x"});
    EXPECT_EQ(by_name(tree("[]"), Dialect::file).error().message(), "invalid type: sequence, expected a map");
}

enum class Lang { Pt, En };
// Names stand in enumerator order, since the position of the matched name becomes the enumerator;
// reordering one without the other would give wrong values.
constexpr std::array<std::string_view, 2> kLangNames{"Pt", "En"};
enum class Mode { TwoInterfaces, SingleInterface, Monitor, Multichannel };
constexpr std::array<std::string_view, 4> kModeNames{"TwoInterfaces", "SingleInterface", "Monitor", "Multichannel"};

struct EnumCase {
    const char* json;
    const char* file;     // outcome in the file dialect: "=index" or the error
    const char* command;  // outcome in the command dialect
};

// A success prints the enumerator's number, so "Monitor" at position 2 gives "=2".
std::string run_mode(const Value& v, Dialect d)
{
    auto r = enum_of<Mode>(kModeNames)(v, d);
    return r ? "=" + std::to_string(static_cast<int>(*r)) : r.error().message();
}

TEST(Enums, NamesObjectsAndDialects)
{
    // A variant is a string or an object with exactly one key, so none and two give the same
    // error. The payload of a unit variant must be null, or in the command dialect an empty
    // object. The name is checked before the payload: {"X":1} complains about X and not about the
    // 1.
    const EnumCase cases[] = {
        {R"("Monitor")", "=2", "=2"},
        {R"({"Monitor":null})", "=2", "=2"},
        {R"({"Monitor":{}})", "invalid type: map, expected unit", "=2"},
        {R"({"Monitor":1})", "invalid type: integer `1`, expected unit", "invalid type: integer `1`, expected unit"},
        {R"({"Monitor":{"a":1}})", "invalid type: map, expected unit", "invalid type: map, expected unit"},
        {R"("monitor")",
         "unknown variant `monitor`, expected one of `TwoInterfaces`, `SingleInterface`, `Monitor`, `Multichannel`",
         "unknown variant `monitor`, expected one of `TwoInterfaces`, `SingleInterface`, `Monitor`, `Multichannel`"},
        {R"({"X":1})",
         "unknown variant `X`, expected one of `TwoInterfaces`, `SingleInterface`, `Monitor`, `Multichannel`",
         "unknown variant `X`, expected one of `TwoInterfaces`, `SingleInterface`, `Monitor`, `Multichannel`"},
        {"{}", "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
        {R"({"Monitor":null,"Multichannel":null})", "invalid value: map, expected map with a single key",
         "invalid value: map, expected map with a single key"},
        {"2", "invalid type: integer `2`, expected string or map", "invalid type: integer `2`, expected string or map"},
        {"null", "invalid type: null, expected string or map", "invalid type: null, expected string or map"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_mode(tree(c.json), Dialect::file), c.file) << c.json;
        EXPECT_EQ(run_mode(tree(c.json), Dialect::command), c.command) << c.json;
    }
    // Matching is case-sensitive, so "EN" is not "En". Two names are joined with "or", where the
    // longer lists above say "one of".
    auto lang = enum_of<Lang>(kLangNames)(tree(R"("EN")"), Dialect::file);
    EXPECT_EQ(lang.error().message(), "unknown variant `EN`, expected `Pt` or `En`");
}

// A data-carrying variant built from the pieces: Click, Guide(Lang), Vs.
struct Role {
    // Position in kRoleNames, from 0 to 2.
    int variant;
    // Read from the payload for variant 1 only; the others leave it at Pt.
    Lang lang = Lang::Pt;
};
// read_role compares with index 1, so "Guide" has to stay in second place.
constexpr std::array<std::string_view, 3> kRoleNames{"Click", "Guide", "Vs"};

// Finds the variant's index by name, then either insists on a unit payload or reads the payload as
// a Lang. An error from any step is returned unchanged.
Result<Role> read_role(const Value& v, Dialect d)
{
    auto variant = read_variant(v, kRoleNames);
    if (!variant) return std::move(variant).error();
    if (variant->index != 1) {
        // The dialect is passed on so that {"Vs":{}} is accepted for commands, as it is for a
        // plain enum.
        if (auto u = expect_unit(*variant, d); !u) return std::move(u).error();
        return Role{static_cast<int>(variant->index)};
    }
    // Fails when the variant was written as a bare string, because "Guide" alone has no payload to
    // hand over.
    auto payload = newtype_payload(*variant);
    if (!payload) return std::move(payload).error();
    // The first star opens the result and the second reaches the payload value it points to.
    auto lang = enum_of<Lang>(kLangNames)(**payload, d);
    if (!lang) return std::move(lang).error();
    return Role{1, *lang};
}

TEST(Enums, VariantCarryingData)
{
    auto guide = read_role(tree(R"({"Guide":"En"})"), Dialect::file);
    ASSERT_TRUE(guide.ok());
    EXPECT_EQ(guide->variant, 1);
    EXPECT_EQ(guide->lang, Lang::En);
    EXPECT_EQ(read_role(tree(R"({"Vs":{}})"), Dialect::command)->variant, 2);
    EXPECT_EQ(read_role(tree(R"("Guide")"), Dialect::file).error().message(),
              "invalid type: unit variant, expected newtype variant");
    // A null counts as a payload that is present, so the complaint comes from the Lang reader and
    // not from the missing-payload check.
    EXPECT_EQ(read_role(tree(R"({"Guide":null})"), Dialect::file).error().message(),
              "invalid type: null, expected string or map");
    EXPECT_EQ(read_role(tree(R"("Bass")"), Dialect::file).error().message(),
              "unknown variant `Bass`, expected one of `Click`, `Guide`, `Vs`");
}

TEST(Enums, ExpectedListForms)
{
    // A single name stands alone in backticks, without "one of", and an empty list has wording of
    // its own.
    constexpr std::array<std::string_view, 1> one{"A"};
    EXPECT_EQ(expected_variants(one), "`A`");
    EXPECT_EQ(expected_variants({}), "there are no variants");
}

}  // namespace
}  // namespace tavrilen::json
