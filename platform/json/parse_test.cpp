/*
 * Runs the parser over a table of texts and compares either the compact print of the tree or the
 * whole error message, position included. Accepted and refused inputs share one test body and
 * differ in a flag set by two small helpers. Separate tests cover what a printed tree cannot show:
 * the kind in which a number is stored, the handling of large inputs, and very deep nesting. Since
 * trees are compared as printed text, the accepted cases depend on the printer too.
 */
#include "platform/json/parse.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/print.h"

namespace tavrilen::json {
namespace {

struct ParseCase {
    const char* name;
    std::string text;
    std::string expected;  // compact text of the tree, or the error text
    bool fails;
};

class ParseCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCases, GivesTreeOrError)
{
    const auto& c = GetParam();
    auto r = parse(c.text);
    if (c.fails) {
        // The streamed part is evaluated only when the assertion fails, which is when a tree
        // exists to print.
        ASSERT_FALSE(r.ok()) << to_compact_text(*r);
        EXPECT_EQ(r.error().message(), c.expected);
    } else {
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(to_compact_text(*r), c.expected);
    }
}

// nested(2) is "[[]]"; the depth is also the column of the last opening bracket, which the depth
// errors rely on.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The third argument is the compact text of the tree here and the full error message in the helper
// below.
ParseCase ok(const char* name, std::string text, std::string tree) { return {name, std::move(text), std::move(tree), false}; }
ParseCase bad(const char* name, std::string text, std::string error) { return {name, std::move(text), std::move(error), true}; }

// Raw string literals hand the backslashes to the parser untouched, while \x escapes in ordinary
// literals put real bytes into the text. "2e0" prints as 2.0 because an exponent alone makes a
// number a float. The lambda turns each case name into the test's suffix, so names must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseCases,
    ::testing::Values(
        ok("surroundingWhiteSpace", " \t\r\n{\"a\" : [1 , 2]}\n ", "{\"a\":[1,2]}"),
        ok("keysSortedByBytes", "{\"z\":1,\"é\":2,\"Z\":3,\"ab\":4,\"a\":5}", "{\"Z\":3,\"a\":5,\"ab\":4,\"z\":1,\"é\":2}"),
        ok("repeatedKeyKeepsLast", "{\"a\":1,\"b\":2,\"a\":{\"x\":3}}", "{\"a\":{\"x\":3},\"b\":2}"),
        ok("literals", "[true,false,null]", "[true,false,null]"),
        ok("escapes", R"(["\"\\\/\b\f\n\r\t\u00e9\u0001"])", "[\"\\\"\\\\/\\b\\f\\n\\r\\t\xC3\xA9\\u0001\"]"),
        ok("surrogatePair", R"(["\ud83c\udfb5"])", "[\"\xF0\x9F\x8E\xB5\"]"),
        ok("rawUtf8", "[\"\xC3\xA3\xE2\x82\xAC\xF0\x9F\x8E\xB5\"]", "[\"\xC3\xA3\xE2\x82\xAC\xF0\x9F\x8E\xB5\"]"),
        ok("numbersKeepTheirKind", "[0,-0,7,-7,2.0,2e0,0.5,-1.5e-7]", "[0,0,7,-7,2.0,2.0,0.5,-1.5e-7]"),
        ok("u64Limits", "[18446744073709551615,-9223372036854775808]", "[18446744073709551615,-9223372036854775808]"),
        ok("beyondIntegersBecomeFloats", "[18446744073709551616,-9223372036854775809]",
           "[1.8446744073709552e19,-9.223372036854776e18]"),
        ok("tinyFloatIsZero", "[1e-400,-1e-400]", "[0.0,-0.0]"),
        ok("depth128", nested(128), nested(128))),
    [](const auto& i) { return std::string{i.param.name}; });

