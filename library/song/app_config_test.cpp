/*
 * Checks that the configuration survives the trip to disk and back, and that loading gives a
 * usable record when the file is absent or unusable. The file tests each work in their own
 * TempDir, so none depends on what another left behind; the key-default test parses text in memory
 * instead. Saved output is compared as text and loaded output as a whole AppConfig, so a change to
 * a default, the key order or a message shows up here.
 */
#include "library/song/app_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "library/song/app_config_json.h"
#include "library/song/testing/library_fixtures.h"
#include "platform/json/parse.h"
#include "platform/utf8.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Compared byte for byte with a saved default AppConfig, so the two-space indent, the key order
// and the absence of a final newline all count. "channels" is empty here because that is the
// record's own default; the [0] default applies to a "record" object that lacks the key.
constexpr const char* kDefaultConfig = R"({
  "version": 1,
  "root": null,
  "rules": {
    "click": [
      "click",
      "clique",
      "metronomo",
      "metronome"
    ],
    "guide_pt": [
      "guia pt",
      "guide pt"
    ],
    "guide_en": [
      "guia en",
      "guide en"
    ]
  },
  "language": "Pt",
  "engine": null,
  "record": {
    "input": null,
    "channels": [],
    "offset_ms": 0.0
  }
})";

// An absent file is a normal first start, not a fault: no warning is given, and loading does not
// create the file.
TEST(AppConfig, MissingFileGivesDefaultsSilently)
{
    TempDir dir;
    const ConfigLoad load = load_config(dir / "config.json");
    EXPECT_EQ(load.config, AppConfig{});
    EXPECT_TRUE(load.warnings.empty());
    EXPECT_FALSE(fs::exists(dir / "config.json"));
}

TEST(AppConfig, SavesTheDefaultsExactlyIntoANewFolder)
{
    TempDir dir;
    // Neither folder level exists yet, so the save has to create both before it can write.
    const fs::path path = dir / "novo" / "dados" / "config.json";
    ASSERT_TRUE(save_config(AppConfig{}, path).ok());
    EXPECT_EQ(read_text(path), kDefaultConfig);
    // The temporary file must be gone once the save has succeeded.
    EXPECT_FALSE(fs::exists(dir / "novo" / "dados" / "config.json.tmp"));
}

TEST(AppConfig, SavedAndLoadedAgainIsEqual)
{
    TempDir dir;
    AppConfig cfg;
    // A version below the current 1 loads without a warning and is kept as 0, not raised to 1.
    cfg.version = 0;
    // The bytes C3 BA are one UTF-8 letter. The writer must double each backslash for JSON but
    // leave this letter unescaped, which the text search after the save confirms.
    cfg.root = "C:\\M\xC3\xBAsicas\\Culto";
    cfg.rules.click = {"clk"};
    cfg.language = Lang::En;
    cfg.engine = engine::settings_for_master(engine::InterfaceProfile{"Focusrite", engine::Backend::Asio, 10, 0.0});
    cfg.record.input = InputDevice{engine::Backend::WasapiShared, "Mic", "{id}", 2};
    cfg.record.channels = {0, 1};
    cfg.record.offset_ms = -12.5;
    ASSERT_TRUE(save_config(cfg, dir / "config.json").ok());
    EXPECT_NE(read_text(dir / "config.json")->find(R"("root": "C:\\Músicas\\Culto")"), std::string::npos);
    const ConfigLoad load = load_config(dir / "config.json");
    // The streamed message is evaluated only when the check fails, so at(0) is not reached on an
    // empty list.
    EXPECT_TRUE(load.warnings.empty()) << load.warnings.at(0);
    EXPECT_EQ(load.config, cfg);
}

