#include "platform/json/tree_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/json/parse.h"
#include "platform/json/print.h"
#include "platform/json/text_writer.h"

namespace tavrilen::json {
namespace {

// One writer for every output, as the record writers are written.
template <class W>
void write_probe(W& w)
{
    w.begin_object();
    w.str_field("name", "Main");
    w.f32_field("gain", 0.8F);
    w.f64_field("inf", std::numeric_limits<double>::infinity());
    w.key("list");
    w.begin_array();
    w.u64(1);
    w.i64(-2);
    w.i64(3);
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.null();
    w.end_array();
    w.bool_field("on", true);
    w.value_field("tree", Value::array({1, "x"}));
    w.end_object();
}

TEST(TreeWriter, BuildsTheTreeTheTextDescribes)
{
    std::string text;
    TextWriter tw(text);
    write_probe(tw);
    EXPECT_EQ(text, R"({"name":"Main","gain":0.8,"inf":null,"list":[1,-2,3,{},[],null],"on":true,"tree":[1,"x"]})");

    Value tree;
    TreeWriter w(tree);
    write_probe(w);
    EXPECT_TRUE(w.is_complete());
    // Keys in byte order, f32 widened exactly, non-negative integers unsigned.
    EXPECT_EQ(to_compact_text(tree),
              R"({"gain":0.800000011920929,"inf":null,"list":[1,-2,3,{},[],null],"name":"Main","on":true,"tree":[1,"x"]})");
    EXPECT_TRUE(tree["list"][2].is_number_unsigned());
    EXPECT_TRUE(tree["list"][1].is_number_integer());

    // Apart from the f32 widening, parsing the text gives the same tree.
    auto parsed = parse(text);
    ASSERT_TRUE(parsed.ok());
    (*parsed)["gain"] = f32_value(0.8F);
    EXPECT_EQ(*parsed, tree);
}

TEST(TreeWriter, ScalarsAtTopLevelAndRepeatedKeys)
{
    Value v = 7;
    TreeWriter w(v);
    w.f32(std::nanf(""));
    EXPECT_TRUE(v.is_null());

    Value o;
    TreeWriter ow(o);
    ow.begin_object();
    ow.u64_field("a", 1);
    ow.u64_field("a", 2);
    ow.end_object();
    EXPECT_EQ(to_compact_text(o), R"({"a":2})");
}

TEST(TreeWriter, DeepNestingKeepsParentsValid)
{
    // Many sibling containers force the parent arrays to grow while children are written.
    Value v;
    TreeWriter w(v);
    w.begin_array();
    for (int i = 0; i < 100; ++i) {
        w.begin_array();
        for (int j = 0; j < 10; ++j) {
            w.begin_object();
            w.i64_field("j", j);
            w.end_object();
        }
        w.end_array();
    }
    w.end_array();
    ASSERT_EQ(v.size(), 100U);
    EXPECT_EQ(v[99][9]["j"], 9);
}

}  // namespace
}  // namespace tavrilen::json
