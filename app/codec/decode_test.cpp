/*
 * Checks that commands written as JSON text decode to the right struct or fail with the exact
 * error text. Most cases are rows of a table: the text is parsed by tree, decoded by decode_cmd,
 * then compared either as a string through outcome or as a whole Cmd value. One test walks the
 * complete list of kinds, so a new kind cannot be added without a matching entry or count here.
 * The last tests cover the two entry points around the decoder, which add their own prefixes and
 * checks. The error texts are compared letter for letter, so rewording a message in a reader
 * breaks rows here.
 */
#include "app/codec/decode.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "app/codec/command_entry.h"
#include "platform/json/parse.h"

namespace tavrilen::app {
namespace {

namespace cmd = library::cmd;
using library::Cmd;

// Parses text that a test expects to be valid JSON. On a parse error it records a failure with the
// text and returns a null value, so the calling test goes on and may report a second, misleading
// mismatch about null.
json::Value tree(std::string_view text)
{
    auto r = json::parse(text);
    // error() is read only when the parse failed, since a successful result holds no error to ask
    // for.
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message());
    return r.ok() ? std::move(r).value() : json::Value();
}

// "ok <kind>" or the error text.
std::string outcome(std::string_view text)
{
    auto r = decode_cmd(tree(text));
    if (!r) return r.error().message();
    // The name comes from the decoded value, not from the input, so a decoder that filled the
    // wrong struct would show up as "ok" with another kind.
    return "ok " + std::string(library::cmd_kind_name(*r));
}

// Builds the struct's name from the wire name, for the length errors: "set_vs_master" becomes
// "SetVsMaster". An underscore is dropped and raises the next letter, and the flag starts as true
// so that the first letter is raised as well.
std::string camel(std::string_view snake)
{
    std::string out;
    bool upper = true;
    for (char c : snake) {
        if (c == '_') {
            upper = true;
            continue;
        }
        // toupper is defined only for values that fit an unsigned char, hence the cast before the
        // call. Digits would pass through unchanged.
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

// Builds the tail of the unknown-variant error from the kind table itself, so it follows the table
// when kinds are added. The "one of" form belongs to longer lists; with just two names the readers
// write "expected `Pt` or `En`" instead.
std::string all_kinds()
{
    std::string out = "one of ";
    for (std::size_t i = 0; i < library::kCmdKindNames.size(); ++i) {
        if (i > 0) out += ", ";
        out += "`" + std::string(library::kCmdKindNames[i]) + "`";
    }
    return out;
}

// Pins how names are matched and where kinds stand in the table. Matching is exact: a capital
// letter, a leading space and a shortened name all count as unknown.
TEST(DecodeCmd, TheKindTableFollowsTheWireOrder)
{
    EXPECT_EQ(outcome(R"({"cmd":"Play"})"), "unknown variant `Play`, expected " + all_kinds());
    EXPECT_EQ(outcome(R"({"cmd":" play"})"), "unknown variant ` play`, expected " + all_kinds());
    EXPECT_EQ(outcome(R"({"cmd":"pla"})"), "unknown variant `pla`, expected " + all_kinds());
    // These fixed positions catch a kind that is inserted or moved. The loop below cannot do so,
    // because it compares the table with parse_cmd_tag and would still pass if both shifted
    // together.
    EXPECT_EQ(library::kCmdKindNames.front(), "snapshot");
    EXPECT_EQ(library::kCmdKindNames[18], "select");
    EXPECT_EQ(library::kCmdKindNames[50], "wave_source");
    EXPECT_EQ(library::kCmdKindNames.back(), "record_offset");
    for (std::size_t i = 0; i < library::kCmdKindNames.size(); ++i) {
        auto tag = parse_cmd_tag(library::kCmdKindNames[i]);
        // The tag is dereferenced on the next line, so a failed lookup has to end the test here.
        ASSERT_TRUE(tag.ok());
        EXPECT_EQ(*tag, i);
    }
}

// Every kind in both forms: the field-less kinds take any members and no elements; the kinds
// with fields report their variant name and field count when the array form runs short or long.
struct KindFields {
    const char* kind;
    // Counts all fields, optional ones too, because the error text does: set_track has one
    // required field but is reported "with 5 elements".
    std::size_t fields;
    const char* first_required;  // reported missing by {"cmd": kind}; "" when none is required
    bool array_may_be_empty;     // every field has a default
};

// One row for each kind that has fields. The last two columns are independent: queue_jump has no
// required key, so the object form decodes without it, but its optional element cannot be left off
// the array, hence "" together with false. For tone the name is channel, although device comes
// first, because an absent device is not an error.
constexpr KindFields kKindsWithFields[] = {
    {"snapshot", 1, "", true},
    {"lyrics", 1, "", true},
    {"set_section_lyrics", 2, "section", false},
    {"set_chart_text", 1, "text", false},
    {"apply_engine_settings", 1, "settings", false},
    {"set_root", 1, "root", false},
    {"set_rules", 1, "rules", false},
    {"set_language", 1, "lang", false},
    {"setlist_new", 1, "name", false},
    {"setlist_add", 1, "song", false},
    {"open_song", 1, "song", false},
    {"setlist_remove", 2, "index", false},
    {"setlist_move", 3, "from", false},
    {"setlist_load", 1, "name", false},
    {"select", 2, "index", false},
    {"next", 2, "", true},
    {"prev", 2, "", true},
    {"set_auto_advance", 1, "on", false},
    {"set_track", 5, "index", false},
    {"set_vs_master", 1, "value", false},
    {"set_groups", 1, "groups", false},
    {"set_group", 3, "index", false},
    {"set_track_role", 2, "file", false},
    {"set_offset", 1, "ms", false},
    {"tone", 2, "channel", false},
    {"set_locked", 1, "locked", false},
    {"set_map", 1, "map", false},
    {"auto_map", 2, "", true},
    {"apply_auto_map", 2, "song", false},
    {"separate_stems", 8, "input", false},
    {"sections_from_chart", 1, "", true},
    {"set_transpose", 2, "semitones", false},
    {"set_tempo", 2, "speed", false},
    {"set_click_sub", 2, "sub", false},
    {"set_count_in", 2, "on", false},
    {"detect_cues", 1, "lang", false},
    {"jump_to_section", 1, "section", false},
    {"queue_jump", 1, "", false},
    {"seek", 1, "seconds", false},
    {"loop_play", 1, "file", false},
    {"setlist_peek", 1, "name", false},
    {"loop_to_setlist", 3, "setlist", false},
    {"loop_import", 4, "path", false},
    {"set_loop", 1, "on", false},
    {"set_row_arrangement", 2, "", false},
    {"save_row_arrangement", 1, "name", false},
    {"delete_song_arrangement", 1, "name", false},
    {"record_open", 2, "channels", false},
    {"record_save", 2, "name", false},
    {"record_offset", 1, "ms", false},
};

// Sends every known kind through the object form and the array form with no usable fields, and
// derives the expected answer from the table above. Kinds without a row are taken to have no
// fields.
TEST(DecodeCmd, EveryKindInBothForms)
{
    std::size_t with_fields = 0;
    for (std::size_t i = 0; i < library::kCmdKindNames.size(); ++i) {
        const std::string kind(library::kCmdKindNames[i]);
        SCOPED_TRACE(kind);
        const KindFields* spec = nullptr;
        for (const auto& k : kKindsWithFields) {
            // An unknown kind leaves spec null, which selects the branch for kinds without fields.
            // A misspelt row would therefore go unnoticed here and is caught by the count at the
            // end.
            if (k.kind == kind) spec = &k;
        }
        // "Index" is an unknown key on purpose: keys are case-sensitive, so it must not count as
        // the index that select needs, and its nested value has to be skipped without an error.
        const std::string object = R"({"cmd":")" + kind + R"(","Index":[1,{"x":null}]})";
        const std::string array = R"([")" + kind + R"("])";
        if (spec == nullptr) {
            EXPECT_EQ(outcome(object), "ok " + kind);
            EXPECT_EQ(outcome(array), "ok " + kind);
            // A kind without fields ignores extra keys in an object but refuses extra elements in
            // an array, since an element has no name by which it could be skipped.
            EXPECT_EQ(outcome(R"([")" + kind + R"(",1])"), "invalid length 1, expected 0 elements in sequence");
            continue;
        }
        ++with_fields;
        const std::string n = std::to_string(spec->fields);
        // For select this gives "struct variant Cmd::Select with 2 elements". The singular for one
        // field is part of the compared text.
        const std::string stem = "struct variant Cmd::" + camel(kind) + " with " + n +
                                 (spec->fields == 1 ? " element" : " elements");
        // The choice depends on the first character: an empty first_required means the object
        // decodes although no field was given.
        const std::string missing = *spec->first_required ? "missing field `" + std::string(spec->first_required) + "`"
                                                           : "ok " + kind;
        EXPECT_EQ(outcome(object), missing);
        if (spec->array_may_be_empty) {
            EXPECT_EQ(outcome(array), "ok " + kind);
        } else {
            const std::string out = outcome(array);
            // Only the start and the end of the message are checked, because the number between
            // them varies. ["select"] reports 0, but ["set_transpose"] reports 1: its row falls
            // back to a default and the missing element is the second one.
            EXPECT_EQ(out.rfind("invalid length ", 0), 0U) << out;
            EXPECT_NE(out.find(", expected " + stem), std::string::npos) << out;
        }
    }
    // Equality shows that each row was used by exactly one kind. A misspelt or repeated row would
    // leave with_fields below the number of rows.
    EXPECT_EQ(with_fields, std::size(kKindsWithFields));
    // The 50 rows and these 21 kinds make up the 71 names of the table. A new kind without a row
    // changes this count, so somebody has to decide whether it has fields.
    EXPECT_EQ(library::kCmdKindCount - with_fields, 21U);
}

// One input and the text it must give. DecodeAutoOutcome uses the same struct, but there json
// holds only the outcome, which the test wraps in a command.
struct TextCase {
    const char* json;
    const char* expected;  // "ok <kind>" or the exact error text
};

// Has no members of its own; it ties the rows of several suites to the single test body below.
// Each instantiation needs its own prefix within this fixture, while DecodeCmdValue may use the
// same prefixes again.
class DecodeCmdText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DecodeCmdText, GivesTheReadersWords)
{
    const auto& c = GetParam();
    // The input is printed with a mismatch because the generated test name holds only a row
    // number.
    EXPECT_EQ(outcome(c.json), c.expected) << c.json;
}

// Rules common to all commands: where the tag may stand, what it may be, and which error wins. A
// negative index is an invalid value, while 2.0 is an invalid type even though it is whole.
// 18446744073709551616 is one more than 64 bits can hold, so the parser delivers a floating point
// number and the error shows it that way. In ["set_root",5,"b"] the bad element is reported before
// the excess length. The last row spells out the whole list of kinds, so it also notices a renamed
// or reordered table, which all_kinds would follow.
INSTANTIATE_TEST_SUITE_P(CommandObject, DecodeCmdText, ::testing::Values(
    TextCase{R"({"cmd":"play"})", "ok play"},
    TextCase{R"({"cmd":"play","x":[1,2]})", "ok play"},
    TextCase{R"({"x":5,"cmd":"play"})", "ok play"},
    TextCase{R"(["play"])", "ok play"},
    TextCase{R"(["play",1])", "invalid length 1, expected 0 elements in sequence"},
    TextCase{R"(["stop",1,2,3])", "invalid length 3, expected 0 elements in sequence"},
    TextCase{"{}", "missing field `cmd`"},
    TextCase{"[]", "missing field `cmd`"},
    TextCase{R"({"Cmd":"play"})", "missing field `cmd`"},
    TextCase{R"({"cmd":5})", "invalid type: integer `5`, expected variant identifier"},
    TextCase{R"({"cmd":null})", "invalid type: null, expected variant identifier"},
    TextCase{R"([["play"]])", "invalid type: sequence, expected variant identifier"},
    TextCase{R"("play")", "invalid type: string \"play\", expected internally tagged enum Cmd"},
    TextCase{"null", "invalid type: null, expected internally tagged enum Cmd"},
    TextCase{"2.5", "invalid type: floating point `2.5`, expected internally tagged enum Cmd"},
    TextCase{R"({"cmd":"select"})", "missing field `index`"},
    TextCase{R"(["select"])", "invalid length 0, expected struct variant Cmd::Select with 2 elements"},
    TextCase{R"({"cmd":"select","index":-1})", "invalid value: integer `-1`, expected usize"},
    TextCase{R"({"cmd":"select","index":2.0})", "invalid type: floating point `2.0`, expected usize"},
    TextCase{R"({"cmd":"select","index":"2"})", "invalid type: string \"2\", expected usize"},
    TextCase{R"({"cmd":"select","index":18446744073709551616})",
             "invalid type: floating point `1.8446744073709552e19`, expected usize"},
    TextCase{R"(["set_root","a","b"])", "invalid length 2, expected 1 element in sequence"},
    TextCase{R"(["set_root",5,"b"])", "invalid type: integer `5`, expected a string"},
    TextCase{R"({"cmd":"set_root","Root":"x"})", "missing field `root`"},
    TextCase{R"({"cmd":"setlist_move","to":"x","from":-1})", "invalid value: integer `-1`, expected usize"},
    // a bad kind is reported before bad fields
    TextCase{R"({"cmd":"nope","index":"x"})",
             "unknown variant `nope`, expected one of `snapshot`, `lyrics`, `set_section_lyrics`, `set_chart_text`, "
             "`list_devices`, `apply_engine_settings`, `stop_engine`, `set_root`, `set_rules`, `set_language`, "
             "`refresh`, `setlist_new`, `setlist_add`, `open_song`, `setlist_remove`, `setlist_move`, "
             "`setlist_save`, `setlist_load`, `select`, `play`, `pause`, `stop`, `next`, `prev`, "
             "`set_auto_advance`, `set_track`, `set_vs_master`, `set_groups`, `set_group`, `save_adjustments`, "
             "`set_track_role`, `set_offset`, `tone`, `set_locked`, `clear_messages`, `auto_configure`, "
             "`use_pc_playback_output`, `set_map`, `auto_map`, `apply_auto_map`, `separate_stems`, "
             "`sections_from_chart`, `set_transpose`, `set_tempo`, `set_click_sub`, `set_count_in`, "
             "`detect_beats`, `detect_cues`, `jump_to_section`, `queue_jump`, `wave_source`, `seek`, "
             "`exit_loop`, `loop_play`, `loop_stop`, `setlist_peek`, `loop_to_setlist`, `loop_import`, "
             "`set_loop`, `env_check`, `set_row_arrangement`, `save_row_arrangement`, "
             "`delete_song_arrangement`, `record_inputs`, `record_open`, `record_close`, `record_start`, "
             "`record_stop`, `record_discard`, `record_save`, `record_offset`"}));

// Field sorts and types of the library, setlist and lyrics kinds.
INSTANTIATE_TEST_SUITE_P(LibraryKinds, DecodeCmdText, ::testing::Values(
    TextCase{R"({"cmd":"snapshot","cold":-1})", "invalid value: integer `-1`, expected u64"},
    TextCase{R"({"cmd":"snapshot","cold":"12"})", "invalid type: string \"12\", expected u64"},
    TextCase{R"({"cmd":"snapshot","cold":12.0})", "invalid type: floating point `12.0`, expected u64"},
    TextCase{R"(["snapshot",1,2])", "invalid length 2, expected 1 element in sequence"},
    TextCase{R"({"cmd":"lyrics","full":null})", "invalid type: null, expected a boolean"},
    TextCase{R"({"cmd":"lyrics","full":1})", "invalid type: integer `1`, expected a boolean"},
    TextCase{R"({"cmd":"set_section_lyrics","section":4294967296})",
             "invalid value: integer `4294967296`, expected u32"},
    TextCase{R"({"cmd":"set_section_lyrics","text":"x"})", "missing field `section`"},
    TextCase{R"(["set_section_lyrics"])",
             "invalid length 0, expected struct variant Cmd::SetSectionLyrics with 2 elements"},
    TextCase{R"({"cmd":"set_chart_text"})", "missing field `text`"},
    TextCase{R"({"cmd":"set_root","root":null})", "invalid type: null, expected a string"},
    TextCase{R"({"cmd":"set_rules","rules":{"click":[],"guide_pt":[]}})", "missing field `guide_en`"},
    TextCase{R"({"cmd":"set_rules","rules":5})", "invalid type: integer `5`, expected struct RoleRules"},
    TextCase{R"({"cmd":"set_language","lang":"pt"})", "unknown variant `pt`, expected `Pt` or `En`"},
    TextCase{R"({"cmd":"set_language","lang":{"En":{}}})", "ok set_language"},
    TextCase{R"({"cmd":"select","index":3,"expect":5})", "invalid type: integer `5`, expected a string"},
    TextCase{R"({"cmd":"setlist_move","to":2})", "missing field `from`"},
    TextCase{R"({"cmd":"setlist_move","from":1})", "missing field `to`"},
    TextCase{R"(["setlist_move",4])",
             "invalid length 1, expected struct variant Cmd::SetlistMove with 3 elements"},
    TextCase{R"({"cmd":"set_auto_advance","on":"true"})", "invalid type: string \"true\", expected a boolean"},
    TextCase{R"({"cmd":"set_locked"})", "missing field `locked`"}));

// Many rows turn on the place of a missing element. ["separate_stems","a.wav"] stops at name,
// position 1, because an optional element must be present; with null added, the four flags fall
// back to defaults and the read stops at meter, position 6. The set_track_role rows show the
// accepted shapes of a role: Guide needs a language inside an object, so the bare string fails,
// and an object has to hold exactly one key.
INSTANTIATE_TEST_SUITE_P(MixerKinds, DecodeCmdText, ::testing::Values(
    TextCase{R"({"cmd":"set_track","index":1.0})", "invalid type: floating point `1.0`, expected usize"},
    TextCase{R"({"cmd":"set_track","index":0,"volume":"1"})", "invalid type: string \"1\", expected f32"},
    TextCase{R"({"cmd":"set_vs_master","value":null})", "invalid type: null, expected f32"},
    TextCase{R"({"cmd":"set_groups","groups":null})", "invalid type: null, expected a sequence"},
    TextCase{R"({"cmd":"set_groups","groups":{}})", "invalid type: map, expected a sequence"},
    TextCase{R"({"cmd":"set_groups","groups":[{"name":"a","mute":0}]})",
             "invalid type: integer `0`, expected a boolean"},
    TextCase{R"({"cmd":"set_groups","groups":[5]})", "invalid type: integer `5`, expected struct GroupCfg"},
    TextCase{R"({"cmd":"set_track_role","role":"Vs"})", "missing field `file`"},
    TextCase{R"({"cmd":"set_track_role","file":"a","role":"Guide"})",
             "invalid type: unit variant, expected newtype variant"},
    TextCase{R"({"cmd":"set_track_role","file":"a","role":{"Guide":null}})",
             "invalid type: null, expected string or map"},
    TextCase{R"({"cmd":"set_track_role","file":"a","role":{}})",
             "invalid value: map, expected map with a single key"},
    TextCase{R"({"cmd":"set_track_role","file":"a","role":{"Click":null,"Vs":null}})",
             "invalid value: map, expected map with a single key"},
    TextCase{R"({"cmd":"set_track_role","file":"a","role":"Bass"})",
             "unknown variant `Bass`, expected one of `Click`, `Guide`, `Vs`"},
    TextCase{R"({"cmd":"tone","device":0})", "missing field `channel`"},
    TextCase{R"({"cmd":"auto_map","force":null})", "invalid type: null, expected a boolean"},
    TextCase{R"(["auto_map",true,false,1])", "invalid length 3, expected 2 elements in sequence"},
    TextCase{R"({"cmd":"separate_stems"})", "missing field `input`"},
    TextCase{R"({"cmd":"separate_stems","input":"a.wav"})", "missing field `meter`"},
    TextCase{R"({"cmd":"separate_stems","input":"a.wav","meter":"4/4","best":null})",
             "invalid type: null, expected a boolean"},
    TextCase{R"({"cmd":"separate_stems","input":"a.wav","meter":"3/4"})",
             "unknown variant `3/4`, expected `4/4` or `6/8`"},
    TextCase{R"(["separate_stems","a.wav"])",
             "invalid length 1, expected struct variant Cmd::SeparateStems with 8 elements"},
    TextCase{R"(["separate_stems","a.wav",null])",
             "invalid length 6, expected struct variant Cmd::SeparateStems with 8 elements"},
    TextCase{R"({"cmd":"apply_auto_map"})", "missing field `song`"},
    TextCase{R"({"cmd":"apply_auto_map","song":"x"})", "missing field `outcome`"},
    TextCase{R"({"cmd":"set_transpose","semitones":128})", "invalid value: integer `128`, expected i8"},
    TextCase{R"({"cmd":"set_transpose","semitones":-129})", "invalid value: integer `-129`, expected i8"},
    TextCase{R"(["set_transpose"])", "invalid length 1, expected struct variant Cmd::SetTranspose with 2 elements"},
    TextCase{R"(["set_transpose",5])", "invalid length 1, expected struct variant Cmd::SetTranspose with 2 elements"},
    TextCase{R"({"cmd":"set_click_sub","sub":256})", "invalid value: integer `256`, expected u8"},
    TextCase{R"({"cmd":"set_click_sub","sub":-1})", "invalid value: integer `-1`, expected u8"},
    TextCase{R"({"cmd":"set_count_in","on":1})", "invalid type: integer `1`, expected a boolean"},
    TextCase{R"(["set_track",0])", "invalid length 1, expected struct variant Cmd::SetTrack with 5 elements"},
    TextCase{R"({"cmd":"detect_cues","lang":"EN"})", "unknown variant `EN`, expected `Pt` or `En`"}));

// The loop_import row with a bad bpm and a bad path reports bpm, although path is declared first.
// Together with setlist_move above, where "from" is reported although "to" is written first, this
// shows that present members are read in key order, neither as written nor as declared. Missing
// fields are named in declared order instead, and only once the present ones have been read.
// 4294967296 is 2^32, the first value too large for a u32.
INSTANTIATE_TEST_SUITE_P(TransportKinds, DecodeCmdText, ::testing::Values(
    TextCase{R"({"cmd":"next","from":-1})", "invalid value: integer `-1`, expected usize"},
    TextCase{R"(["prev",1,"A",2])", "invalid length 3, expected 2 elements in sequence"},
    TextCase{R"({"cmd":"jump_to_section","section":4294967296})",
             "invalid value: integer `4294967296`, expected u32"},
    TextCase{R"({"cmd":"jump_to_section","section":3.0})", "invalid type: floating point `3.0`, expected u32"},
    TextCase{R"({"cmd":"jump_to_section","section":null})", "invalid type: null, expected u32"},
    TextCase{R"({"cmd":"queue_jump","section":"2"})", "invalid type: string \"2\", expected u32"},
    TextCase{R"(["queue_jump"])", "invalid length 0, expected struct variant Cmd::QueueJump with 1 element"},
    TextCase{R"({"cmd":"seek","seconds":"90"})", "invalid type: string \"90\", expected f64"},
    TextCase{R"({"cmd":"seek","Seconds":90})", "missing field `seconds`"},
    TextCase{R"(["seek",1,2])", "invalid length 2, expected 1 element in sequence"},
    TextCase{R"({"cmd":"loop_play","file":null})", "invalid type: null, expected a string"},
    TextCase{R"({"cmd":"loop_to_setlist","file":"a"})", "missing field `setlist`"},
    TextCase{R"({"cmd":"loop_to_setlist"})", "missing field `setlist`"},
    TextCase{R"({"cmd":"loop_to_setlist","setlist":"s","file":"a","index":-1})",
             "invalid value: integer `-1`, expected usize"},
    TextCase{R"({"cmd":"loop_import","path":"a","bpm":"120","meter":"4/4"})",
             "invalid type: string \"120\", expected f64"},
    TextCase{R"({"cmd":"loop_import","meter":"6/8"})", "missing field `path`"},
    TextCase{R"({"cmd":"loop_import","path":"a"})", "missing field `bpm`"},
    TextCase{R"({"cmd":"loop_import","path":"a","bpm":1})", "missing field `meter`"},
    TextCase{R"({"cmd":"loop_import","bpm":"x","path":5})", "invalid type: string \"x\", expected f64"},
    TextCase{R"(["loop_import","a"])", "invalid length 2, expected struct variant Cmd::LoopImport with 4 elements"},
    TextCase{R"(["loop_import","a",null])",
             "invalid length 2, expected struct variant Cmd::LoopImport with 4 elements"},
    TextCase{R"({"cmd":"set_loop","on":1})", "invalid type: integer `1`, expected a boolean"},
    TextCase{R"({"cmd":"set_loop"})", "missing field `on`"},
    TextCase{R"({"cmd":"set_row_arrangement","row":-1})", "invalid value: integer `-1`, expected usize"},
    TextCase{R"({"cmd":"set_row_arrangement","arrangement":5})",
             "invalid type: integer `5`, expected struct Arrangement"},
    TextCase{R"({"cmd":"set_row_arrangement","arrangement":["x"]})",
             "invalid length 1, expected struct Arrangement with 2 elements"},
    TextCase{R"(["set_row_arrangement",2])",
             "invalid length 1, expected struct variant Cmd::SetRowArrangement with 2 elements"},
    TextCase{R"({"cmd":"record_open","channels":0})", "invalid type: integer `0`, expected a sequence"},
    TextCase{R"({"cmd":"record_open","channels":[0,-1]})", "invalid value: integer `-1`, expected usize"},
    TextCase{R"({"cmd":"record_open","input":null})", "missing field `channels`"},
    TextCase{R"({"cmd":"record_open","channels":[],"input":{"backend":"Asio","name":"x"}})",
             "missing field `id`"},
    TextCase{R"({"cmd":"record_open","channels":[],"input":7})",
             "invalid type: integer `7`, expected struct InputDevice"},
    TextCase{R"(["record_open",null])", "invalid length 1, expected struct variant Cmd::RecordOpen with 2 elements"},
    TextCase{R"({"cmd":"record_save","overwrite":null,"name":"a"})", "invalid type: null, expected a boolean"},
    TextCase{R"({"cmd":"record_save","overwrite":true})", "missing field `name`"},
    TextCase{R"({"cmd":"record_offset","ms":null})", "invalid type: null, expected f64"}));

// Commands that decode, with every field's value.
struct ValueCase {
    // The comparison covers the whole struct, so fields left out of the JSON are checked too: the
    // expected value has to state their defaults.
    const char* json;
    Cmd expected;
};

// A separate fixture from DecodeCmdText, because its rows carry a Cmd and not a string.
class DecodeCmdValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(DecodeCmdValue, ReadsEveryField)
{
    const auto& c = GetParam();
    auto r = decode_cmd(tree(c.json));
    // The checks below dereference r, so a failed decode must end the test here. The error is read
    // only when the assertion fails.
    ASSERT_TRUE(r.ok()) << c.json << ": " << r.error().message();
    // Compared before the values because a mismatch prints two numbers and so reveals the wrong
    // kind, whereas the equality below can only say false.
    EXPECT_EQ(r->index(), c.expected.index()) << c.json;
    EXPECT_TRUE(*r == c.expected) << c.json;
}

// Absent, null and dropped elements lead to the same Snapshot. The escaped letter in the set_root
// row must arrive as the two UTF-8 bytes C3 BA. open_song carries an unknown row key, which is
// ignored, and setlist_move lists its keys in reverse to show that objects are read by name: from
// is 4 and to is 0. The largest 64-bit index has to survive without passing through a floating
// point number.
INSTANTIATE_TEST_SUITE_P(LibraryKinds, DecodeCmdValue, ::testing::Values(
    ValueCase{R"({"cmd":"snapshot"})", cmd::Snapshot{}},
    ValueCase{R"({"cmd":"snapshot","cold":null})", cmd::Snapshot{}},
    ValueCase{R"(["snapshot"])", cmd::Snapshot{}},
    ValueCase{R"({"cmd":"snapshot","cold":12})", cmd::Snapshot{12}},
    ValueCase{R"(["snapshot",4503599627370495])", cmd::Snapshot{4503599627370495ULL}},
    ValueCase{R"({"cmd":"lyrics"})", cmd::Lyrics{false}},
    ValueCase{R"(["lyrics",true])", cmd::Lyrics{true}},
    ValueCase{R"({"cmd":"set_section_lyrics","section":3})", cmd::SetSectionLyrics{3, std::nullopt}},
    ValueCase{R"(["set_section_lyrics",3,"la\nla"])", cmd::SetSectionLyrics{3, "la\nla"}},
    ValueCase{R"({"cmd":"set_chart_text","text":""})", cmd::SetChartText{""}},
    ValueCase{R"({"cmd":"set_root","root":"/m\u00fasicas"})", cmd::SetRoot{"/m\xC3\xBAsicas"}},
    ValueCase{R"({"cmd":"set_rules","rules":[["c"],[],["guide en"]]})",
              cmd::SetRules{library::RoleRules{{"c"}, {}, {"guide en"}}}},
    ValueCase{R"({"cmd":"set_language","lang":"En"})", cmd::SetLanguage{library::Lang::En}},
    ValueCase{R"(["setlist_new","Culto"])", cmd::SetlistNew{"Culto"}},
    ValueCase{R"({"cmd":"setlist_add","song":"Loop: a.wav"})", cmd::SetlistAdd{"Loop: a.wav"}},
    ValueCase{R"({"cmd":"open_song","song":"A","row":3})", cmd::OpenSong{"A"}},
    ValueCase{R"({"cmd":"setlist_remove","index":0,"expect":null})", cmd::SetlistRemove{0, std::nullopt}},
    ValueCase{R"(["setlist_move",1,2])", cmd::SetlistMove{1, 2, std::nullopt}},
    ValueCase{R"({"cmd":"setlist_move","expect":"B","to":0,"from":4})", cmd::SetlistMove{4, 0, "B"}},
    ValueCase{R"({"cmd":"setlist_load","name":"Domingo"})", cmd::SetlistLoad{"Domingo"}},
    ValueCase{R"(["select",2])", cmd::Select{2, std::nullopt}},
    ValueCase{R"({"cmd":"select","index":18446744073709551615,"expect":"A"})",
              cmd::Select{18446744073709551615ULL, "A"}},
    ValueCase{R"({"cmd":"set_auto_advance","on":true})", cmd::SetAutoAdvance{true}},
    ValueCase{R"(["set_locked",false])", cmd::SetLocked{false}}));

// Whole numbers are accepted for floating point fields, so -1 gives a pan of -1.0. Groups may mix
// the object and the array form in one list; the first has only a name and takes volume 1.0 and
// mute false. The separate_stems rows fix the uneven defaults: keys_live is true when absent, and
// the full array sets it to false to prove that the element is really read. A transpose of 13
// passes because only the i8 range counts.
INSTANTIATE_TEST_SUITE_P(MixerKinds, DecodeCmdValue, ::testing::Values(
    ValueCase{R"({"cmd":"set_track","index":2})", cmd::SetTrack{2, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
    ValueCase{R"({"cmd":"set_track","index":2,"volume":null,"mute":true,"x":{}})",
              cmd::SetTrack{2, std::nullopt, std::nullopt, true, std::nullopt}},
    ValueCase{R"(["set_track",1,0.8,-1,null,false])", cmd::SetTrack{1, 0.8F, -1.0F, std::nullopt, false}},
    ValueCase{R"({"cmd":"set_vs_master","value":1})", cmd::SetVsMaster{1.0F}},
    ValueCase{R"({"cmd":"set_vs_master","value":-2.5})", cmd::SetVsMaster{-2.5F}},
    ValueCase{R"({"cmd":"set_vs_master","value":1e300})",
              cmd::SetVsMaster{std::numeric_limits<float>::max()}},  // saturated, never infinity
    ValueCase{R"({"cmd":"set_groups","groups":[]})", cmd::SetGroups{}},
    ValueCase{R"({"cmd":"set_groups","groups":[{"name":"Metais"},["Cordas",["a.wav"],0.5,true]]})",
              cmd::SetGroups{{library::GroupCfg{"Metais", {}, 1.0F, false},
                              library::GroupCfg{"Cordas", {"a.wav"}, 0.5F, true}}}},
    ValueCase{R"({"cmd":"set_group","index":1,"mute":false})", cmd::SetGroup{1, std::nullopt, false}},
    ValueCase{R"({"cmd":"set_track_role","file":"g.wav"})", cmd::SetTrackRole{"g.wav", std::nullopt}},
    ValueCase{R"({"cmd":"set_track_role","file":"g.wav","role":null})", cmd::SetTrackRole{"g.wav", std::nullopt}},
    ValueCase{R"({"cmd":"set_track_role","file":"g.wav","role":{"Guide":"En"}})",
              cmd::SetTrackRole{"g.wav", library::TrackRole::guide(library::Lang::En)}},
    ValueCase{R"({"cmd":"set_track_role","file":"g.wav","role":{"Guide":{"Pt":{}}}})",
              cmd::SetTrackRole{"g.wav", library::TrackRole::guide(library::Lang::Pt)}},
    ValueCase{R"(["set_track_role","c.wav",{"Click":{}}])", cmd::SetTrackRole{"c.wav", library::TrackRole::click()}},
    ValueCase{R"({"cmd":"set_offset","ms":-12})", cmd::SetOffset{-12.0}},
    ValueCase{R"({"cmd":"tone","channel":3})", cmd::Tone{std::nullopt, 3}},
    ValueCase{R"(["tone",1,0])", cmd::Tone{1, 0}},
    ValueCase{R"({"cmd":"auto_map"})", cmd::AutoMap{false}},
    ValueCase{R"(["auto_map"])", cmd::AutoMap{false}},
    ValueCase{R"({"cmd":"auto_map","force":true})", cmd::AutoMap{true}},
    ValueCase{R"({"cmd":"auto_map","unasked":true})", cmd::AutoMap{false, true}},
    ValueCase{R"({"cmd":"separate_stems","input":"/a.wav","meter":"4/4"})",
              cmd::SeparateStems{"/a.wav", std::nullopt, false, false, true, false, library::Meter::four_four, std::nullopt}},
    ValueCase{R"(["separate_stems","/a.wav","Nova",true,true,false,true,{"6/8":null},"C G"])",
              cmd::SeparateStems{"/a.wav", "Nova", true, true, false, true, library::Meter::six_eight, "C G"}},
    ValueCase{R"(["separate_stems","/a.wav",null,false,false,true,false,"6/8"])",
              cmd::SeparateStems{"/a.wav", std::nullopt, false, false, true, false, library::Meter::six_eight, std::nullopt}},
    ValueCase{R"(["sections_from_chart"])", cmd::SectionsFromChart{}},
    ValueCase{R"({"cmd":"sections_from_chart","chart":"[Refrao]"})", cmd::SectionsFromChart{"[Refrao]"}},
    ValueCase{R"({"cmd":"set_transpose","semitones":-3})", cmd::SetTranspose{std::nullopt, -3}},
    ValueCase{R"({"cmd":"set_transpose","row":null,"semitones":13})", cmd::SetTranspose{std::nullopt, 13}},
    ValueCase{R"(["set_transpose",null,5])", cmd::SetTranspose{std::nullopt, 5}},
    ValueCase{R"(["set_tempo",2,1.1])", cmd::SetTempo{2, 1.1}},
    ValueCase{R"({"cmd":"set_click_sub","sub":0})", cmd::SetClickSub{std::nullopt, 0}},
    ValueCase{R"({"cmd":"set_count_in","row":4,"on":true})", cmd::SetCountIn{4, true}},
    ValueCase{R"({"cmd":"detect_cues","lang":"Pt"})", cmd::DetectCues{library::Lang::Pt}}));

// The meter of loop_import is a plain string, so "twelve-eight" decodes here, while separate_stems
// accepts just its two named meters. Repeated channels are kept as given: [0,1,1] stays three
// entries. In the arrangement row {"section":2,"bars":4} and [3] both get 1 for the second member
// of Item, and the short array leaves bars empty. Negative seconds pass through, since decoding
// sets no lower limit.
INSTANTIATE_TEST_SUITE_P(TransportKinds, DecodeCmdValue, ::testing::Values(
    ValueCase{R"({"cmd":"next","x":1})", cmd::Next{}},
    ValueCase{R"({"cmd":"next","from":2,"expect":"Alfa"})", cmd::Next{2, "Alfa"}},
    ValueCase{R"(["prev",0,null])", cmd::Prev{0, std::nullopt}},
    ValueCase{R"({"cmd":"jump_to_section","section":3})", cmd::JumpToSection{3}},
    ValueCase{R"({"cmd":"queue_jump"})", cmd::QueueJump{}},
    ValueCase{R"({"cmd":"queue_jump","section":null})", cmd::QueueJump{}},
    ValueCase{R"(["queue_jump",null])", cmd::QueueJump{}},
    ValueCase{R"(["queue_jump",7])", cmd::QueueJump{7}},
    ValueCase{R"({"cmd":"seek","seconds":90})", cmd::Seek{90.0}},
    ValueCase{R"({"cmd":"seek","seconds":-5})", cmd::Seek{-5.0}},
    ValueCase{R"({"cmd":"loop_play","file":"","row":1})", cmd::LoopPlay{""}},
    ValueCase{R"({"cmd":"setlist_peek","name":"S"})", cmd::SetlistPeek{"S"}},
    ValueCase{R"(["loop_to_setlist","S","a.wav"])", cmd::LoopToSetlist{"S", "a.wav", std::nullopt}},
    ValueCase{R"({"cmd":"loop_to_setlist","index":9,"file":"a.wav","setlist":"S"})",
              cmd::LoopToSetlist{"S", "a.wav", 9}},
    ValueCase{R"({"cmd":"loop_import","path":"/l.wav","bpm":120,"meter":"4/4"})",
              cmd::LoopImport{"/l.wav", std::nullopt, 120.0, "4/4"}},
    ValueCase{R"({"cmd":"loop_import","path":"/l.wav","bpm":90.5,"meter":"twelve-eight","name":"x"})",
              cmd::LoopImport{"/l.wav", "x", 90.5, "twelve-eight"}},
    ValueCase{R"(["loop_import","/l.wav",null,100,"6/8"])", cmd::LoopImport{"/l.wav", std::nullopt, 100.0, "6/8"}},
    ValueCase{R"({"cmd":"set_loop","on":false})", cmd::SetLoop{false}},
    ValueCase{R"({"cmd":"set_row_arrangement"})", cmd::SetRowArrangement{}},
    ValueCase{R"({"cmd":"set_row_arrangement","row":null,"arrangement":null})", cmd::SetRowArrangement{}},
    ValueCase{R"(["set_row_arrangement",null,null])", cmd::SetRowArrangement{}},
    ValueCase{R"({"cmd":"set_row_arrangement","row":1,"arrangement":["Curta",[{"section":2,"bars":4},[3]]]})",
              cmd::SetRowArrangement{1, library::Arrangement{"Curta", {library::Item{2, 1, 4, false},
                                                                        library::Item{3, 1, std::nullopt, false}}}}},
    ValueCase{R"({"cmd":"save_row_arrangement","name":"Curta"})", cmd::SaveRowArrangement{"Curta"}},
    ValueCase{R"({"cmd":"delete_song_arrangement","name":"Curta"})", cmd::DeleteSongArrangement{"Curta"}},
    ValueCase{R"({"cmd":"record_open","channels":[0,1,1]})", cmd::RecordOpen{std::nullopt, {0, 1, 1}}},
    ValueCase{R"({"cmd":"record_open","channels":[]})", cmd::RecordOpen{}},
    ValueCase{R"(["record_open",["Asio","Focusrite","f1"],[1]])",
              cmd::RecordOpen{engine::InputDevice{engine::Backend::Asio, "Focusrite", "f1", 0}, {1}}},
    ValueCase{R"({"cmd":"record_save","name":"Baixo"})", cmd::RecordSave{"Baixo", false}},
    ValueCase{R"(["record_save","Baixo"])", cmd::RecordSave{"Baixo", false}},
    ValueCase{R"(["record_save","Baixo",true])", cmd::RecordSave{"Baixo", true}},
    ValueCase{R"({"cmd":"record_offset","ms":900})", cmd::RecordOffset{900.0}}));

// Follows large nested records through a command. The error of an inner reader comes out
// unchanged, with no path to show where in the record it arose.
TEST(DecodeCmd, EngineSettingsAndSongMapsInsideCommands)
{
    // Mixes both forms at several depths: master is an array in an object, and the routes hold one
    // array and one object. Buffer size, sample rate and the volume flag are left out so that
    // their defaults can be checked below.
    auto settings = decode_cmd(tree(R"({"cmd":"apply_engine_settings","settings":{
        "version":1,"mode":"TwoInterfaces","master":["Main","Asio"],"slave":null,
        "routing":{"routes":[["Click",0,0,-3],{"source":{"VsL":{}},"device":1,"channel":1,"gain_db":0.5}]},
        "vs_fold":"Left"}})"));
    ASSERT_TRUE(settings.ok()) << settings.error().message();
    // s refers into settings, which has to stay alive and unchanged while it is used. std::get
    // throws if the command decoded to another kind.
    const auto& s = std::get<cmd::ApplyEngineSettings>(*settings).settings;
    EXPECT_EQ(s.mode, engine::EngineMode::TwoInterfaces);
    EXPECT_EQ(s.master.name, "Main");
    EXPECT_EQ(s.master.buffer_ms, 30U);
    EXPECT_FALSE(s.slave);
    // The size has to be right before the elements are indexed, so this one ends the test on
    // failure.
    ASSERT_EQ(s.routing.routes.size(), 2U);
    EXPECT_EQ(s.routing.routes[0].gain_db, -3.0F);
    EXPECT_EQ(s.routing.routes[1].source, engine::RouteSource::VsL);
    EXPECT_EQ(s.vs_fold, engine::VsFold::Left);
    EXPECT_EQ(s.sample_rate, 44100U);
    EXPECT_TRUE(s.force_full_volume);

    EXPECT_EQ(outcome(R"({"cmd":"apply_engine_settings","settings":{"version":1,"master":["a","Asio"],
        "routing":{"routes":[]}}})"), "missing field `mode`");
    // Names of variants are case-sensitive here as well: "asio" is unknown, although "Asio" is
    // listed in the answer.
    EXPECT_EQ(outcome(R"({"cmd":"apply_engine_settings","settings":[1,"Monitor",["a","asio"],null,[[]],"Sum"]})"),
              "unknown variant `asio`, expected one of `Asio`, `WasapiShared`, `WasapiExclusive`");
    // Five elements stop at the sixth, the vs_fold that the other rows fill with "Sum". Six are
    // enough to get past the length check, as the next rows show, because the remaining four have
    // defaults.
    EXPECT_EQ(outcome(R"({"cmd":"apply_engine_settings","settings":[1,"Monitor",["a","Asio"],null,[[]]]})"),
              "invalid length 5, expected struct EngineSettings with 10 elements");
    // Eleven elements are one too many. The text names the plain count of 10, not the struct,
    // which is how a long array is told apart from a short one.
    EXPECT_EQ(outcome(R"({"cmd":"apply_engine_settings","settings":[1,"Monitor",["a","Asio"],null,[[]],"Sum",
        44100,300,20,true,1]})"), "invalid length 11, expected 10 elements in sequence");
    EXPECT_EQ(outcome(R"({"cmd":"apply_engine_settings","settings":[1,"Monitor",["a","Asio",30.0],null,[[]],"Sum"]})"),
              "invalid type: floating point `30.0`, expected u32");
    // In the object form the key names the variant, and its value may only be null or {}; the 1 is
    // refused as a payload.
    EXPECT_EQ(outcome(R"({"cmd":"apply_engine_settings","settings":[1,"Monitor",["a",{"Asio":1}],null,[[]],"Sum"]})"),
              "invalid type: integer `1`, expected unit");
    EXPECT_EQ(outcome(R"({"cmd":"apply_engine_settings","settings":[1,"Monitor",["a","Asio"],null,
        [[["Click",-1,0,0]]],"Sum"]})"), "invalid value: integer `-1`, expected usize");
    EXPECT_EQ(outcome(R"({"cmd":"apply_engine_settings","settings":[1,"Monitor",["a","Asio"],null,
        [[["Click",0,1.0,0]]],"Sum"]})"), "invalid type: floating point `1.0`, expected usize");
    EXPECT_EQ(outcome(R"({"cmd":"apply_engine_settings","settings":[1,"Monitor",["a","Asio"],null,
        [[["Click",0,1,"x"]]],"Sum"]})"), "invalid type: string \"x\", expected f32");
    EXPECT_EQ(outcome(R"({"cmd":"apply_engine_settings","settings":[1,"Monitor",["a","Asio"],null,{},"Sum"]})"),
              "missing field `routes`");

    auto map = decode_cmd(tree(R"({"cmd":"set_map","map":{"sections":[],"arrangements":[]}})"));
    ASSERT_TRUE(map.ok()) << map.error().message();
    // A map with two empty lists equals a default SongMap, so the members left out must have
    // decoded to the defaults of the struct.
    EXPECT_TRUE(std::get<cmd::SetMap>(*map).map == library::SongMap{});
    // A required list may be empty but not null. The row after it shows that arrangements cannot
    // be left out either, even when there are none.
    EXPECT_EQ(outcome(R"({"cmd":"set_map","map":{"sections":null,"arrangements":[]}})"),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(outcome(R"({"cmd":"set_map","map":{"sections":[]}})"), "missing field `arrangements`");
    EXPECT_EQ(outcome(R"({"cmd":"set_map","map":[null,[]]})"),
              "invalid length 2, expected struct SongMap with 10 elements");
    EXPECT_EQ(outcome(R"({"cmd":"set_map","map":{"sections":[],"arrangements":[],"cue_lead_beats":-1}})"),
              "invalid value: integer `-1`, expected u32");
    // grid may be absent from a map, but once it is present its own fields are checked in full, so
    // 4.0 is refused for a whole number of beats.
    EXPECT_EQ(outcome(R"({"cmd":"set_map","map":{"sections":[],"arrangements":[],
        "grid":{"bpm":120,"beats_per_bar":4.0,"first_beat":0,"sample_rate":44100}}})"),
              "invalid type: floating point `4.0`, expected u32");
}

