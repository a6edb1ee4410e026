/*
 * Runs the whole sign-in against the fixture's server, with a shell script in the browser's place.
 * The sign-in blocks until a redirect arrives, so the tests that answer it run it on a second
 * thread, read the address the script saved, and play the browser themselves with follow. The
 * future's get then gives the result to compare with the page that was served. The last test needs
 * no second thread, as its sign-ins end without a redirect.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/cloud/bodies.h"
#include "app/cloud/query.h"
#include "app/cloud/testing/cloud_fixture.h"

namespace tavrilen::app::cloud {
namespace {

using testing::CloudTest;

/** The browser: a script that leaves the address it was given in a file for the test.  */
class GoogleSignIn : public CloudTest {
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        const auto script = dir_.path() / "browser.sh";
        // The script writes to a .tmp file and then renames it. A rename within one directory is
        // atomic, so once opened.txt exists it holds the whole address and opened_url cannot read
        // half of it.
        testing::write_text(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + url_file().string() + ".tmp' && mv '" +
                                        url_file().string() + ".tmp' '" + url_file().string() + "'\n");
        // Without the execute permission the script could not be started as a program.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        app_.settings.browser_program = script.string();
    }

    [[nodiscard]] std::filesystem::path url_file() const { return dir_.path() / "opened.txt"; }

    /** The address the browser was asked to open, once it arrives.  */
    std::string opened_url() const
    {
        // The limit keeps a sign-in that never opens the browser from hanging the test here.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(url_file()) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return testing::read_text(url_file());
    }

    static std::string param(const std::string& url, const std::string& name)
    {
        const auto q = parse_loopback_query(url.substr(url.find('?') + 1));
        return q.count(name) ? q.at(name) : std::string("<none>");
    }

    // Gives the value as it stands in the address, still encoded. It looks for "&name=", so it
    // does not find the first parameter, which follows the "?".
    static std::string raw_param(const std::string& url, const std::string& name)
    {
        const auto at = url.find("&" + name + "=");
        // The 2 stands for the "&" and the "=" around the name.
        const auto begin = at + name.size() + 2;
        return url.substr(begin, url.find('&', begin) - begin);
    }

    /** What the browser does: follow the provider's redirect back to the listener.  */
    Answer follow(const std::string& url) const
    {
        Request r;
        r.url = url;
        return Agent().send(r);
    }
};

TEST_F(GoogleSignIn, TheRedirectWithTheRightStateSignsIn)
{
    // The future comes from std::async, so its destructor also waits for the sign-in to end.
    auto done = std::async(std::launch::async, [this] { return cloud_login_google(app_); });
    const std::string url = opened_url();
    EXPECT_TRUE(url.starts_with(server_->idp_url() + "?client_id=standin-client&redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
    EXPECT_NE(url.find("&response_type=code&scope=openid%20email%20profile&code_challenge="), std::string::npos);
    EXPECT_NE(url.find("&code_challenge_method=S256&state="), std::string::npos);
    EXPECT_TRUE(url.ends_with("&prompt=select_account"));
    // A SHA-256 digest has 32 bytes: ten groups of three give 40 characters and the two bytes left
    // over give 3.
    EXPECT_EQ(raw_param(url, "code_challenge").size(), 43U);
    const std::string loopback = param(url, "redirect_uri");

    // The tab icon, a wrong state and a right state without code or error do not end the wait.
    EXPECT_EQ(follow(loopback + "/favicon.ico").status, 404);
    EXPECT_EQ(follow(loopback + "/?state=wrong&code=x").status, 404);
    // The last value of a repeated name counts, so the right state followed by a wrong one is
    // refused.
    EXPECT_EQ(follow(loopback + "/?code=x&state=" + raw_param(url, "state") + "&state=wrong").status, 404);
    // The state matches here, so there is no 404; the connection is closed without a reply, which
    // the client sees as a network error.
    EXPECT_EQ(follow(loopback + "/?state=" + raw_param(url, "state")).transport, Transport::NetworkError);

    // The full authorization address goes to the test provider, whose redirect leads back to the
    // listener with a code and the state.
    const Answer page = follow(url);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<h1 style=\"font-weight:700\">Pronto, você entrou no Tavrilen</h1>"), std::string::npos);
    ASSERT_TRUE(done.get());
    EXPECT_EQ(load_cloud_session(app_).email, "google@example.com");
    EXPECT_TRUE(stored_token().has_value());
    // Read after done.get(), when the exchange has been sent and is the last request in the log.
    const auto exchange = server_->log().back();
    EXPECT_EQ(exchange.path(), "/auth/google");
    EXPECT_NE(exchange.body.find("\"code\":\"g/"), std::string::npos);  // decoded from g%2F
    EXPECT_NE(exchange.body.find("\"redirect_uri\":\"" + loopback + "\""), std::string::npos);
}

TEST_F(GoogleSignIn, RefusalsEndTheCommandWithTheirTexts)
{
    const std::pair<const char*, const char*> cases[] = {{"access_denied", "login cancelado"},
                                                         {"server_error", "o Google recusou: server_error"}};
    for (const auto& [error, text] : cases) {
        // The file of the round before would make opened_url return at once with an old address,
        // whose port and state no longer fit.
        std::filesystem::remove(url_file());
        server_->set_idp_error(error);
        auto done = std::async(std::launch::async, [this] { return cloud_login_google(app_); });
        const Answer page = follow(opened_url());
        // Both errors show this page; the texts differ only in what the command returns.
        EXPECT_NE(page.body.find("Login cancelado"), std::string::npos);
        EXPECT_EQ(done.get().error().message(), text);
    }
    EXPECT_FALSE(stored_token().has_value());
}

TEST_F(GoogleSignIn, AFailedExchangeShowsItsPageAndText)
{
    // The redirect itself succeeds here, so the failure comes from the exchange and its text from
    // the error field of the answer.
    server_->set_fault("POST /auth/google", testing::answer_with(400, R"({"error":"conta bloqueada"})"));
    auto done = std::async(std::launch::async, [this] { return cloud_login_google(app_); });
    EXPECT_NE(follow(opened_url()).body.find("Não deu certo"), std::string::npos);
    EXPECT_EQ(done.get().error().message(), "conta bloqueada");
}

TEST_F(GoogleSignIn, FailuresBeforeTheBrowserAndTheTimeLimit)
{
    // A null id is not a string, so the sign-in stops before it starts the browser; the absent
    // file shows that.
    server_->set_fault("GET /auth/config", testing::answer_with(200, R"({"google_client_id":null})"));
    EXPECT_EQ(cloud_login_google(app_).error().message(), "o login com Google ainda não foi ligado no servidor");
    EXPECT_FALSE(std::filesystem::exists(url_file()));
    server_->clear_faults();

    // The script still runs, but nobody follows the address, so the wait runs out after 200
    // milliseconds.
    app_.settings.google_wait = std::chrono::milliseconds(200);
    EXPECT_EQ(cloud_login_google(app_).error().message(), "o login demorou demais: tente de novo");

    // The program does not exist, so the spawn fails and the wait is never reached.
    app_.settings.browser_program = (dir_.path() / "no-browser").string();
    EXPECT_EQ(cloud_login_google(app_).error().message(), "não consegui abrir o navegador: No such file or directory");
}

}  // namespace
}  // namespace tavrilen::app::cloud
