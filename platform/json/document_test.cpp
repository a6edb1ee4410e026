/*
 * Tests reading records in text order through two nested record specs, one holding the other in a
 * list and in a map. Most cases go through read_text, which parses a Document and reads its root
 * while that document is active; error_of reduces the outcome to a message. One test reads a plain
 * tree with the same specs to show the fallback, and others look at the member lists or the parse
 * error directly.
 */
#include "platform/json/document.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/parse.h"

namespace tavrilen::json {
namespace {

struct Entry {
    std::string name;
    std::uint32_t bar = 0;
};

struct Doc {
    std::uint32_t version = 0;
    std::string title;
    std::vector<Entry> entries;
    std::map<std::string, Entry> by_key;
};

const RecordSpec<Entry>& entry_spec()
{
    // Static because document_order keeps only a reference to the spec, and the readers stored in
    // doc_spec() use it on every later read.
    static const RecordSpec<Entry> spec{"struct Entry",
                                        {
                                            field("name", Sort::required, &Entry::name, read_string),
                                            field("bar", Sort::defaulted, &Entry::bar, read_u32),
                                        }};
    return spec;
}

const RecordSpec<Doc>& doc_spec()
{
    static const RecordSpec<Doc> spec{
        "struct Doc",
        {
            field("version", Sort::defaulted, &Doc::version, read_u32),
            field("title", Sort::required, &Doc::title, read_string),
            field("entries", Sort::defaulted, &Doc::entries, list_of(document_order(entry_spec()))),
            field("by_key", Sort::defaulted, &Doc::by_key, document_map_of(document_order(entry_spec()))),
        }};
    return spec;
}

Result<Doc> read_text(std::string text)
{
    // Has to stay alive through the read: the member lists are keyed by the addresses of its
    // nodes.
    auto doc = Document::parse(std::move(text));
    if (!doc) return std::move(doc).error();
    return read_document(*doc, doc_spec(), Dialect::file);
}

std::string error_of(std::string text)
{
    auto r = read_text(std::move(text));
    // A text that is read without error gives "ok", so an unexpected success shows up as a
    // mismatch.
    return r ? std::string("ok") : r.error().message();
}

TEST(Document, RefusesRepeatedRecordKeysAtEveryLevel)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"title":"a","title":"b"})", "duplicate field `title`"},
        {R"({"title":"a","ti\u0074le":"b"})", "duplicate field `title`"},
        {R"({"title":"a","entries":[{"name":"x","bar":1,"bar":2}]})", "duplicate field `bar`"},
        {R"({"title":"a","by_key":{"k":{"name":"x","name":"y"}}})", "duplicate field `name`"},
        // Text order decides which fault is met first: here the bad version comes first...
        {R"({"version":-1,"title":"a","title":"b"})", "invalid value: integer `-1`, expected u32"},
        // ... and here the repeated key, although "version" sorts first.
        {R"({"title":"a","title":"b","version":-1})", "duplicate field `title`"},
        // An earlier copy of a repeated key is read from its own text before the repeat is met.
        {R"({"title":5,"title":"b"})", "invalid type: integer `5`, expected a string"},
        {R"({"version":1})", "missing field `title`"},
        {R"({"title":"a","by_key":{"k":{"name":1},"k":{"name":"ok"}}})",
         "invalid type: integer `1`, expected a string"},
        {"[1,", "EOF while parsing a list at line 1 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(Document, KeepsLaterMapEntriesAndIgnoresUnknownRepeats)
{
    // "x" matches no field, so its repeat is never noticed and its values are never read. Both "k"
    // entries are read, and the later one replaces the earlier.
    auto r = read_text(R"({"x":1,"x":[{"y":2,"y":3}],"title":"t","by_key":{"k":{"name":"old"},"k":{"name":"new","bar":4}},)"
                       R"("entries":[{"name":"e"},["f",7]]})");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->title, "t");
    ASSERT_EQ(r->by_key.size(), 1U);
    EXPECT_EQ(r->by_key.at("k").name, "new");
    EXPECT_EQ(r->by_key.at("k").bar, 4U);
    ASSERT_EQ(r->entries.size(), 2U);
    // The second entry is an array, which has no members to walk, so it goes to spec.read and
    // fills the fields by position: name "f", bar 7.
    EXPECT_EQ(r->entries[1].name, "f");
    EXPECT_EQ(r->entries[1].bar, 7U);
}

TEST(Document, SameReadersKeepTreeRulesOutsideADocument)
{
    auto tree = json::parse(R"({"title":"a","title":"b","entries":[{"name":"x","name":"y"}]})");
    ASSERT_TRUE(tree.ok());
    // No document is active here, so the nested document_order and document_map_of readers find no
    // member list and fall back to the tree, where the last copy of a key has already won.
    auto r = doc_spec().read(*tree, Dialect::file);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->title, "b");
    EXPECT_EQ(r->entries.at(0).name, "y");
}

TEST(Document, NestedObjectsOfAnEarlierCopyDoNotLeakIntoTheKeptOne)
{
    // The first "entries" holds an entry with a repeated key, but only the last copy counts.
    auto r = read_text(R"({"title":"t","by_key":{"k":{"name":"a"}},"by_key":{"k":{"name":"b","bar":1}}})");
    EXPECT_EQ(r.ok() ? std::string("ok") : r.error().message(), "duplicate field `by_key`");
    auto doc = Document::parse(R"({"a":{"b":{"c":1,"c":2}},"a":{"b":{"d":1}}})");
    ASSERT_TRUE(doc.ok());
    // The scanner finds children by key, so the first "a" also leads to the kept nodes and notes
    // "c" twice for the inner object. Walking the second "a" then overwrites that list with the
    // single member "d".
    const auto* inner = doc->members(doc->root()["a"]["b"]);
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->size(), 1U);
    EXPECT_EQ((*inner)[0].key, "d");
    EXPECT_EQ(doc->text_of((*inner)[0]), "1");
}

TEST(Document, DepthLimitIsTheParsers)
{
    // The parser gives up at the 129th bracket, and Document::parse returns its error before the
    // member scanner, which also recurses per level, is started.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    auto doc = Document::parse(deep);
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.error().message(), "recursion limit exceeded at line 1 column 129");
}

}  // namespace
}  // namespace tavrilen::json
