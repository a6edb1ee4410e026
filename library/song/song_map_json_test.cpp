/*
 * Checks the song map readers and writers against each other and against exact texts. The tests
 * mostly parse a literal into a value tree, read a record from it, and compare that with a record
 * built by hand or with the text the writers produce. The refusal cases pin the wording of the
 * errors too, so a change to the order, number or defaults of the fields can show up here as a
 * different string.
 */
#include "library/song/song_map_json.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/parse.h"
#include "platform/json/print.h"
#include "platform/json/text_writer.h"
#include "platform/json/tree_writer.h"

namespace tavrilen::library {
namespace {

// A text that doesn't parse is reported as a failure, yet the test goes on with a default Value:
// EXPECT doesn't leave the function, and ASSERT can't be used in one that returns a value.
json::Value tree(std::string_view text)
{
    auto r = json::parse(text);
    EXPECT_TRUE(r.ok()) << text;
    return r.ok() ? *r : json::Value();
}

// `write` receives the writer first and the record second, like the write_ functions. Those are
// templates, so callers wrap them in lambdas with a fixed TextWriter parameter, from which Write
// can be deduced.
template <class T, class Write>
std::string compact(const T& record, Write write)
{
    std::string out;
    json::TextWriter w(out);
    write(w, record);
    return out;
}

std::string map_text(const SongMap& m)
{
    return compact(m, [](json::TextWriter& w, const SongMap& x) { write_song_map(w, x); });
}

TEST(SongMapJson, MinimalMapTakesDefaultsAndWritesEveryKey)
{
    // Only the two required keys are given, plus an unknown one that must be ignored, so the
    // result has to equal a default SongMap.
    auto m = read_song_map(tree(R"({"sections":[],"arrangements":[],"newer_key":{"x":1}})"), json::Dialect::file);
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(*m, SongMap{});
    EXPECT_EQ(map_text(*m), R"({"grid":null,"sections":[],"arrangements":[],"active":0,"cues":{"pt":[],"en":[]},)"
                            R"("cue_lead_beats":4,"auto_tried":false,"no_dynamic":null,"no_count_in":false,)"
                            R"("made_by_app":false})");
    auto with_null_grid = read_song_map(tree(R"({"grid":null,"sections":[],"arrangements":[]})"), json::Dialect::file);
    ASSERT_TRUE(with_null_grid.ok());
    EXPECT_FALSE(with_null_grid->grid);
}

TEST(SongMapJson, RoundTripsAFullMapByteForByte)
{
    SongMap m;
    // At 120 bpm and a rate of 44100 one beat lasts 22050 samples, so a bar of 4 beats lasts
    // 88200, which is the step between the entries of `bars`.
    m.grid = BeatGrid{120.0, 4, 88200, 44100, {88200, 176400, 264600}};
    // C3 A3 is "ã" in UTF-8. The second escape ends at the "o" because that isn't a hex digit; a
    // letter from a to f there would be taken into the escape.
    m.sections = {{0, "Intro", 0, 4}, {1, "Refr\xC3\xA3o", 4, 8}};
    m.arrangements = {{"Original", {{0, 1, std::nullopt, false}, {1, 2, 4, true}}}};
    m.active = 0;
    m.cues.pt = {{1, 100, 200}};
    m.cue_lead_beats = 2;
    m.auto_tried = true;
    m.no_dynamic = "sem guia";
    m.made_by_app = true;
    const std::string text = map_text(m);
    auto back = read_song_map(tree(text), json::Dialect::file);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, m);

    std::string pretty;
    json::TextWriter pw(pretty, json::Layout::pretty);
    write_item(pw, Item{3, 1, std::nullopt, false});
    EXPECT_EQ(pretty, "{\n  \"section\": 3,\n  \"repeat\": 1,\n  \"bars\": null,\n  \"hold\": false\n}");
}

TEST(SongMapJson, GridBarsAreLeftOutWhenEmptyInTextAndTree)
{
    const BeatGrid g{120, 4, 0, 44100, {}};
    EXPECT_EQ(compact(g, [](json::TextWriter& w, const BeatGrid& x) { write_beat_grid(w, x); }),
              R"({"bpm":120.0,"beats_per_bar":4,"first_beat":0,"sample_rate":44100})");
    // The tree writer has to leave the key absent, not store an empty array.
    json::Value v;
    json::TreeWriter tw(v);
    write_beat_grid(tw, g);
    EXPECT_FALSE(v.contains("bars"));
    // An integer 120 is accepted for the floating-point `bpm`, and the missing `bars` reads as an
    // empty list, so the result equals g.
    auto read = read_beat_grid(tree(R"({"bpm":120,"beats_per_bar":4,"first_beat":0,"sample_rate":44100})"),
                               json::Dialect::file);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, g);
}