// Reads outcomes as the command that carries them, so the path from decode_cmd down to the
// variant's fields is covered, not just the reader of the outcome.
TEST(DecodeAutoOutcome, BothVariantsInBothForms)
{
    // The smallest map that decodes, used where a test needs a valid one but is about something
    // else.
    const char* map = R"({"sections":[],"arrangements":[]})";
    // Puts the outcome text into a complete apply_auto_map command. The argument has to be valid
    // JSON by itself, or tree reports a failure.
    auto read = [](const std::string& text) { return decode_cmd(tree(R"({"cmd":"apply_auto_map","song":"S","outcome":)" + text + "}")); };
    auto text_of = [&](const std::string& text) {
        auto r = read(text);
        return r ? std::string("ok") : r.error().message();
    };

    auto none = read(R"({"kind":"no_dynamic","reason":"sem guia"})");
    ASSERT_TRUE(none.ok()) << none.error().message();
    // The second pair of parentheses is needed: the preprocessor splits macro arguments at commas
    // inside braces, so without it the macro would see more than one argument.
    EXPECT_TRUE((std::get<cmd::ApplyAutoMap>(*none).outcome ==
                 library::AutoOutcome{library::NoDynamicOutcome{"sem guia", std::nullopt}}));
    // The null for grid cannot be left out in this form. The result must equal the object form
    // above, where grid was absent.
    auto none_array = read(R"(["no_dynamic","sem guia",null])");
    ASSERT_TRUE(none_array.ok());
    EXPECT_TRUE(*none == *none_array);
    // Puts the tag last and gives it as the index 1. It has to be found before the fields can be
    // read, wherever it stands in the object.
    auto by_index = read(R"({"reason":"sem guia","grid":null,"kind":1})");
    ASSERT_TRUE(by_index.ok());
    EXPECT_TRUE(*none == *by_index);

    auto built = read(std::string(R"({"notes":["ok"],"kind":"built","role_changes":[["g.wav",{"Guide":"En"}]],"map":)") +
                      map + "}");
    ASSERT_TRUE(built.ok()) << built.error().message();
    // Two steps are needed because a variant sits inside a variant: the first picks the command,
    // the second the kind of outcome. b refers into built.
    const auto& b = std::get<library::BuiltOutcome>(std::get<cmd::ApplyAutoMap>(*built).outcome);
    EXPECT_TRUE(b.map == library::SongMap{});
    ASSERT_EQ(b.role_changes.size(), 1U);
    EXPECT_EQ(b.role_changes[0].file, "g.wav");
    EXPECT_TRUE(b.role_changes[0].role == library::TrackRole::guide(library::Lang::En));
    EXPECT_EQ(b.notes, std::vector<std::string>{"ok"});
    // The array form with the index 0 as its tag, followed by map, role changes and notes in the
    // order of the field table.
    EXPECT_EQ(text_of(std::string(R"([0,)") + map + ",[],[]]"), "ok");

    // The rows go from the tag inward. {"kind":"Built","map":5} has two mistakes and reports the
    // tag, which is read first. The index 2 is out of range, whereas -1 and 0.0 are not accepted
    // as indexes at all. Lengths leave out the tag, so "built" with only a map is length 1 of 3.
    // The last row hides a "kind" of 5 inside the map, where it is an unknown key, and so the
    // error is about the bad note.
    const TextCase errors[] = {
        {"5", "invalid type: integer `5`, expected internally tagged enum AutoOutcome"},
        {"{}", "missing field `kind`"},
        {"[]", "missing field `kind`"},
        {R"({"kind":"Built","map":5})", "unknown variant `Built`, expected `built` or `no_dynamic`"},
        {R"({"kind":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {R"({"kind":0.0})", "invalid type: floating point `0.0`, expected variant identifier"},
        {R"({"kind":null})", "invalid type: null, expected variant identifier"},
        {R"({"kind":"built","role_changes":[],"notes":[]})", "missing field `map`"},
        {R"({"kind":"built","role_changes":[]})", "missing field `map`"},
        {R"({"kind":"built","map":{"sections":[],"arrangements":[]},"role_changes":[]})", "missing field `notes`"},
        {R"({"kind":"no_dynamic"})", "missing field `reason`"},
        {R"(["built",{"sections":[],"arrangements":[]}])", "invalid length 1, expected struct Built with 3 elements"},
        {R"(["no_dynamic","r"])", "invalid length 1, expected struct variant AutoOutcome::NoDynamic with 2 elements"},
        {R"(["no_dynamic","r",null,1])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"kind":"no_dynamic","reason":"r","grid":{"bpm":"x"}})", "invalid type: string \"x\", expected f64"},
        {R"({"kind":"built","map":{"sections":[],"arrangements":[]},"notes":[],"role_changes":[{"file":"a","role":"Vs"}]})",
         "invalid type: map, expected a tuple of size 2"},
        {R"({"kind":"built","map":{"sections":[],"arrangements":[]},"notes":[],"role_changes":[["a"]]})",
         "invalid length 1, expected a tuple of size 2"},
        {R"({"kind":"built","map":{"sections":[],"arrangements":[]},"notes":[],"role_changes":[[]]})",
         "invalid length 0, expected a tuple of size 2"},
        {R"({"kind":"built","map":{"sections":[],"arrangements":[]},"notes":[],"role_changes":[["a","Vs",1]]})",
         "invalid length 3, expected 2 elements in sequence"},
        {R"({"kind":"built","map":{"sections":[],"arrangements":[]},"notes":[],"role_changes":[["a","Bass"]]})",
         "unknown variant `Bass`, expected one of `Click`, `Guide`, `Vs`"},
        {R"({"kind":"built","map":{"sections":[],"arrangements":[],"kind":5},"notes":[5],"role_changes":[]})",
         "invalid type: integer `5`, expected a string"},
    };
    for (const auto& e : errors) EXPECT_EQ(text_of(e.json), e.expected) << e.json;
}

// Covers the entry that gets its argument through a pointer, where null stands for an argument
// that was not supplied.
TEST(CommandEntries, HostCallPrefixesTheDecodersText)
{
    const json::Value bad = tree(R"({"cmd":"select","index":"2"})");
    auto r = decode_host_call(&bad);
    ASSERT_FALSE(r.ok());
    // The decoder's own text follows the prefix unchanged. A missing argument gets a different
    // sentence, since there is nothing to decode.
    EXPECT_EQ(r.error().message(),
              "invalid args `cmd` for command `host_call`: invalid type: string \"2\", expected usize");
    auto missing = decode_host_call(nullptr);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "command host_call missing required key cmd");
    // The array form is accepted by this entry. The remote entry in the next test refuses the same
    // text.
    const json::Value good = tree(R"(["play"])");
    auto play = decode_host_call(&good);
    ASSERT_TRUE(play.ok());
    EXPECT_TRUE(std::holds_alternative<cmd::Play>(*play));
}

