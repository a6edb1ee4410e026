/*
 * Runs the cloud commands through run_cloud_command against the fixture's local server and
 * compares the texts they return. Beyond the result, the tests look at the server's request log,
 * the stored token and the session file, since what is sent or kept matters as much as the answer.
 * sign_in() puts an account in place, and set_fault() replaces the server's answer for one method
 * and path. Within a test the steps build on each other, so their order counts.
 */
#include <gtest/gtest.h>

#include "app/cloud/bodies.h"
#include "app/cloud/commands.h"
#include "app/cloud/testing/cloud_fixture.h"
#include "platform/json/parse.h"

namespace tavrilen::app::cloud {
namespace {

using testing::CloudTest;

// text() folds success and failure into one string with an "ok " or "err " prefix, so a single
// comparison checks both the outcome and its content.
class Commands : public CloudTest {
protected:
    // The parse result is used unchecked, so `args` must be valid JSON.
    Result<std::string> run(std::string_view name, std::string_view args = "{}")
    {
        return run_cloud_command(app_, name, *json::parse(args));
    }
    std::string text(std::string_view name, std::string_view args = "{}")
    {
        auto r = run(name, args);
        return r ? "ok " + *r : "err " + r.error().message();
    }
};

// The exact text also proves that no "online" key is present, and the empty log that no request
// was made.
TEST_F(Commands, StatusSignedOutSendsNothing)
{
    EXPECT_EQ(text("cloud_status"), "ok {\"dev\":false,\"email\":null,\"google\":true,\"name\":null,\"server\":\"" +
                                        server_->base_url() + "\",\"signed_in\":false}");
    EXPECT_TRUE(server_->log().empty());
}

// The service's name and the stored one differ on purpose, to show which of them ends up where.
TEST_F(Commands, StatusSignedInCopiesTheAccount)
{
    sign_in();
    json::Value me = json::Value::object();
    me["name"] = "Ana da Nuvem";
    me["plan"] = "pro";
    me["storage_used"] = 10;
    server_->set_me(me);
    auto status = json::parse(*run("cloud_status"));
    EXPECT_EQ((*status)["name"], "Ana da Nuvem");
    EXPECT_EQ((*status)["email"], "ana@example.com");
    // The account answer has no "quota", yet the status must still carry the key with null.
    EXPECT_TRUE((*status)["quota"].is_null());
    EXPECT_EQ((*status)["plan"], "pro");
    EXPECT_EQ((*status)["online"], true);
    EXPECT_EQ((*status)["signed_in"], true);
    EXPECT_EQ(load_cloud_session(app_).name, "Ana");  // the file keeps its own name
}

// Walks one account through a refusal, an unreadable answer, a lost connection and an expired
// token. The 401 comes last because it removes the token that the other steps need.
TEST_F(Commands, StatusOfflineRefusedAndAfterA401)
{
    sign_in();
    server_->set_fault("GET /me", testing::answer_with(500, R"({"error":"manutenção"})"));
    auto refused = json::parse(*run("cloud_status"));
    EXPECT_EQ((*refused)["online"], false);
    EXPECT_EQ((*refused)["error"], "manutenção");

    // A 200 whose body is not JSON fails the command instead of setting "online" to false.
    server_->set_fault("GET /me", testing::answer_with(200, "<html>"));
    EXPECT_EQ(text("cloud_status"), "err Failed to read JSON: expected value at line 1 column 1");

    app_.settings.default_cloud_server = "http://127.0.0.1:1";
    sign_in();
    auto offline = json::parse(*run("cloud_status"));
    EXPECT_EQ((*offline)["error"], "sem conexão com a nuvem (Connection Failed)");
    // A failed connection says nothing about the token, so the account still counts as signed in.
    EXPECT_EQ((*offline)["signed_in"], true);

    app_.settings.default_cloud_server = server_->base_url();
    server_->set_fault("GET /me", testing::answer_with(401));
    auto expired = json::parse(*run("cloud_status"));
    EXPECT_EQ((*expired)["signed_in"], false);
    EXPECT_FALSE(expired->contains("online"));
    EXPECT_FALSE(stored_token().has_value());
    // Counted after the 401: the next status must add no request, as the token is gone, but must
    // still show the e-mail.
    const std::size_t requests = server_->log().size();
    auto after = json::parse(*run("cloud_status"));
    EXPECT_EQ((*after)["email"], "ana@example.com");
    EXPECT_EQ(server_->log().size(), requests);
    EXPECT_EQ(text("cloud_token"), "err entre na sua conta da nuvem");
}

TEST_F(Commands, StatusFailsWhenTheAccountAnswerBreaksOff)
{
    // A success status came: what became of its body is the command's failure, not "offline".
    sign_in();
    // Lowered so the cases fail quickly: a stall of 20,000 ms runs into the 400 ms timeout, and
    // 2,000 spaces with two brackets make 2,002 bytes against a limit of 1,000.
    app_.settings.agent.read_timeout = std::chrono::milliseconds(400);
    app_.settings.agent.max_answer_bytes = 1'000;
    // Cutting after 5 bytes leaves {"nam, an unfinished string, hence the parse error at column 5.
    // With a stall added, the timeout is reported instead.
    const auto me = [](std::optional<std::size_t> cut_after, int stall_ms = 0) {
        testing::Fault f = testing::answer_with(200, R"({"name":"Ana","plan":"pro"})");
        f.cut_after = cut_after;
        f.stall_ms = stall_ms;
        return f;
    };
    testing::Fault too_large = testing::answer_with(200, "[" + std::string(2'000, ' ') + "]");
    const std::pair<testing::Fault, std::string> cases[] = {
        {me(5), "err Failed to read JSON: EOF while parsing a string at line 1 column 5"},
        {me(5, 20'000), "err operation timed out"},
        {too_large, "err a resposta da nuvem passa do limite de 1000 bytes"},
    };
    for (const auto& [fault, expected] : cases) {
        server_->set_fault("GET /me", fault);
        EXPECT_EQ(text("cloud_status"), expected);
    }
}

TEST_F(Commands, LogoutForgetsTheAccountEvenOffline)
{
    const std::string token = sign_in();
    EXPECT_EQ(text("cloud_token"), "ok {\"server\":\"" + server_->base_url() + "\",\"token\":\"" + token + "\"}");
    EXPECT_EQ(text("cloud_logout"), "ok null");
    // Shows that the logout request went out with the token before the token was forgotten.
    EXPECT_EQ(server_->log().back().header("authorization"), "Bearer " + token);
    EXPECT_FALSE(stored_token().has_value());
    EXPECT_EQ(testing::read_text(session_file()),
              "{\n  \"server\": \"" + server_->base_url() + "\",\n  \"email\": null,\n  \"name\": null\n}");

    sign_in();
    // Nothing can be reached at this address, so the logout request fails, and the local sign-out
    // must succeed all the same.
    app_.settings.default_cloud_server = "http://127.0.0.1:1";
    sign_in();
    EXPECT_EQ(text("cloud_logout"), "ok null");
    EXPECT_FALSE(stored_token().has_value());
    EXPECT_EQ(text("cloud_logout"), "ok null");  // already signed out
}

// The trailing space in the e-mail is deliberate: it must reach the service and the session
// untouched.
TEST_F(Commands, EmailSignInStoresTheAccount)
{
    ::setenv("COMPUTERNAME", "Palco", 1);
    auto started = json::parse(*run("cloud_login_start", R"({"email":"b@c "})"));
    ASSERT_TRUE(started->contains("dev_code"));
    EXPECT_EQ(server_->log().back().body, R"({"email":"b@c "})");
    // A wrong code passes on the service's own text and must leave no token behind.
    EXPECT_EQ(text("cloud_login_verify", R"({"email":"b@c ","code":"000"})"), "err código inválido");
    EXPECT_FALSE(stored_token().has_value());
    const std::string code = (*started)["dev_code"];
    EXPECT_EQ(text("cloud_login_verify", R"({"email":"b@c ","code":")" + code + "\"}"), "ok null");
    EXPECT_EQ(server_->log().back().body, R"({"code":")" + code + R"(","device":"PC Palco","email":"b@c "})");
    EXPECT_TRUE(stored_token().has_value());
    EXPECT_EQ(load_cloud_session(app_).email, "b@c ");
    ::unsetenv("COMPUTERNAME");
}

// An answer without a usable token must leave the former account alone. With a valid token, an
// e-mail of the wrong type is no error but clears the stored one.
TEST_F(Commands, SignInAnswersAreCheckedBeforeAnythingIsStored)
{
    struct Case {
        const char* answer;
        const char* result;
        // The e-mail the session must hold afterwards; nullopt means it was cleared.
        std::optional<std::string> email;
    };
    const Case cases[] = {
        {R"({"token":5})", "err a nuvem não devolveu a sessão", "old@x"},
        {R"(["token"])", "err a nuvem não devolveu a sessão", "old@x"},
        {R"({"token":"t","name":"N","email":5})", "ok null", std::nullopt},
        {"", "err Failed to read JSON: EOF while parsing a value at line 1 column 0", "old@x"},
    };
    for (const Case& c : cases) {
        // Repeated for each case, because a case that succeeds replaces the stored account.
        sign_in("old@x", "Old");
        server_->set_fault("POST /auth/verify", testing::answer_with(200, c.answer));
        EXPECT_EQ(text("cloud_login_verify", R"({"email":"e","code":"c"})"), c.result) << c.answer;
        EXPECT_EQ(load_cloud_session(app_).email, c.email) << c.answer;
    }
    // A 401 here has its own text, different from the one for commands that need an account and
    // find none.
    server_->set_fault("POST /auth/verify", testing::answer_with(401));
    EXPECT_EQ(text("cloud_login_verify", R"({"email":"e","code":"c"})"), "err entre na sua conta de novo");
}

TEST(DeviceName, ComesFromTheComputerName)
{
    // Each row holds COMPUTERNAME, HOSTNAME and the expected label, with nullptr for unset. The
    // third row shows that an empty COMPUTERNAME does not fall back to HOSTNAME.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {nullptr, "palco", "PC palco"}, {nullptr, nullptr, "PC"}, {"", "palco", "PC"}, {"Mesa", "palco", "PC Mesa"}};
    for (const auto& [computer, host, label] : cases) {
        computer ? ::setenv("COMPUTERNAME", computer, 1) : ::unsetenv("COMPUTERNAME");
        host ? ::setenv("HOSTNAME", host, 1) : ::unsetenv("HOSTNAME");
        EXPECT_EQ(device_name(), label);
    }
    ::unsetenv("COMPUTERNAME");
    ::unsetenv("HOSTNAME");
}

// Signed out, the list fails before a request is made; the rest of the test runs with one account.
TEST_F(Commands, SongsAreListedAndDeletedByEncodedName)
{
    EXPECT_EQ(text("cloud_songs"), "err entre na sua conta da nuvem");
    EXPECT_TRUE(server_->log().empty());
    const std::string token = sign_in();
    server_->add_song("Meu Hino/2", {{"a.flac", "123"}});
    server_->add_song("hino", {});
    auto list = json::parse(*run("cloud_songs"));
    ASSERT_EQ(list->size(), 2U);
    EXPECT_EQ((*list)[0]["name"], "Meu Hino/2");
    EXPECT_EQ((*list)[0]["files"][0]["size"], 3);

    CloudAuth auth{server_->base_url(), token};
    // Names are matched by case, so "Hino" is not the listed "hino".
    EXPECT_FALSE(cloud_has_song(app_, auth, "Hino"));
    EXPECT_TRUE(cloud_has_song(app_, auth, "hino"));

    EXPECT_EQ(text("cloud_delete", R"({"name":"Meu Hino/2"})"), "ok null");
    // The space and the slash are both encoded, which keeps the song name a single path segment.
    EXPECT_EQ(server_->log().back().target, "/songs/Meu%20Hino%2F2");
    EXPECT_EQ(server_->song_names(), std::vector<std::string>{"hino"});
    EXPECT_EQ(text("cloud_delete", R"({"name":"Meu Hino/2"})"), "err a nuvem respondeu 404");

    server_->set_songs_answer(R"({"not":"a list"})");
    EXPECT_EQ(text("cloud_songs"), R"(ok {"not":"a list"})");
    // With an unreadable list the song counts as present, so clean-up will not delete one that may
    // have been there before.
    EXPECT_TRUE(cloud_has_song(app_, auth, "x"));
    // None of these elements is an object with a text "name", yet the list itself is readable, so
    // the answer is a firm false.
    server_->set_songs_answer(R"([1, {"name":5}, {"nome":"x"}])");
    EXPECT_FALSE(cloud_has_song(app_, auth, "x"));
    server_->set_songs_answer("[");
    EXPECT_EQ(text("cloud_songs"), "err Failed to read JSON: EOF while parsing a list at line 1 column 1");

    const std::size_t before = server_->log().size();
    // A song that existed before the upload must survive its failure, without even a request; the
    // call with false then deletes it.
    remove_failed_upload(app_, auth, "hino", true);
    EXPECT_EQ(server_->log().size(), before);
    remove_failed_upload(app_, auth, "hino", false);
    EXPECT_TRUE(server_->song_names().empty());
}

// The last case has an empty file list, but the missing account is what gets reported.
TEST_F(Commands, FixedAnswersAndTheAccountCheckOfTheSectionAnalysis)
{
    EXPECT_EQ(text("cloud_set_server", R"({"server":""})"), "err o endereço da nuvem é fixo nesta versão");
    EXPECT_EQ(text("cloud_open_account", R"({"page":"plano"})"), "err página desconhecida: plano");
    EXPECT_EQ(text("cloud_sections", R"({"name":"a","root":"/r","files":[]})"), "err entre na sua conta da nuvem");
}

}  // namespace
}  // namespace tavrilen::app::cloud