// Whatever is wrong with the text, the result is the full default record and one warning; no valid
// part of the file is kept.
TEST(AppConfig, UnusableFilesAreCopiedAsideWithOneWarning)
{
    TempDir dir;
    const fs::path path = dir / "config.json";
    const std::string shown = platform::path_text(path);
    const std::string kept = "; a antiga foi guardada em " + platform::path_text(dir / "config.json.bad");
    struct Case {
        std::string text;
        std::string warning;
    };
    // The first two texts fail as JSON, so their warnings carry the path and the position; a byte
    // order mark is not skipped. In the third, "rules" is wrong too, yet the newer version is what
    // gets reported, so the version is judged before the other fields. The array cases show that a
    // record may also be given by position: none of 6 elements is too few, 7 is too many.
    const Case cases[] = {
        {"", shown + " esta corrompido: EOF while parsing a value at line 1 column 0. Usando a configuracao padrao" + kept},
        {"\xEF\xBB\xBF{\"version\":1}", shown + " esta corrompido: expected value at line 1 column 1. Usando a configuracao padrao" + kept},
        {R"({"version":2,"rules":7})", "a configuracao e de uma versao mais nova (2) que este programa entende (1). Usando a configuracao padrao" + kept},
        {R"({"root":"x"})", "configuracao invalida: missing field `version`. Usando a configuracao padrao" + kept},
        {R"({"version":1.0})", "configuracao invalida: invalid type: floating point `1.0`, expected u32. Usando a configuracao padrao" + kept},
        {R"({"version":"1"})", "configuracao invalida: invalid type: string \"1\", expected u32. Usando a configuracao padrao" + kept},
        {R"({"version":1,"rules":{"click":[],"guide_pt":[]}})", "configuracao invalida: missing field `guide_en`. Usando a configuracao padrao" + kept},
        {R"({"version":1,"language":"EN"})", "configuracao invalida: unknown variant `EN`, expected `Pt` or `En`. Usando a configuracao padrao" + kept},
        {R"({"version":1,"record":null})", "configuracao invalida: invalid type: null, expected struct RecordSettings. Usando a configuracao padrao" + kept},
        {R"({"version":1,"language":null})", "configuracao invalida: invalid type: null, expected string or map. Usando a configuracao padrao" + kept},
        {R"([])", "configuracao invalida: invalid length 0, expected struct AppConfig with 6 elements. Usando a configuracao padrao" + kept},
        {R"([1,null,[[],[],[]],"Pt",null,[null],7])", "configuracao invalida: invalid length 7, expected fewer elements in array. Usando a configuracao padrao" + kept},
        {R"(5)", "configuracao invalida: invalid type: integer `5`, expected struct AppConfig. Usando a configuracao padrao" + kept},
    };
    // All cases share one path, so each load must replace the .bad copy left by the case before
    // it.
    for (const auto& c : cases) {
        write_text(path, c.text);
        const ConfigLoad load = load_config(path);
        EXPECT_EQ(load.config, AppConfig{}) << c.text;
        ASSERT_EQ(load.warnings.size(), 1U) << c.text;
        EXPECT_EQ(load.warnings[0], c.warning) << c.text;
        EXPECT_EQ(read_text(dir / "config.json.bad"), c.text);
        EXPECT_EQ(read_text(path), c.text);  // stays until the next save
    }
}

TEST(AppConfig, AFolderInPlaceOfTheFileGivesTheWarningWithoutCopy)
{
    TempDir dir;
    fs::create_directories(dir / "config.json");
    const ConfigLoad load = load_config(dir / "config.json");
    ASSERT_EQ(load.warnings.size(), 1U);
    // Nothing could be read, so there is nothing to keep and the message ends without the part
    // about the stored copy.
    EXPECT_EQ(load.warnings[0], "nao consegui ler " + platform::path_text(dir / "config.json") +
                                    ". Usando a configuracao padrao");
    // And a failed save leaves the temporary file and the old content.
    fs::remove(dir / "config.json");
    write_text(dir / "config.json", "{\"version\":1}");
    // A folder under the temporary name makes writing there fail, which stops the save before
    // config.json is touched.
    fs::create_directories(dir / "config.json.tmp");
    EXPECT_FALSE(save_config(AppConfig{}, dir / "config.json").ok());
    EXPECT_EQ(read_text(dir / "config.json"), "{\"version\":1}");
}

TEST(AppConfig, DefaultsOfAbsentAndNullKeys)
{
    auto read = [](std::string_view text) { return parse_config_text(text, "config.json"); };
    // The unknown key and the repeated "version" are both accepted without an error.
    auto no_record = read(R"({"version":1,"root":"","engine":null,"extra":[1],"version":1})");
    ASSERT_TRUE(no_record.ok()) << no_record.error().message();
    EXPECT_TRUE(no_record->record.channels.empty());
    EXPECT_EQ(no_record->root, fs::path(""));
    EXPECT_EQ(no_record->rules, default_role_rules());
    auto record = read(R"({"version":1,"root":null,"record":{"offset_ms":3}})");
    ASSERT_TRUE(record.ok());
    // Contrast with the case above: with "record" present but "channels" missing the list is {0},
    // while with no "record" at all it stays empty.
    EXPECT_EQ(record->record.channels, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(record->record.offset_ms, 3.0);
    EXPECT_FALSE(record->root);
    // The input is given by position as backend, name and id; the missing fourth element,
    // channels, becomes 0.
    auto input = read(R"({"version":1,"record":{"input":["Asio","ASIO4ALL","asio:1"]}})");
    ASSERT_TRUE(input.ok()) << input.error().message();
    EXPECT_EQ(input->record.input, (InputDevice{engine::Backend::Asio, "ASIO4ALL", "asio:1", 0}));
    auto bad_input = read(R"({"version":1,"record":{"input":{"backend":"Asio","name":"x"}}})");
    ASSERT_FALSE(bad_input.ok());
    EXPECT_EQ(bad_input.error().message(), "configuracao invalida: missing field `id`");
}

TEST(AppConfig, RootThatIsNotUtf8CannotBeSaved)
{
    TempDir dir;
    AppConfig cfg;
    // The byte FF cannot occur in UTF-8. The save must report this before config.json comes into
    // being.
    cfg.root = fs::path("/m\xFFsicas");
    auto r = save_config(cfg, dir / "config.json");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(fs::exists(dir / "config.json"));
}

}  // namespace
}  // namespace tavrilen::library