// Columns count bytes from 1, except that an error at the end of the text gives the last byte, or
// 0 if the line is empty. The position depends on the kind of error: a bad hex digit is reported
// where it stands (column 7), a lone surrogate at its backslash (column 5 after "ab"), and a
// number out of range at its last digit (column 401 for a bracket and 400 nines).
INSTANTIATE_TEST_SUITE_P(
    Refused, ParseCases,
    ::testing::Values(
        bad("empty", "", "EOF while parsing a value at line 1 column 0"),
        bad("onlySpace", "  \n", "EOF while parsing a value at line 2 column 0"),
        bad("byteOrderMark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"),
        bad("trailingGarbage", "{}  x", "trailing characters at line 1 column 5"),
        bad("secondValue", "1 2", "trailing characters at line 1 column 3"),
        bad("depth129", nested(129), "recursion limit exceeded at line 1 column 129"),
        bad("objectDepth129", std::string(128, '[') + "{}" + std::string(128, ']'),
            "recursion limit exceeded at line 1 column 129"),
        bad("overflow", "1e400", "number out of range at line 1 column 5"),
        bad("hugeInteger", "[" + std::string(400, '9') + "]", "number out of range at line 1 column 401"),
        bad("unclosedObject", "{\n  \"a\": 1,\n ", "EOF while parsing an object at line 3 column 1"),
        bad("unclosedList", "[1", "EOF while parsing a list at line 1 column 2"),
        bad("unclosedString", "\"abc", "EOF while parsing a string at line 1 column 4"),
        bad("badLiteral", "[tru]", "expected ident at line 1 column 5"),
        bad("cutLiteral", "nul", "EOF while parsing a value at line 1 column 3"),
        bad("keyNotString", "{1:2}", "key must be a string at line 1 column 2"),
        bad("missingColon", "{\"a\" 1}", "expected `:` at line 1 column 6"),
        bad("objectSeparator", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"),
        bad("listSeparator", "[1 2]", "expected `,` or `]` at line 1 column 4"),
        bad("trailingComma", "[1,]", "trailing comma at line 1 column 4"),
        bad("controlCharacter", "[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"),
        bad("badEscape", R"(["\x"])", "invalid escape at line 1 column 4"),
        bad("badHexEscape", R"(["\u12G4"])", "invalid escape at line 1 column 7"),
        bad("loneLeadingSurrogate", R"(["ab\ud800"])", "invalid unicode code point at line 1 column 5"),
        bad("loneTrailingSurrogate", R"(["\udc00"])", "invalid unicode code point at line 1 column 3"),
        bad("leadingThenNonTrailing", R"(["\ud800\u0041"])", "invalid unicode code point at line 1 column 3"),
        bad("invalidUtf8Byte", "[\"a\xFF\"]", "invalid unicode code point at line 1 column 4"),
        bad("overlongUtf8", "[\"\xC0\xAF\"]", "invalid unicode code point at line 1 column 3"),
        bad("encodedSurrogate", "[\"\xED\xA0\x80\"]", "invalid unicode code point at line 1 column 3"),
        bad("aboveMaxCodePoint", "[\"\xF4\x90\x80\x80\"]", "invalid unicode code point at line 1 column 3"),
        bad("leadingZero", "01", "invalid number at line 1 column 2"),
        bad("bareMinus", "-x", "invalid number at line 1 column 2"),
        bad("noFractionDigits", "1.e5", "invalid number at line 1 column 3"),
        bad("noExponentDigits", "[1e+]", "invalid number at line 1 column 5"),
        bad("plusSign", "+1", "expected value at line 1 column 1"),
        bad("secondLine", "{\n\"a\": x}", "expected value at line 2 column 6")),
    [](const auto& i) { return std::string{i.param.name}; });

// A signed and an unsigned 5 print the same, so the stored kind is asked for directly.
TEST(Parse, KeepsNumberKinds)
{
    auto r = parse("[5,-5,5.0,18446744073709551615]");
    ASSERT_TRUE(r.ok());
    const Value& v = *r;
    EXPECT_TRUE(v[0].is_number_unsigned());
    // The library's integer test is also true for unsigned values, hence the second half of the
    // condition.
    EXPECT_TRUE(v[1].is_number_integer() && !v[1].is_number_unsigned());
    EXPECT_TRUE(v[2].is_number_float());
    EXPECT_EQ(v[3].get<std::uint64_t>(), UINT64_MAX);
    auto minus_zero = parse("-0");
    ASSERT_TRUE(minus_zero.ok());
    EXPECT_TRUE(minus_zero->is_number_unsigned());
}

TEST(Parse, LargeInputsParse)
{
    // A 1 MiB string and a long array of records; a quadratic step would time the suite out.
    std::string big(1 << 20, 'x');
    auto s = parse("\"" + big + "\"");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->get_ref<const std::string&>().size(), big.size());

    std::string doc = "[";
    for (int i = 0; i < 100000; ++i) {
        if (i > 0) doc += ',';
        // The keys are written in sorted order and without spaces, so the compact print must give
        // back exactly the input.
        doc += "{\"gain\":0.5,\"id\":" + std::to_string(i) + ",\"name\":\"n\"}";
    }
    doc += "]";
    auto d = parse(doc);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->size(), 100000u);
    // Comparing inside EXPECT_TRUE keeps several megabytes of text out of a failure message.
    EXPECT_TRUE(to_compact_text(*d) == doc);
}

// A million opening brackets must end in an ordinary error and not exhaust the stack. The brackets
// stop at the depth limit; the braces fail sooner, at the second byte, because a brace cannot
// start a key.
TEST(Parse, DeepInputIsRefusedNotOverflowed)
{
    for (const char open : {'[', '{'}) {
        std::string deep(1 << 20, open);
        auto r = parse(deep);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), open == '[' ? "recursion limit exceeded at line 1 column 129"
                                                   : "key must be a string at line 1 column 2");
    }
}

}  // namespace
}  // namespace tavrilen::json
