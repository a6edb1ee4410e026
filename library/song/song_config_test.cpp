/*
 * Checks the song document from both ends: the exact text written and the records or messages that
 * reading gives. Some tests go through a folder on disk, which covers the missing file, the UTF-8
 * check and the temporary file; others call the text functions directly. Messages are compared in
 * full, including line and column, so they act as part of the contract.
 */
#include "library/song/song_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "library/song/song_config_json.h"
#include "library/song/testing/library_fixtures.h"
#include "platform/json/parse.h"
#include "platform/utf8.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The exact text of a default SongConfig. The keys transpose, speed, click_sub and groups are
// absent because the writer leaves them out at their defaults. There is no line break after the
// last brace.
constexpr const char* kDefaultDocument = R"({
  "version": 1,
  "vs_master": 1.0,
  "tracks": {},
  "map": {
    "grid": null,
    "sections": [],
    "arrangements": [],
    "active": 0,
    "cues": {
      "pt": [],
      "en": []
    },
    "cue_lead_beats": 4,
    "auto_tried": false,
    "no_dynamic": null,
    "no_count_in": false,
    "made_by_app": false
  }
})";

// Runs the whole read path on the given text and returns "ok" on success, so one table can hold
// accepted and refused documents.
std::string read_error(const TempDir& dir, std::string_view text)
{
    write_text(dir / "song.json", text);
    auto r = read_song_config(dir.path());
    return r ? std::string("ok") : r.error().message();
}

TEST(SongConfig, MissingDocumentReadsAsDefaultsAndCreatesNothing)
{
    TempDir dir;
    auto cfg = read_song_config(dir.path());
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(*cfg, SongConfig{});
    // Reading must not leave a file behind: a folder without the document stays that way.
    EXPECT_FALSE(fs::exists(dir / "song.json"));
}

TEST(SongConfig, WritesTheDefaultsExactlyAndReadsThemBack)
{
    TempDir dir;
    ASSERT_TRUE(write_song_config(dir.path(), SongConfig{}).ok());
    EXPECT_EQ(read_text(dir / "song.json"), kDefaultDocument);
    EXPECT_FALSE(fs::exists(dir / "song.json.tmp"));
    auto back = read_song_config(dir.path());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, SongConfig{});
}

TEST(SongConfig, OptionalTopLevelKeysAndTracksInByteOrder)
{
    SongConfig cfg;
    cfg.transpose = -2;
    cfg.speed = 1.1;
    cfg.click_sub = 3;
    cfg.groups = {GroupCfg{"Vozes", {"Guia PT.wav", "voz.wav"}, 0.5F, true}};
    cfg.tracks["voz.wav"] = TrackCfg{};
    // A pan of -0.35F has no exact binary form. Widened to double it would print as -0.34999999
    // and more digits, so the search for "-0.35" below proves that the float is written at its own
    // width.
    cfg.tracks["Guia PT.wav"] = TrackCfg{1.0F, -0.35F, true, false, TrackRole::guide(Lang::Pt)};
    cfg.tracks["Click.wav"] = TrackCfg{0.8F, 0.0F, false, true, TrackRole::click()};
    const std::string text = song_config_text(cfg);
    EXPECT_NE(text.find(R"("pan": -0.35,)"), std::string::npos);
    // The line breaks and spaces inside the raw string are part of the match: "Guide" sits 8
    // spaces deep and the closing brace 6.
    EXPECT_NE(text.find(R"("role": {
        "Guide": "Pt"
      })"),
              std::string::npos);
    // Byte order puts capitals before small letters, so "voz.wav" comes last although it was
    // inserted first.
    EXPECT_LT(text.find("Click.wav"), text.find("Guia PT.wav"));
    EXPECT_LT(text.find("Guia PT.wav"), text.find("voz.wav"));
    // A single search string fixes the presence, the values and the relative order of all four
    // optional keys.
    EXPECT_NE(text.find("\n  \"transpose\": -2,\n  \"speed\": 1.1,\n  \"click_sub\": 3,\n  \"groups\": ["), std::string::npos);

    auto back = parse_song_config(text, "song.json");
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, cfg);

    cfg.speed = 1.0;
    cfg.click_sub = 0;  // left out, reads back as 1
    cfg.transpose = 0;
    cfg.groups.clear();
    const std::string plain = song_config_text(cfg);
    // The key is searched for together with its quotes, so the same letters inside a longer key
    // would not count.
    for (const char* key : {"transpose", "speed", "click_sub", "groups"}) {
        EXPECT_EQ(plain.find(std::string("\"") + key + "\""), std::string::npos) << key;
    }
    auto plain_back = parse_song_config(plain, "song.json");
    ASSERT_TRUE(plain_back.ok());
    EXPECT_EQ(plain_back->click_sub, 1);
}

