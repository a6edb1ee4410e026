// The argument errors of every command that takes arguments, as the page receives them.
#include <gtest/gtest.h>

#include "app/shell/testing/shell_fixtures.h"

namespace tavrilen::app {
namespace {

// One refused call: `args` is the JSON text passed to the command and `error` the whole expected
// text. `name` becomes part of the generated test's name, so it must be unique in the list and
// hold only letters, digits and underscores.
struct ArgCase {
    const char* name;
    const char* command;
    const char* args;
    const char* error;
};

// Adds nothing to the parameterised fixture; a suite name of its own lets the table below be
// attached to it.
class ArgErrors : public ::testing::TestWithParam<ArgCase> {};

// Runs once for each row of the table and checks both that the call is refused and that the
// refusal is the argument error, not a later failure.
TEST_P(ArgErrors, RefuseTheCallWithTheShellText)
{
    const ArgCase& c = GetParam();
    testing::ShellHarness h;
    h.ctx.host = testing::stopped_host();  // a call that got past its arguments would say so
    const auto a = h.call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    // The whole text is compared, so a change in wording, in quoting or in the key named fails the
    // row.
    EXPECT_EQ(a.text, c.error);
}

// Covers a command object that is well formed but names no known kind. The scripted host records
// whether it was reached, which the error text alone would not show.
TEST(ArgErrorsHostCall, AnUnknownKindIsRefusedBeforeTheHostIsAsked)
{
    testing::ShellHarness h;
    bool asked = false;
    h.ctx.host = testing::scripted_host([&](const library::Cmd&) -> Result<library::HostReply> {
        asked = true;
        // Answers normally, so a command that slipped through would show up as an accepted call as
        // well as in `asked`.
        return library::HostReply{library::ReplyOk{}};
    });
    const auto a = h.call("host_call", R"({"cmd":{"cmd":"fly"}})");
    EXPECT_FALSE(a.ok);
    // Only the start is compared, up to the first listed kind, so adding further kinds later in
    // the list does not break the test.
    EXPECT_TRUE(a.text.starts_with("invalid args `cmd` for command `host_call`: unknown variant `fly`, expected one of `snapshot`, "))
        << a.text;
    EXPECT_FALSE(asked);
}

// The rows cover absent keys, values of the wrong JSON type and values out of range, among others.
// `{"bins":-1}` is an invalid value, since -1 is an integer that u64 cannot hold, while 600.5 and
// "600" are invalid types. The argument `[1]` is not an object and so reads as having no keys, and
// `new_code` does not stand in for `newCode`. For `"files":[1]` the error describes the element,
// not the list, yet still names the key `files`.
INSTANTIATE_TEST_SUITE_P(
    Commands, ArgErrors,
    ::testing::Values(
        ArgCase{"host_call_missing", "host_call", "{}", "command host_call missing required key cmd"},
        ArgCase{"host_call_not_object", "host_call", "[1]", "command host_call missing required key cmd"},
        ArgCase{"host_call_missing_field", "host_call", R"({"cmd":{"cmd":"select"}})",
                "invalid args `cmd` for command `host_call`: missing field `index`"},
        ArgCase{"waveform_missing", "waveform", "{}", "command waveform missing required key bins"},
        ArgCase{"waveform_fraction", "waveform", R"({"bins":600.5})",
                "invalid args `bins` for command `waveform`: invalid type: floating point `600.5`, expected u64"},
        ArgCase{"waveform_negative", "waveform", R"({"bins":-1})",
                "invalid args `bins` for command `waveform`: invalid value: integer `-1`, expected u64"},
        ArgCase{"waveform_text", "waveform", R"({"bins":"600"})",
                "invalid args `bins` for command `waveform`: invalid type: string \"600\", expected u64"},
        ArgCase{"remote_set_missing_on", "remote_set", R"({"newCode":false})",
                "command remote_set missing required key on"},
        ArgCase{"remote_set_bad_on", "remote_set", R"({"on":"yes","newCode":false})",
                "invalid args `on` for command `remote_set`: invalid type: string \"yes\", expected a boolean"},
        ArgCase{"remote_set_missing_code", "remote_set", R"({"on":true})",
                "command remote_set missing required key newCode"},
        ArgCase{"remote_set_snake_case", "remote_set", R"({"on":true,"new_code":true})",
                "command remote_set missing required key newCode"},
        ArgCase{"remote_set_lyrics_missing", "remote_set_lyrics", "{}",
                "command remote_set_lyrics missing required key on"},
        ArgCase{"remote_set_lyrics_number", "remote_set_lyrics", R"({"on":1})",
                "invalid args `on` for command `remote_set_lyrics`: invalid type: integer `1`, expected a boolean"},
        ArgCase{"fetch_chart_missing", "fetch_chart", "{}", "command fetch_chart missing required key url"},
        ArgCase{"login_start_null", "cloud_login_start", R"({"email":null})",
                "invalid args `email` for command `cloud_login_start`: invalid type: null, expected a string"},
        ArgCase{"login_verify_code", "cloud_login_verify", R"({"email":"a@b"})",
                "command cloud_login_verify missing required key code"},
        ArgCase{"upload_root", "cloud_upload", R"({"name":"a"})", "command cloud_upload missing required key root"},
        ArgCase{"upload_zip_order", "cloud_upload_zip", "{}", "command cloud_upload_zip missing required key path"},
        ArgCase{"check_zip_path", "cloud_check_zip", R"({"path":5})",
                "invalid args `path` for command `cloud_check_zip`: invalid type: integer `5`, expected a string"},
        ArgCase{"download_name", "cloud_download", R"({"root":"/r"})",
                "command cloud_download missing required key name"},
        ArgCase{"download_zip_name", "cloud_download_zip", "{}", "command cloud_download_zip missing required key name"},
        ArgCase{"delete_name", "cloud_delete", "{}", "command cloud_delete missing required key name"},
        ArgCase{"sections_files", "cloud_sections", R"({"name":"a","root":"/r","files":"c.wav"})",
                "invalid args `files` for command `cloud_sections`: invalid type: string \"c.wav\", expected a sequence"},
        ArgCase{"sections_file_item", "cloud_sections", R"({"name":"a","root":"/r","files":[1]})",
                "invalid args `files` for command `cloud_sections`: invalid type: integer `1`, expected a string"},
        ArgCase{"open_account_page", "cloud_open_account", R"({"page":3})",
                "invalid args `page` for command `cloud_open_account`: invalid type: integer `3`, expected a string"},
        ArgCase{"set_server_missing", "cloud_set_server", "{}", "command cloud_set_server missing required key server"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tavrilen::app
