// Bad command texts never crash: mutated and truncated commands, huge numbers, deep nesting,
// invalid UTF-8 and megabyte strings go through the phone remote's parse, pre-check and decode,
// and through the desktop's decode, and always end in a command or one error text.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "app/codec/command_entry.h"
#include "app/codec/decode.h"
#include "platform/json/parse.h"

namespace tavrilen::app {
namespace {

// Starting texts in two shapes: an object keyed by "cmd", and an array led by the kind name. The
// mutation test cycles through them and the prefix test cuts each at every length, so a text added
// here joins both.
const char* const kSeeds[] = {
    R"({"cmd":"set_track","index":3,"volume":0.8,"pan":-0.25,"mute":false,"solo":null})",
    R"(["select",2,"Gra\u00e7a"])",
    R"({"cmd":"snapshot","cold":4503599627370495})",
    R"({"cmd":"set_map","map":{"grid":{"bpm":120,"beats_per_bar":4,"first_beat":0,"sample_rate":44100,"bars":[0,88200]},"sections":[{"id":1,"name":"Intro","start_bar":0,"bars":4},[2,"Refr\u00e3o",4,8]],"arrangements":[{"name":"Original","items":[{"section":1},[2,2,null,true]]}],"active":0,"cues":{"pt":[[1,0,100]],"en":[]},"cue_lead_beats":4,"auto_tried":false,"no_dynamic":null,"no_count_in":false,"made_by_app":true}})",
    R"({"cmd":"apply_auto_map","song":"S","outcome":{"kind":"built","map":{"sections":[],"arrangements":[]},"role_changes":[["g.wav",{"Guide":"En"}]],"notes":["n"]}})",
    R"(["apply_auto_map","S",["no_dynamic","sem guia",{"bpm":90.5,"beats_per_bar":6,"first_beat":12,"sample_rate":44100}]])",
    R"({"cmd":"apply_engine_settings","settings":{"version":1,"mode":{"TwoInterfaces":{}},"master":["Main","Asio",30,0.5],"slave":{"name":"B","backend":"WasapiShared"},"routing":{"routes":[["Click",0,0,-3.5],{"source":"VsR","device":1,"channel":1,"gain_db":0}]},"vs_fold":"Sum","sample_rate":44100,"preroll_ms":300,"fade_ms":20,"force_full_volume":true}})",
    R"({"cmd":"separate_stems","input":"/a.wav","name":null,"best":true,"meter":"6/8","chart":"[Intro]\nC G"})",
    R"({"cmd":"record_open","input":["Asio","Focusrite","f1",2],"channels":[0,1]})",
    R"({"cmd":"set_groups","groups":[{"name":"Metais","files":["a.wav"],"volume":0.5,"mute":true},["Cordas"]]})",
    R"(["loop_import","/l.wav",null,120,"4/4"])",
    R"({"cmd":"set_row_arrangement","row":1,"arrangement":["Curta",[{"section":2,"bars":4}]]})",
    R"({"cmd":"set_track_role","file":"g.wav","role":{"Guide":{"Pt":null}}})",
    R"({"cmd":"set_rules","rules":{"click":["click"],"guide_pt":["guia"],"guide_en":["guide"]}})",
    R"({"cmd":"seek","seconds":-1.5e3})",
};

// Bytes that steer the parser and the decoder into their interesting paths.
constexpr char kInteresting[] =
    "{}[]\",:\\u0123456789-+.eE \n\tnulltruefalse\xC3\xA3\xED\xA0\xF4\x90\xFF\x01cmdindexsnapshot";

// Applies one to four random edits to its own copy. The draws come from the caller's generator, so
// a fixed seed replays the same texts, and adding or reordering a draw changes the texts that
// follow. The loop stops once the text is empty, because a remainder by size zero is undefined.
std::string mutate(std::string s, std::mt19937& rng)
{
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        const std::size_t at = rng() % s.size();
        // The minus one keeps the literal's closing NUL out of the draw.
        const char b = kInteresting[rng() % (sizeof kInteresting - 1)];
        switch (rng() % 6) {
        case 0: s.erase(at, 1); break;
        case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), b); break;
        case 2: s[at] = b; break;
        case 3: s.resize(at); break;
        // Repeats up to 15 bytes in place: "abcd" with at = 1 and a draw of 2 becomes "abcbcd". A
        // draw of 0 changes nothing, and substr stops at the end of the text.
        case 4: s.insert(at, s.substr(at, rng() % 16)); break;
        default: s[at] = static_cast<char>(rng() & 0xFF); break;
        }
    }
    return s;
}

// Runs one text through both entries and checks that each ends in one clean outcome.
void check_text(std::string_view text)
{
    const RemoteDecision remote = decode_remote_call(text);
    ASSERT_TRUE(remote.status == 200 || remote.status == 400 || remote.status == 403) << remote.status;
    // A command is present exactly when the status is 200, so a refusal can never carry one along.
    ASSERT_EQ(remote.cmd.has_value(), remote.status == 200);
    if (remote.status == 400) {
        ASSERT_EQ(remote.body.rfind("pedido invalido", 0), 0U);
    }
    if (remote.cmd) {
        // Holds each accepted text to the list of remote kinds: an edit that yields some other
        // kind must not come back as 200.
        const auto kind = library::cmd_kind_name(*remote.cmd);
        ASSERT_NE(std::find(kRemoteKinds.begin(), kRemoteKinds.end(), kind), kRemoteKinds.end()) << kind;
    }

    auto tree = json::parse(text);
    // The desktop entry takes a tree, not text, so a text that does not parse has nothing more to
    // check here.
    if (!tree) return;
    auto desktop = decode_host_call(&*tree);
    if (!desktop) {
        ASSERT_EQ(desktop.error().message().rfind("invalid args `cmd` for command `host_call`: ", 0), 0U);
        // The fixed prefix above is 44 characters long, so a longer message proves that a reason
        // follows it.
        ASSERT_GT(desktop.error().message().size(), 44U);
    }
}