TEST(SongConfig, VersionRulesAndReaderErrors)
{
    TempDir dir;
    const std::string path = platform::path_text(dir / "song.json");
    struct Case {
        const char* text;
        std::string error;
    };
    // The version rule comes before the record: with version 2 the wrong type of "tracks" is never
    // reported. 4294967298 keeps only its low 32 bits, 2. The values 1.5 and -1 are not
    // non-negative integers, so they skip that rule and fail in the u32 reader. In the trailing
    // comma case column 14 is the closing brace, just after the comma at 13.
    const Case cases[] = {
        {R"({"version":1})", "ok"},
        {R"({"version":0})", "ok"},
        {R"({})", path + " invalido: missing field `version`"},
        {R"({"version":2,"tracks":5})", path + " e de uma versao mais nova (2) que este programa entende (1)"},
        {R"({"version":4294967298})", path + " e de uma versao mais nova (2) que este programa entende (1)"},
        {R"({"version":1.5})", path + " invalido: invalid type: floating point `1.5`, expected u32"},
        {R"({"version":-1})", path + " invalido: invalid value: integer `-1`, expected u32"},
        {R"({"version":1,"transpose":2.0})", path + " invalido: invalid type: floating point `2.0`, expected i8"},
        {R"({"version":1,"transpose":300})", path + " invalido: invalid value: integer `300`, expected i8"},
        {R"({"version":1,"tracks":{"a.wav":{"role":"Guide"}}})",
         path + " invalido: invalid type: unit variant, expected newtype variant"},
        {R"({"version":1,"tracks":{"a.wav":{"role":"Bass"}}})",
         path + " invalido: unknown variant `Bass`, expected one of `Click`, `Guide`, `Vs`"},
        {R"({"version":1,"tracks":{"a.wav":{"role":{"Click":{}}}}})", path + " invalido: invalid type: map, expected unit"},
        {"", path + " esta corrompido: EOF while parsing a value at line 1 column 0"},
        {R"({"version":1,})", path + " esta corrompido: trailing comma at line 1 column 14"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(dir, c.text), c.error) << c.text;

    // The byte 0xFF cannot occur in UTF-8, so the read stops before the parser runs. The front of
    // the chain is the outermost message, the one that names the path.
    write_text(dir / "song.json", "{\"version\":1,\"x\":\"\xFF\"}");
    auto bad_utf8 = read_song_config(dir.path());
    ASSERT_FALSE(bad_utf8.ok());
    EXPECT_EQ(bad_utf8.error().chain().front(), "nao consegui ler " + path);

    // The text before the first bracket is 17 characters long, so column 145 is the 128th of the
    // 200 brackets. Nesting is cut off there and does not follow the input to its full depth.
    std::string deep = R"({"version":1,"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_EQ(read_error(dir, deep), path + " esta corrompido: recursion limit exceeded at line 1 column 145");
}

TEST(SongConfig, RolesAndTrackDefaults)
{
    // The unknown key "later" is ignored, and "version" given twice is accepted here, unlike a
    // repeated key in a setlist file.
    auto cfg = parse_song_config(R"({"version":1,"later":1,"tracks":{"a.wav":{},"b.wav":{"role":{"Guide":"En"}},)"
                                 R"("c.wav":{"role":{"Vs":null}},"d.wav":{"role":null}},"version":1})",
                                 "song.json");
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    EXPECT_EQ(cfg->tracks.at("a.wav"), TrackCfg{});
    EXPECT_EQ(cfg->tracks.at("b.wav").role, TrackRole::guide(Lang::En));
    // {"Vs": null} means the same as the plain string "Vs".
    EXPECT_EQ(cfg->tracks.at("c.wav").role, TrackRole::vs());
    EXPECT_FALSE(cfg->tracks.at("d.wav").role);

    // The command dialect takes {} for a unit variant, as the front end may send it.
    auto role = read_track_role(*json::parse(R"({"Click":{}})"), json::Dialect::command);
    ASSERT_TRUE(role.ok());
    EXPECT_EQ(*role, TrackRole::click());
}

TEST(SongConfig, FailedRenameKeepsThePreviousDocument)
{
    TempDir dir;
    SongConfig first;
    first.transpose = 3;
    ASSERT_TRUE(write_song_config(dir.path(), first).ok());
    // A folder in the way of the temporary file: the write fails before anything is replaced.
    fs::create_directory(dir / "song.json.tmp");
    // The defaults would have set transpose back to 0, so finding 3 afterwards proves that the old
    // document survived.
    auto r = write_song_config(dir.path(), SongConfig{});
    ASSERT_FALSE(r.ok());
    // The error names the temporary path, which shows that the write stopped while creating that
    // file.
    EXPECT_EQ(r.error().chain().front(), "nao consegui criar '" + platform::path_text(dir / "song.json.tmp") + "'");
    auto back = read_song_config(dir.path());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->transpose, 3);
}

}  // namespace
}  // namespace tavrilen::library
