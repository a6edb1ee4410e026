#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/cloud/request.h"
#include "app/cloud/testing/cloud_fixture.h"
#include "platform/json/print.h"

namespace tavrilen::app::cloud {
namespace {

using testing::CloudTest;

// The fixed token belongs to no account, so an ordinary protected path answers 401. A planted
// fault is answered whatever the token, which is why most tests can use get() without adding an
// account.
class Requests : public CloudTest {
protected:
    CloudAuth auth() const { return {server_->base_url(), "tok-secret"}; }
    Answer get(const std::string& path) const { return app_.agent().send(authorized_get(auth(), path)); }
};

// The server's own "error" text wins, even for a 401, but only when it is a non-empty string. The
// number 5, an HTML page and "" all fall back to a text made from the status, and a 401 without a
// usable body asks the user to sign in again.
TEST_F(Requests, FailedAnswersBecomeOneText)
{
    struct Case {
        int status;
        const char* body;
        const char* text;
    };
    const Case cases[] = {
        {401, R"({"error":"sessão expirada"})", "sessão expirada"},
        {403, R"({"error":5})", "a nuvem respondeu 403"},
        {500, "<html>erro</html>", "a nuvem respondeu 500"},
        {401, "", "entre na sua conta de novo"},
        {404, "", "a nuvem respondeu 404"},
        {400, R"({"error":""})", "a nuvem respondeu 400"},
    };
    for (const Case& c : cases) {
        // Each pass plants its case under the same key, so the newest fault must replace the one
        // before it.
        server_->set_fault("GET /x", testing::answer_with(c.status, c.body));
        const Answer a = get("/x");
        EXPECT_FALSE(a.ok());
        EXPECT_EQ(cloud_error(a), c.text) << c.status << " " << c.body;
    }
}

// These requests never yield a usable HTTP answer, so the text comes from the kind of failure in
// brackets. They are built by hand rather than with get(), since the cases need whole URLs,
// including malformed ones.
TEST_F(Requests, TransportFailuresNameTheirKind)
{
    server_->set_fault("GET /silent", testing::silent_for(4000));
    server_->set_fault("GET /garbage", testing::not_http());
    // A port nobody listens on: the stand-in's own, once stopped.
    const std::string closed = [] {
        // The URL string is made before `s` goes out of scope, so the address outlives the server
        // that held its port.
        auto s = testing::StandinServer::start();
        return s->base_url();
    }();
    const std::pair<std::string, const char*> cases[] = {
        {"http://nao-existe.invalid/x", "sem conexão com a nuvem (Dns Failed)"},
        {closed + "/x", "sem conexão com a nuvem (Connection Failed)"},
        {server_->base_url() + "/silent", "sem conexão com a nuvem (Network Error)"},
        {server_->base_url() + "/garbage", "sem conexão com a nuvem (Bad Status)"},
        {"ftp://127.0.0.1/x", "sem conexão com a nuvem (Unknown Scheme)"},
        {"http://[::1/x", "sem conexão com a nuvem (Bad URL)"},
    };
    for (const auto& [url, text] : cases) {
        Request r;
        r.url = url;
        EXPECT_EQ(cloud_error(app_.agent().send(r)), text) << url;
    }
}

TEST_F(Requests, CarryTheTokenAndNothingElseOfTheirOwn)
{
    const Answer a = app_.agent().send(authorized_get({server_->base_url(), "tok-secret"}, "/jobs"));
    EXPECT_EQ(a.status, 401);  // the stand-in does not know this token
    const auto logged = server_->log().back();
    EXPECT_EQ(logged.header("authorization"), "Bearer tok-secret");
    EXPECT_EQ(logged.header("accept-encoding"), "gzip");
    EXPECT_FALSE(logged.header("user-agent").has_value());
    EXPECT_EQ(logged.target, "/jobs");

    // The target's path already has a query, so its separator is '&': "/songs/a/b?x=1" and
    // "mpu=create" join as "?x=1&mpu=create". Its authorization is the whole header value and goes
    // out unchanged, whereas the bare token of a CloudAuth gets "Bearer " put before it.
    Request post = authorized_post(UploadTarget{server_->base_url(), "/songs/a/b?x=1", '&', "Bearer t"}, "mpu=create");
    EXPECT_EQ(post.url, server_->base_url() + "/songs/a/b?x=1&mpu=create");
    EXPECT_EQ(post.authorization, "Bearer t");
    // The keys are set as z, then a, yet the logged body has a first: the printed JSON is ordered
    // by key and has no spaces.
    json::Value body = json::Value::object();
    body["z"] = 1;
    body["a"] = "x";
    post.json_body(body);
    (void)app_.agent().send(post);
    EXPECT_EQ(server_->log().back().body, R"({"a":"x","z":1})");
    EXPECT_EQ(server_->log().back().header("content-type"), "application/json");
}

// The token is dropped on the second request even though the redirect stays on the same server.
TEST_F(Requests, RedirectsAreFollowedWithoutTheToken)
{
    const std::string token = server_->add_account("a@b", "A");
    server_->set_fault("GET /songs", testing::redirect_to(302, "/moved/1"));
    const Answer a = app_.agent().send(authorized_get({server_->base_url(), token}, "/songs"));
    EXPECT_TRUE(a.ok());
    EXPECT_EQ(a.body, "[]");
    const auto log = server_->log();
    // Stops the test here on a wrong count, because the lines below index both entries.
    ASSERT_EQ(log.size(), 2U);
    EXPECT_TRUE(log[0].header("authorization").has_value());
    EXPECT_EQ(log[1].target, "/moved/1");
    EXPECT_FALSE(log[1].header("authorization").has_value());

    // A POST redirected with 303 becomes a GET; a loop ends after five redirects.
    server_->set_fault("POST /loop", testing::redirect_to(303, "/loop"));
    // The POST's 303 is the first redirect and leads to GET number one; four 307s lead to GETs two
    // to five. The fifth GET's answer would be a sixth redirect, which is refused, so the server
    // counts five GETs.
    server_->set_fault("GET /loop", testing::redirect_to(307, "/loop"));
    Request post = authorized_post(CloudAuth{server_->base_url(), token}, "/loop");
    const Answer looped = app_.agent().send(post);
    EXPECT_EQ(cloud_error(looped), "sem conexão com a nuvem (Too Many Redirects)");
    EXPECT_EQ(server_->count("GET /loop"), 5U);
}

// The answers are filled in by hand, without a server. The text {"a": has five characters, so the
// input ends at column 5; an empty body ends at column 0.
TEST_F(Requests, JsonReadingFailuresSayWhere)
{
    Answer a;
    a.status = 200;
    a.body = "{\"a\":";
    EXPECT_EQ(read_json(a).error().message(), "Failed to read JSON: EOF while parsing a value at line 1 column 5");
    a.body = "";
    EXPECT_EQ(read_json(a).error().message(), "Failed to read JSON: EOF while parsing a value at line 1 column 0");
}

TEST_F(Requests, JsonBodiesCutShortOrStalledFailAsJsonReadings)
{
    // Far below the 20,000 ms stall used further down, so that case ends by the time-out and not
    // by the server going on.
    app_.settings.agent.read_timeout = std::chrono::milliseconds(400);
    // Builds an answer whose body breaks off after `after` bytes; with a `stall_ms` the connection
    // goes quiet there instead of ending at once.
    const auto cut = [](int status, std::string body, std::size_t after, int stall_ms = 0) {
        testing::Fault f = testing::answer_with(status, std::move(body));
        f.cut_after = after;
        f.stall_ms = stall_ms;
        return f;
    };
    struct Case {
        const char* what;
        testing::Fault fault;
        std::string text;  // the whole text, or its beginning with `prefix`
        bool prefix = false;
    };
    // A cut after 5 bytes leaves {"a": and reads like any unfinished JSON. A cut after 3 leaves
    // the complete [1], so only the broken transfer can be reported. For the 500, the 4 bytes left
    // hold no error text, and the status decides the message rather than the JSON.
    const Case cases[] = {
        {"cut inside a value", cut(200, R"({"a":[1,2,3]})", 5), "Failed to read JSON: EOF while parsing a value at line 1 column 5"},
        {"cut after a whole value", cut(200, "[1]      ", 3), "Failed to read JSON: transfer closed", true},
        {"stalled past the read time-out", cut(200, R"({"a":1})", 3, 20'000), std::string(kReadTimedOut)},
        {"a failure status cut short", cut(500, R"({"error":"x"})", 4), "a nuvem respondeu 500"},
    };
    for (const Case& c : cases) {
        server_->set_fault("GET /x", c.fault);
        auto got = json_answer(get("/x"));
        // Has to be fatal for the test, since the checks after it read got.error().
        ASSERT_FALSE(got) << c.what;
        if (c.prefix) {
            EXPECT_TRUE(got.error().message().starts_with(c.text)) << c.what << ": " << got.error().message();
        } else {
            EXPECT_EQ(got.error().message(), c.text) << c.what;
        }
    }
}

/** `n` bytes of JSON white space after "[]", compressed with gzip: a few KiB that grow n-fold.  */
std::string gzip_bomb(std::size_t n)
{
    // The text starts with a complete JSON value and goes on with white space, so it is valid JSON
    // at any length and only its size can get it refused.
    return testing::gzip("[]" + std::string(n, ' '));
}

// Three limits are at work: one for an answer held in memory, one for the body of a failure, and
// one for decompressed bytes handed to a sink. They are set small so that modest bodies cross
// them.
TEST_F(Requests, WhatIsKeptOfAnAnswerIsBounded)
{
    // A reference, so the assignments below change the settings that later sends use.
    AgentSettings& limits = app_.settings.agent;
    limits.max_answer_bytes = 100'000;
    limits.max_error_body_bytes = 1'000;
    limits.max_inflated_bytes = 200'000;
    const std::string big_list = "[" + std::string(150'000, ' ') + "]";
    testing::Fault bomb = testing::answer_with(200, gzip_bomb(8 << 20));
    bomb.content_encoding = "gzip";
    // Its first KiB holds its whole error text, which still words the failure.
    testing::Fault endless_failure = testing::answer_with(500, R"({"error":"falhou"})" + std::string(4096, ' '));
    endless_failure.endless = true;
    testing::Fault redirect_with_body = testing::redirect_to(302, "/auth/config");
    redirect_with_body.body = std::string(1 << 20, 'r');
    struct Case {
        const char* what;
        testing::Fault fault;
        std::string text;       // cloud_error's text, or "" for an answer that is ok
        std::size_t body_kept;  // the most of the body kept in memory
    };
    // The list is 150,002 bytes against a limit of 100,000, and the gzip body grows to 8 MiB; both
    // are refused with nothing kept. The endless failure keeps at most 1,000 bytes, enough for its
    // error text. The redirect's 1 MiB body must not count towards the final answer, which is
    // short.
    const Case cases[] = {
        {"a success body over the limit", testing::answer_with(200, big_list), "a resposta da nuvem passa do limite de 100000 bytes", 0},
        {"a small gzip body that grows past it", bomb, "a resposta da nuvem passa do limite de 100000 bytes", 0},
        {"an endless failure body", endless_failure, "falhou", 1'000},
        {"a redirect's long body", redirect_with_body, "", 100},
    };
    for (const Case& c : cases) {
        server_->set_fault("GET /x", c.fault);
        const Answer a = get("/x");
        EXPECT_EQ(a.ok() ? "" : cloud_error(a), c.text) << c.what;
        EXPECT_LE(a.body.size(), c.body_kept) << c.what;
    }

    // A compressed body going to a file stops once it has grown to its own limit.
    server_->set_fault("GET /x", bomb);
    Request r = authorized_get(auth(), "/x");
    std::uint64_t written = 0;
    // Returning true lets the transfer go on. With a sink the 100,000-byte memory limit does not
    // apply, so the refusal below names the 200,000-byte one instead.
    r.sink = [&](std::string_view chunk) {
        written += chunk.size();
        return true;
    };
    const Answer sunk = app_.agent().send(r);
    EXPECT_EQ(cloud_error(sunk), "a resposta da nuvem descompactada passa do limite de 200000 bytes");
    // The sink never receives bytes beyond the limit, so a file written this way cannot outgrow
    // it.
    EXPECT_LE(written, limits.max_inflated_bytes);
}

// An exception thrown by a caller's function during the transfer has to come back as a failed
// Answer, not leave send().
TEST_F(Requests, AFaultInsideATransferIsAFailedRequestNotACrash)
{
    struct Case {
        const char* what;
        std::function<void(Request&)> arm;
        const char* text;
    };
    // Running out of memory has a text of its own; another exception has its what() added at the
    // end, here "quebrou".
    const Case cases[] = {
        {"no memory for a chunk", [](Request& r) { r.sink = [](std::string_view) -> bool { throw std::bad_alloc(); }; },
         "sem memória para a resposta da nuvem"},
        {"a progress function that throws",
         [](Request& r) {
             r.progress = [](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) -> bool {
                 throw std::runtime_error("quebrou");
             };
         },
         "falha ao ler a resposta da nuvem: quebrou"},
    };
    for (const Case& c : cases) {
        Request r;
        r.url = server_->base_url() + "/auth/config";
        c.arm(r);
        const Answer a = app_.agent().send(r);
        EXPECT_FALSE(a.ok()) << c.what;
        EXPECT_EQ(cloud_error(a), c.text) << c.what;
        EXPECT_FALSE(json_answer(a)) << c.what;
    }
}

// A 302 without a Location header has nowhere to lead, so it is returned with its status and body,
// counts as ok, and is not sent again.
TEST_F(Requests, ARedirectWithoutAnAddressIsTheAnswer)
{
    server_->set_fault("GET /x", testing::answer_with(302, R"({"a":1})"));
    const Answer a = get("/x");
    EXPECT_TRUE(a.ok());
    EXPECT_EQ(a.status, 302);
    EXPECT_EQ(a.body, R"({"a":1})");
    EXPECT_EQ(server_->count("GET /x"), 1U);
}

TEST_F(Requests, HeaderLinesKeepASlowAnswerAlive)
{
    // Headers that take longer than the read time-out, with a line well within it each time.
    app_.settings.agent.read_timeout = std::chrono::milliseconds(600);
    testing::Fault slow = testing::answer_with(200, "[]");
    slow.drip_ms = 50;
    slow.drip_for_ms = 1'500;
    server_->set_fault("GET /x", slow);
    const Answer a = get("/x");
    EXPECT_TRUE(a.ok()) << cloud_error(a);
    EXPECT_EQ(a.body, "[]");
}

testing::StandinOptions gzip_options()
{
    testing::StandinOptions o;
    o.gzip = true;
    return o;
}

// The body is compared as plain text, so decompression must be finished before Answer::body is
// filled.
TEST(RequestsCompressed, GzipAnswersAreDecompressed)
{
    auto server = testing::StandinServer::start(gzip_options());
    Request r;
    r.url = server->base_url() + "/auth/config";
    const Answer a = Agent().send(r);
    EXPECT_EQ(a.body, R"({"google_client_id":"standin-client"})");
}

/** A CA and a certificate for 127.0.0.1, made with the openssl program.  */
bool make_certificates(const std::filesystem::path& dir)
{
    const std::string d = dir.string();
    // Makes the CA, then a key and a signing request, then signs that request with the CA. The
    // subjectAltName entry is needed because a client connecting to an IP address looks for that
    // address there. The steps are joined by &&, so the exit status is zero only when all of them
    // worked.
    const std::string script =
        "cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=standin-ca >/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -keyout key.pem -out req.csr -subj /CN=127.0.0.1 >/dev/null 2>&1 && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
        "openssl x509 -req -in req.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out cert.pem -days 2 "
        "-extfile ext.cnf >/dev/null 2>&1";
    return std::system(script.c_str()) == 0;
}

// The same server and request are tried twice. The default agent does not know the CA and must
// refuse the connection; adding the CA file is the only difference in the second try, so it alone
// explains the success.
TEST(RequestsTls, AnAddedTrustAnchorIsAcceptedAndChecksStayOn)
{
    testing::TempDir dir;
    if (!make_certificates(dir.path())) GTEST_SKIP() << "the openssl program could not make a test CA";
    testing::StandinOptions options;
    options.tls = true;
    options.cert_file = (dir.path() / "cert.pem").string();
    options.key_file = (dir.path() / "key.pem").string();
    auto server = testing::StandinServer::start(options);
    ASSERT_TRUE(server);
    Request r;
    r.url = server->base_url() + "/auth/config";
    EXPECT_EQ(cloud_error(Agent().send(r)), "sem conexão com a nuvem (Connection Failed)");
    AgentSettings trust;
    trust.extra_ca_file = dir.path() / "ca.pem";
    const Answer trusted = Agent(trust).send(r);
    EXPECT_TRUE(trusted.ok()) << cloud_error(trusted);
    EXPECT_EQ(trusted.body, R"({"google_client_id":"standin-client"})");
}

}  // namespace
}  // namespace tavrilen::app::cloud