TEST(SongMapJson, ItemWithOnlyItsSection)
{
    auto item = read_item(tree(R"({"section":3})"), json::Dialect::file);
    ASSERT_TRUE(item.ok());
    EXPECT_EQ(compact(*item, [](json::TextWriter& w, const Item& x) { write_item(w, x); }),
              R"({"section":3,"repeat":1,"bars":null,"hold":false})");
}

TEST(SongMapJson, RefusesWithTheReadersTexts)
{
    struct Case {
        const char* text;
        json::Dialect dialect;
        const char* error;
    };
    // 4294967296 is 2^32, one more than a u32 can hold. The arrangement with three values appears
    // twice because the two dialects word the same length error differently.
    const Case cases[] = {
        {R"({"arrangements":[]})", json::Dialect::file, "missing field `sections`"},
        {R"({"sections":[]})", json::Dialect::file, "missing field `arrangements`"},
        {R"({"sections":[],"arrangements":[],"cues":null})", json::Dialect::file,
         "invalid type: null, expected struct CueSet"},
        {R"({"grid":{"bpm":120,"beats_per_bar":4,"first_beat":1.5,"sample_rate":44100},"sections":[],"arrangements":[]})",
         json::Dialect::file, "invalid type: floating point `1.5`, expected u64"},
        {R"({"grid":{"bpm":120,"beats_per_bar":-4,"first_beat":0,"sample_rate":44100},"sections":[],"arrangements":[]})",
         json::Dialect::file, "invalid value: integer `-4`, expected u32"},
        {R"({"grid":{"bpm":120,"beats_per_bar":4,"first_beat":0,"sample_rate":4294967296},"sections":[],"arrangements":[]})",
         json::Dialect::file, "invalid value: integer `4294967296`, expected u32"},
        {R"([null,[]])", json::Dialect::file, "invalid length 2, expected struct SongMap with 10 elements"},
        {R"({"sections":[[1,"A",0]],"arrangements":[]})", json::Dialect::file,
         "invalid length 3, expected struct Section with 4 elements"},
        {R"({"sections":[],"arrangements":[["A",[],1]]})", json::Dialect::file,
         "invalid length 3, expected fewer elements in array"},
        {R"({"sections":[],"arrangements":[["A",[],1]]})", json::Dialect::command,
         "invalid length 3, expected 2 elements in sequence"},
        {R"({"sections":[],"arrangements":[],"cues":{"pt":[{"section":1,"start":0}]}})", json::Dialect::file,
         "missing field `end`"},
        {R"("map")", json::Dialect::file, "invalid type: string \"map\", expected struct SongMap"},
    };
    for (const auto& c : cases) {
        auto r = read_song_map(tree(c.text), c.dialect);
        // The next check asks for the error, which only a failed result has, so an accepted text
        // must end the test here.
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
}

TEST(SongMapJson, ArrayFormAndPartialCues)
{
    // The three values are the grid, the sections and the arrangements; the seven fields after
    // them take their defaults. The innermost [1] is an item with only its section.
    auto m = read_song_map(tree(R"([null,[[1,"A",0,4]],[["Original",[[1]]]]])"), json::Dialect::file);
    ASSERT_TRUE(m.ok()) << m.error().message();
    ASSERT_EQ(m->sections.size(), 1U);
    EXPECT_EQ(m->arrangements.at(0).items.at(0), (Item{1, 1, std::nullopt, false}));
    auto cues = read_cue_set(tree(R"({"pt":[[1,2,3]]})"), json::Dialect::file);
    ASSERT_TRUE(cues.ok());
    EXPECT_TRUE(cues->en.empty());
    EXPECT_EQ(cues->pt.at(0), (CueClip{1, 2, 3}));
}

}  // namespace
}  // namespace tavrilen::library
