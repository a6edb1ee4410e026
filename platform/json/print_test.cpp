/*
 * Compares the exact output of the tree printers and of TextWriter with literal texts. Trees come
 * from the put helpers, from parse or from direct construction, while write_sample drives one
 * fixed series of calls through both writer layouts. The expectations also show where the two
 * differ: a tree prints its keys in byte order, the writer in call order.
 */
#include "platform/json/print.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/json/parse.h"
#include "platform/json/text_writer.h"

namespace tavrilen::json {
namespace {

TEST(Print, EscapesOnlyQuoteBackslashAndControls)
{
    // Covers all 32 control bytes; five have short forms, and 0x0b, between \n and \f, still takes
    // the long one.
    std::string all_controls;
    for (int c = 0; c < 0x20; ++c) all_controls += static_cast<char>(c);
    EXPECT_EQ(to_compact_text(Value(all_controls)),
              "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
              "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c"
              "\\u001d\\u001e\\u001f\"");
    // The slash, the two UTF-8 bytes and 0x7F must come through unchanged.
    EXPECT_EQ(to_compact_text(Value("a\"b\\c/d\xC3\xA3\x7F")), "\"a\\\"b\\\\c/d\xC3\xA3\x7F\"");
    EXPECT_EQ(to_compact_text(Value("Placa \"X\"\nã")), "\"Placa \\\"X\\\"\\nã\"");
}

TEST(Print, CompactTreeSortedWithNumberForms)
{
    Value v;
    put_bool_field(v, "type", true);
    // The tree holds this float widened to double, hence 0.800000011920929 in the expected text.
    put_f32_field(v, "gain", 0.8F);
    put_f64_field(v, "nan", std::nan(""));
    put_f64_field(v, "one", 1.0);
    put_i64_field(v, "neg", -3);
    // Too large for a signed 64-bit integer, so it exercises the unsigned branch of append_scalar.
    put_u64_field(v, "big", UINT64_MAX);
    put_str_field(v, "Name", "x");
    put_field(v, "list", Value::array({Value(1e20), f64_value(INFINITY), Value::array(), Value::object()}));
    // "Name" leads because upper-case letters have lower byte values than lower-case ones.
    EXPECT_EQ(to_compact_text(v), "{\"Name\":\"x\",\"big\":18446744073709551615,\"gain\":0.800000011920929,"
                                  "\"list\":[1e20,null,[],{}],\"nan\":null,\"neg\":-3,\"one\":1.0,\"type\":true}");
}

TEST(Print, PutFieldReplacesEarlierValue)
{
    Value v;
    put_str_field(v, "backend", "Asio");
    put_enum_field(v, "backend", "WasapiShared");
    put_u32_field(v, "buffer_ms", 30);
    EXPECT_EQ(to_compact_text(v), "{\"backend\":\"WasapiShared\",\"buffer_ms\":30}");
}

// Serves as both input and expected output, which works because its keys are already in ascending
// order and its layout is the printer's own.
constexpr const char* kPrettyDoc = R"({
  "a": [],
  "b": {},
  "c": [
    1,
    {
      "d": null,
      "e": "x"
    }
  ],
  "f": 0.5
})";

TEST(Print, PrettyLayout)
{
    auto v = parse(kPrettyDoc);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(to_pretty_text(*v), kPrettyDoc);
    EXPECT_EQ(to_pretty_text(Value::array()), "[]");
    EXPECT_EQ(to_pretty_text(Value(7)), "7");
}

TEST(Print, DeepTreeDoesNotRecurse)
{
    Value v = Value::array();
    for (int i = 0; i < 100000; ++i) v = Value::array({std::move(v)});
    const std::string text = to_compact_text(v);
    // The 100000 wrappings plus the innermost empty array make 100001 arrays, with two brackets
    // each and no commas.
    EXPECT_EQ(text.size(), 2u * 100001u);
    EXPECT_EQ(text.substr(0, 3), "[[[");
}

// Inside an object, key() comes before each nested begin call, and every begin has its matching
// end. The keys are not in sorted order, so a writer that sorted them would fail the comparison.
void write_sample(TextWriter& w)
{
    w.begin_object();
    w.str_field("type", "beats");
    w.key("data");
    w.begin_object();
    w.f32_field("confidence", 0.8F);
    w.f64_field("bpm", 120.0);
    w.f64_field("bad", std::numeric_limits<double>::infinity());
    w.i64_field("offset", -5);
    w.u64_field("frames", 44100);
    w.bool_field("on", false);
    w.null_field("section");
    w.key("segments");
    w.begin_array();
    w.begin_array();
    w.u64(0);
    w.u64(44100);
    w.end_array();
    w.end_array();
    w.key("warnings");
    w.begin_array();
    w.end_array();
    w.key("empty");
    w.begin_object();
    w.end_object();
    // A finished tree embedded in the stream keeps tree rules: "a" prints before "z", and 0.8F
    // appears widened, while the same float given to f32_field prints as 0.8.
    Value tree;
    put_u32_field(tree, "z", 1);
    put_f32_field(tree, "a", 0.8F);
    w.value_field("hot", tree);
    w.end_object();
    w.end_object();
}

TEST(TextWriter, CompactKeepsDeclarationOrder)
{
    std::string out;
    TextWriter w(out);
    write_sample(w);
    EXPECT_TRUE(w.is_complete());
    EXPECT_EQ(out, "{\"type\":\"beats\",\"data\":{\"confidence\":0.8,\"bpm\":120.0,\"bad\":null,\"offset\":-5,"
                   "\"frames\":44100,\"on\":false,\"section\":null,\"segments\":[[0,44100]],\"warnings\":[],"
                   "\"empty\":{},\"hot\":{\"a\":0.800000011920929,\"z\":1}}}");
}

TEST(TextWriter, PrettyLayout)
{
    std::string out;
    TextWriter w(out, Layout::pretty);
    write_sample(w);
    // The embedded "hot" tree must continue the surrounding indentation: its key is at four
    // spaces, its members at six.
    EXPECT_EQ(out, R"({
  "type": "beats",
  "data": {
    "confidence": 0.8,
    "bpm": 120.0,
    "bad": null,
    "offset": -5,
    "frames": 44100,
    "on": false,
    "section": null,
    "segments": [
      [
        0,
        44100
      ]
    ],
    "warnings": [],
    "empty": {},
    "hot": {
      "a": 0.800000011920929,
      "z": 1
    }
  }
})");
}

TEST(TextWriter, TopLevelScalarsAndLists)
{
    std::string out;
    {
        // The inner scope ends this writer before its string is cleared and handed to the next
        // one.
        TextWriter w(out);
        w.f32(std::nanf(""));
    }
    EXPECT_EQ(out, "null");
    out.clear();
    TextWriter w(out, Layout::pretty);
    w.begin_array();
    w.string("a");
    w.f32(1.0F);
    w.end_array();
    EXPECT_EQ(out, "[\n  \"a\",\n  1.0\n]");
}

}  // namespace
}  // namespace tavrilen::json