TEST(Robustness, MutatedCommandsEndInACommandOrOneError)
{
    std::mt19937 rng(20240917);
    for (int i = 0; i < 30000; ++i) {
        // The 15 seeds take turns, which gives each of them 2,000 mutations.
        const std::string text = mutate(kSeeds[i % std::size(kSeeds)], rng);
        // An ASSERT inside check_text only leaves that function; this wrapper stops the test as
        // well and prints the text that failed.
        ASSERT_NO_FATAL_FAILURE(check_text(text)) << text;
    }
}

TEST(Robustness, EveryPrefixOfEveryCommand)
{
    for (const char* seed : kSeeds) {
        const std::string s = seed;
        for (std::size_t n = 0; n <= s.size(); ++n) {
            // Length 0 is the empty text and the last length is the whole seed. The view has no
            // terminator at the cut, so the parser has to go by the length and not by a closing
            // NUL.
            ASSERT_NO_FATAL_FAILURE(check_text(std::string_view(s).substr(0, n)));
        }
    }
}

TEST(Robustness, HugeAndDeepInputs)
{
    const std::string mib(1 << 20, 'a');
    const std::string brackets(1 << 20, '[');
    std::string nested_ok = R"({"cmd":"play","x":)" + std::string(100, '[') + std::string(100, ']') + "}";
    // Differs from nested_ok in depth alone: 5,000 levels must be refused with 400, while 100
    // levels under a key that "play" does not use must pass.
    std::string nested_deep = R"({"cmd":"play","x":)" + std::string(5000, '[') + std::string(5000, ']') + "}";

    EXPECT_EQ(decode_remote_call(brackets).status, 400);
    EXPECT_EQ(decode_remote_call(nested_deep).status, 400);
    EXPECT_EQ(decode_remote_call(nested_ok).status, 200);
    // Valid JSON with an unknown kind is 403, not 400. The next line shows that size is not the
    // cause: a name of the same length is accepted.
    EXPECT_EQ(decode_remote_call(R"({"cmd":")" + mib + R"("})").status, 403);
    EXPECT_EQ(decode_remote_call(R"({"cmd":"setlist_load","name":")" + mib + R"("})").status, 200);
    // 1e400 lies beyond the range of a double, which ends near 1.8e308.
    EXPECT_EQ(decode_remote_call(R"({"cmd":"select","index":1e400})").status, 400);
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. The line after it
    // tries a high surrogate without its low half.
    EXPECT_EQ(decode_remote_call("{\"cmd\":\"select\",\"expect\":\"\xC3\x28\",\"index\":1}").status, 400);
    EXPECT_EQ(decode_remote_call(R"({"cmd":"select","index":"\ud800"})").status, 400);

    // Thirty digits do not fit in 64 bits, so the number is reported as floating point and then
    // refused for an index.
    const auto huge = decode_remote_call(R"({"cmd":"select","index":123456789012345678901234567890})");
    EXPECT_EQ(huge.status, 400);
    EXPECT_EQ(huge.body, "pedido invalido: invalid type: floating point `1.2345678901234568e29`, expected usize");
    const auto negative = decode_remote_call(R"({"cmd":"select","index":-123456789012345678901234567890})");
    EXPECT_EQ(negative.body, "pedido invalido: invalid type: floating point `-1.2345678901234568e29`, expected usize");
    const auto seek = decode_remote_call(R"({"cmd":"seek","seconds":1e308})");
    ASSERT_TRUE(seek.cmd);
    EXPECT_EQ(std::get<library::cmd::Seek>(*seek.cmd).seconds, 1e308);
    // -1e300 fits a double but not a float, whose range ends near 3.4e38. The decoded value is
    // infinite and the command still counts as accepted.
    const auto gain = decode_remote_call(R"({"cmd":"set_vs_master","value":-1e300})");
    ASSERT_TRUE(gain.cmd);
    EXPECT_TRUE(std::isinf(std::get<library::cmd::SetVsMaster>(*gain.cmd).value));

    // A megabyte kind name is echoed in the desktop's error, whole and quoted.
    auto tree = json::parse(R"({"cmd":")" + mib + R"("})");
    ASSERT_TRUE(tree.ok());
    auto r = decode_host_call(&*tree);
    ASSERT_FALSE(r.ok());
    // Position 44 is right behind the fixed prefix, so the error must begin with the whole name.
    EXPECT_EQ(r.error().message().find("unknown variant `" + mib + "`"), 44U);

    // A deep tree built in memory (not through the parser) is skipped unread by the decoder.
    json::Value deep = json::Value::array();
    // Each pass wraps the tree in one more array, up to 20,000 levels, well past the 5,000 that
    // the parser refuses.
    for (int i = 0; i < 20000; ++i) deep = json::Value::array({std::move(deep)});
    json::Value cmd = json::Value::object();
    cmd["cmd"] = "play";
    cmd["x"] = std::move(deep);
    EXPECT_TRUE(decode_cmd(cmd).ok());
    // The deep "x" is still in the object, yet the error is about the missing index: depth plays
    // no part in it.
    cmd["cmd"] = "set_track";
    EXPECT_EQ(decode_cmd(cmd).error().message(), "missing field `index`");
}

}  // namespace
}  // namespace tavrilen::app