// The remote entry checks in three stages, and the status shows where a request stopped:
// unreadable JSON gives 400 with a short text, a kind that is not on the list gives 403, and bad
// fields of a listed kind give 400 with the decoder's text added.
TEST(CommandEntries, RemoteChecksBeforeDecoding)
{
    struct Case {
        const char* body;
        int status;
        const char* text;
    };
    // The row with \xFF is an ordinary string, because a raw one would keep the backslash and not
    // produce the invalid byte. 1e400 does not fit a double and fails in the parser, although the
    // key that holds it would be skipped. refresh is a real kind but not a remote one, and gets
    // the same 403 as the unknown "Play", a tag of 5, a missing tag and the array form. The nested
    // empty arrays show that an ignored key may hold any valid value.
    const Case cases[] = {
        {"", 400, "pedido invalido"},
        {R"({"cmd":"play")", 400, "pedido invalido"},
        {"{\"cmd\":\"pl\xFF\"}", 400, "pedido invalido"},
        {R"({"cmd":"play","x":1e400})", 400, "pedido invalido"},
        {R"({"cmd":"refresh"})", 403, "este comando so pode ser feito no computador"},
        {R"(["play"])", 403, "este comando so pode ser feito no computador"},
        {R"({"cmd":"Play"})", 403, "este comando so pode ser feito no computador"},
        {R"({"cmd":5})", 403, "este comando so pode ser feito no computador"},
        {R"({})", 403, "este comando so pode ser feito no computador"},
        {R"("play")", 403, "este comando so pode ser feito no computador"},
        {R"({"cmd":"select","index":"2"})", 400, "pedido invalido: invalid type: string \"2\", expected usize"},
        {R"({"cmd":"set_track"})", 400, "pedido invalido: missing field `index`"},
        {R"({"cmd":"play","x":[[[[[]]]]]})", 200, ""},
        {R"({"cmd":"set_tempo","speed":1.05})", 200, ""},
    };
    for (const auto& c : cases) {
        const auto d = decode_remote_call(c.body);
        EXPECT_EQ(d.status, c.status) << c.body;
        EXPECT_EQ(d.body, c.text) << c.body;
        // A command is present exactly when the status is 200, so a caller can tell a refusal by
        // either one.
        EXPECT_EQ(d.cmd.has_value(), c.status == 200) << c.body;
    }
    EXPECT_EQ(kRemoteKinds.size(), 20U);
    // Each remote name must be a known kind. A misspelt entry would keep the count of 20 and
    // simply never match, so the count alone would not reveal it.
    for (auto kind : kRemoteKinds) EXPECT_TRUE(parse_cmd_tag(kind).ok()) << kind;
}

}  // namespace
}  // namespace tavrilen::app
