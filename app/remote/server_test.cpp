// The remote over real HTTP on 127.0.0.1: routes, switches, code check, commands and lyrics.
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "app/remote/router.h"
#include "app/remote/testing/remote_server.h"
#include "platform/json/parse.h"

namespace tavrilen::app {
namespace {

using testing::http;
using testing::RemoteUnderTest;

// Both switches are on and the code is sent with each table row, so a 404 here comes from the
// routing alone. "/api/letra/" shows the difference between family and route: it passes the lyrics
// switch, but no route has that exact path.
TEST(RemoteRoutes, MethodAndPathPickTheAnswer)
{
    RemoteUnderTest r;
    ASSERT_NE(r.start(true, true), 0);
    const HttpHeaders code = r.pin();
    const struct {
        const char* method;
        const char* target;
        int status;
        const char* body;
        const char* cache;
    } cases[] = {
        {"GET", "/", 302, "", ""},
        {"GET", "/?x=1", 302, "", ""},
        {"GET", "/remoto?k=abc", 200, "<html>remoto</html>", "no-cache"},
        {"GET", "/remoto/", 200, "<html>remoto</html>", "no-cache"},
        {"GET", "/icone.svg", 200, "<svg/>", "no-cache"},
        {"GET", "/assets/app.js", 200, "app()", "public, max-age=31536000, immutable"},
        {"GET", "/ICONE.SVG", 404, "nao encontrado", ""},
        {"GET", "/assets/../index.html", 404, "nao encontrado", ""},
        {"GET", "/x..y.png", 404, "nao encontrado", ""},
        {"GET", "/nada.png", 404, "nao encontrado", ""},
        {"GET", "/api/call", 404, "nao encontrado", ""},
        {"GET", "/api/letrax", 404, "nao encontrado", ""},
        {"GET", "/api/letra/", 404, "nao encontrado", ""},
        {"GET", "/a", 404, "nao encontrado", ""},
        {"POST", "/remoto", 404, "nao encontrado", ""},
        {"PUT", "/api/call", 404, "nao encontrado", ""},
        {"DELETE", "/remoto", 404, "nao encontrado", ""},
    };
    for (const auto& c : cases) {
        const auto a = http(r.port, c.method, c.target, code);
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(a.body, c.body) << c.method << " " << c.target;
        EXPECT_EQ(a.header("Cache-Control"), c.cache) << c.method << " " << c.target;
    }
    // These requests carry no code: the redirect, the page and the plain 404 do not ask for one.
    EXPECT_EQ(http(r.port, "GET", "/").header("Location"), "/remoto");
    EXPECT_EQ(http(r.port, "GET", "/nada").header("Content-Type"), "text/plain; charset=utf-8");
    // The router compares the method with "GET" exactly, so HEAD on an existing page is a 404.
    EXPECT_EQ(http(r.port, "HEAD", "/remoto").status, 404);
    EXPECT_EQ(http(r.port, "GET", "/remoto").header("Access-Control-Allow-Origin"), "");
}

// Sends two requests in one write on one connection. The helper's body holds what followed the
// first head, so the second answer shows up there whole.
TEST(RemoteRoutes, HeadIsAnsweredWithItsHeadAloneAndTheConnectionGoesOn)
{
    RemoteUnderTest r;
    ASSERT_NE(r.start(true, true), 0);
    const auto a = testing::http_raw(r.port,
                                     "HEAD /remoto HTTP/1.1\r\nHost: h\r\n\r\n"
                                     "GET /remoto HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.header("Content-Length"), "14");  // the length of "nao encontrado", not sent
    // Had the 14 bytes of the refusal been sent after the HEAD answer, they would stand here
    // before the second status line.
    EXPECT_TRUE(a.body.starts_with("HTTP/1.1 200 OK\r\n")) << a.body;
    EXPECT_TRUE(a.body.ends_with("\r\n\r\n<html>remoto</html>")) << a.body;
}

TEST(RemoteRoutes, EachFamilyNeedsItsOwnSwitch)
{
    RemoteUnderTest r;
    ASSERT_NE(r.start(false, true), 0);
    const std::string phone_off(kRemotePhoneOff);
    EXPECT_EQ(http(r.port, "GET", "/remoto").body, phone_off);
    EXPECT_EQ(http(r.port, "POST", "/api/call", r.pin(), R"({"cmd":"play"})").body, phone_off);
    // Outside the lyrics family the phone switch is checked before the route, so an unknown path
    // gives 403, not 404, whatever the method.
    EXPECT_EQ(http(r.port, "GET", "/nothing").status, 403);
    EXPECT_EQ(http(r.port, "HEAD", "/nothing").status, 403);
    EXPECT_EQ(http(r.port, "GET", "/api/letra", r.pin()).body, kRemoteUnexpected);  // reached the host
    // The same route without a code stops at 401, which shows that the check comes before the host
    // is asked.
    EXPECT_EQ(http(r.port, "GET", "/api/letra").status, 401);

    // Swaps the switches on the running remote. One of them is still on, so the server must keep
    // its port, and the requests below go on using it.
    ASSERT_EQ(remote_apply(r.state, true, false, false).port, r.port);
    const auto off = http(r.port, "GET", "/api/letra/musica");
    EXPECT_EQ(off.status, 403);
    // No code was sent, yet the answer is the switch's 403 and not a 401: the switch is checked
    // first.
    EXPECT_EQ(off.body, kRemoteLyricsOff);
    EXPECT_EQ(http(r.port, "GET", "/api/letra/x").status, 403);
    EXPECT_EQ(http(r.port, "GET", "/remoto").status, 200);
}

// Host answers for the command tests: an error for play, a plain success for pause, and a snapshot
// for anything else. The snapshot's lists are filled so that the test can see which of them the
// remote empties.
Result<library::HostReply> snapshot_answer(const library::Cmd& cmd)
{
    if (std::holds_alternative<library::cmd::Play>(cmd)) return Error{"o motor de audio nao esta rodando"};
    if (std::holds_alternative<library::cmd::Pause>(cmd)) return library::HostReply{library::DoneReply{true}};
    json::Value v = *json::parse(
        R"({"library":{"songs":[1],"empty_folders":[2],"root":"/m"},"meters":[0.5],"config":{"engine":{"x":1},"language":"Pt"},)"
        R"("engine":{"streams":[3],"running":true},"arrangement":{"lyrics":[4],"name":"A","map":{"cues":{"pt":[5]},"bars":2}},"z":0})");
    return library::HostReply{library::SnapshotHot{std::move(v)}};
}

// Follows a command body through parsing, the allow-list, decoding, the host and the trimming.
// Text that is not JSON gives 400. Valid JSON without an allowed command name gives 403, be it a
// number, an array or a name in the wrong case. In the trimmed snapshot "cues" gains an empty "en"
// the host never sent, and the engine's config becomes null.
TEST(RemoteCommandApi, AllowListDecodingHostAndTrimmedSnapshots)
{
    RemoteUnderTest r(&snapshot_answer);
    ASSERT_NE(r.start(true, false), 0);
    const struct {
        const char* body;
        int status;
        const char* answer;
    } cases[] = {
        {R"({"cmd":"pause"})", 200, R"({"data":{"changed":true},"type":"done"})"},
        {R"({"cmd":"play"})", 400, "o motor de audio nao esta rodando"},
        {R"({"cmd":"stop_engine"})", 403, "este comando so pode ser feito no computador"},
        {R"({"cmd":"loop_play"})", 403, "este comando so pode ser feito no computador"},
        {R"({"cmd":"Play"})", 403, "este comando so pode ser feito no computador"},
        {R"([{"cmd":"play"}])", 403, "este comando so pode ser feito no computador"},
        {"5", 403, "este comando so pode ser feito no computador"},
        {R"({"x":1})", 403, "este comando so pode ser feito no computador"},
        {"", 400, "pedido invalido"},
        {"play", 400, "pedido invalido"},
        {R"({"cmd":"snapshot","cold":1})",
         200,
         R"({"data":{"arrangement":{"map":{"bars":2,"cues":{"en":[],"pt":[]}},"name":"A"},)"
         R"("config":{"engine":null,"language":"Pt"},"engine":{"running":true,"streams":[]},)"
         R"("library":{"empty_folders":[],"root":"/m","songs":[]},"meters":[],"z":0},"type":"snapshot_hot"})"},
    };
    for (const auto& c : cases) {
        const auto a = http(r.port, "POST", "/api/call", r.pin(), c.body);
        EXPECT_EQ(a.status, c.status) << c.body;
        EXPECT_EQ(a.body, c.answer) << c.body;
        // Only successes are checked, because the plain-text refusals are built without a
        // Cache-Control header.
        if (a.status == 200) {
            EXPECT_EQ(a.header("Cache-Control"), "no-store");
        }
    }
    // The 400 instead of a 403 shows that "select" passes the allow-list and fails later, in
    // decoding. Only the start of the text is compared, as a detail follows the colon.
    const auto bad = http(r.port, "POST", "/api/call", r.pin(), R"({"cmd":"select"})");
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(bad.body.starts_with("pedido invalido: ")) << bad.body;

    // A stopped host must still give the phone an answer, here its own error text, rather than
    // leave the request waiting.
    r.host->stop();
    EXPECT_EQ(http(r.port, "POST", "/api/call", r.pin(), R"({"cmd":"play"})").body, "o motor foi encerrado");
}

TEST(RemoteCommandApi, BodyIsReadOnlyAfterTheCodeAndCutAtOneMebibyte)
{
    RemoteUnderTest r(&snapshot_answer);
    ASSERT_NE(r.start(true, false), 0);
    std::string body = R"({"cmd":"pause"})";
    // Pads the command with spaces to exactly 1,048,576 bytes; JSON allows white space after the
    // document, so it still parses.
    body.resize(kRemoteBodyLimit, ' ');
    EXPECT_EQ(http(r.port, "POST", "/api/call", r.pin(), body).status, 200);
    // What follows the first MiB is never read, so trailing junk there does not matter...
    EXPECT_EQ(http(r.port, "POST", "/api/call", r.pin(), body + "junk").status, 200);
    // ...while a document cut in the middle is not JSON.
    std::string cut = R"({"cmd":"pause","x":")" + std::string(kRemoteBodyLimit, 'a') + "\"}";
    // The opening part takes 20 bytes, so the limit falls after 1,048,556 of the letters, and the
    // closing quote and brace are lost.
    EXPECT_EQ(http(r.port, "POST", "/api/call", r.pin(), cut).body, "pedido invalido");
    // Without the code the (large) body is not looked at: still a clean 401.
    const auto refused = http(r.port, "POST", "/api/call", {}, body + body);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "codigo errado");
    // Two commands reached the host, the padded one and the one with junk after it; the cut
    // document and the refused request never got there.
    EXPECT_EQ(r.host->received(), 2);
}

// The chunked body itself is tiny, five bytes and the closing chunk, so what grows past the limit
// is the trailer. The first value is 65,535 letters long, which its field name pushes past 65,536
// bytes.
TEST(RemoteCommandApi, ATrailerPastTheLimitIsRefusedAndTheRemoteGoesOn)
{
    RemoteUnderTest r;
    ASSERT_NE(r.start(true, false), 0);
    const std::string head = std::string("POST /api/call HTTP/1.1\r\nHost: h\r\nX-Tavril-Key: ") + testing::kPin +
                             "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"cmd\r\n0\r\n";
    std::string many;
    // Five thousand short fields make 58,890 bytes, fewer than either single long field, so this
    // case is about their number and not their size.
    for (int i = 0; i < 5000; ++i) many += "X-T" + std::to_string(i) + ": v\r\n";
    const std::string trailers[] = {
        "X-Sum: " + std::string(65535, 'a') + "\r\n\r\n",
        "X-Sum: " + std::string(70000, 'a') + "\r\n\r\n",
        many + "\r\n",
    };
    for (const std::string& trailer : trailers) {
        const auto a = testing::http_raw(r.port, head + trailer);
        EXPECT_EQ(a.status, 400) << trailer.size();
        EXPECT_EQ(a.body, "pedido invalido") << trailer.size();
        // Closing the connection keeps unread trailer bytes from being taken for a next request.
        EXPECT_EQ(a.header("Connection"), "close") << trailer.size();
    }
    // A fresh request succeeds, so the three refusals neither stopped the server nor locked this
    // address out.
    EXPECT_EQ(http(r.port, "POST", "/api/call", r.pin(), R"({"cmd":"play"})").status, 200);
}

TEST(RemoteLyricsFeed, PassesTheHostsRecordOn)
{
    // Declared before the remote, so it outlives the host callback that holds a reference to it.
    int calls = 0;
    RemoteUnderTest r([&calls](const library::Cmd& cmd) -> Result<library::HostReply> {
        const auto* lyrics = std::get_if<library::cmd::Lyrics>(&cmd);
        if (lyrics == nullptr) return library::HostReply{library::ReplyOk{}};
        // Only lyrics commands are counted. The third gets a reply that is not a lyrics record,
        // which the remote must turn into a 500.
        if (++calls == 3) return library::HostReply{library::ReplyOk{}};
        // Whole-song records even for the live route: the kind is not checked against the route.
        library::LyricsSong song;
        song.musica = "Hino";
        return library::HostReply{std::move(song)};
    });
    ASSERT_NE(r.start(false, true), 0);
    // The query must not hide the route: "/api/letra?t=1" is matched as "/api/letra".
    const auto live = http(r.port, "GET", "/api/letra?t=1", r.pin());
    EXPECT_EQ(live.status, 200);
    EXPECT_EQ(live.header("Cache-Control"), "no-store");
    EXPECT_TRUE(live.body.starts_with(R"({"musica_id":null,"musica":"Hino")")) << live.body;
    // The token in the "x-codigo" header opens the feed as the PIN does.
    EXPECT_EQ(http(r.port, "GET", "/api/letra/musica", {{"x-codigo", testing::kToken}}).status, 200);
    const auto odd = http(r.port, "GET", "/api/letra", r.pin());
    EXPECT_EQ(odd.status, 500);
    EXPECT_EQ(odd.body, "resposta inesperada");
    r.host->stop();
    // A stopped host gives 503 here, distinct from the 500 for a reply of the wrong kind.
    const auto gone = http(r.port, "GET", "/api/letra/musica", r.pin());
    EXPECT_EQ(gone.status, 503);
    EXPECT_EQ(gone.body, "o motor foi encerrado");
}

// The requests come from one address and race each other, so the exact split holds only if each
// check and its count are one step. Which request gets which answer is left open; only the totals
// are compared, 5 + 15 = 20.
TEST(RemoteLockOut, TwentyParallelWrongCodesGiveFiveRefusalsAndFifteenLocks)
{
    RemoteUnderTest r;
    ASSERT_NE(r.start(true, false), 0);
    std::vector<std::future<int>> answers;
    for (int i = 0; i < 20; ++i) {
        // The async policy gives each request a thread of its own; the default policy could defer
        // them and run them one after another.
        answers.push_back(std::async(std::launch::async, [&r] {
            return http(r.port, "POST", "/api/call", {{"X-Tavril-Key", "999999"}}, R"({"cmd":"play"})").status;
        }));
    }
    int refused = 0;
    int locked = 0;
    for (auto& f : answers) {
        const int s = f.get();
        // The comparison adds 1 when true and 0 when false.
        refused += s == 401;
        locked += s == 429;
    }
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(locked, 15);
    // While the lock lasts even the right PIN gets 429, so a guess that hits cannot be told from
    // one that misses.
    const auto a = http(r.port, "POST", "/api/call", r.pin(), R"({"cmd":"play"})");
    EXPECT_EQ(a.status, 429);
    EXPECT_EQ(a.body, "muitas tentativas erradas: espere 1 minuto");
    EXPECT_EQ(http(r.port, "GET", "/remoto").status, 200);  // the page needs no code
    // Moves the remote's clock instead of sleeping; the lock must be over at exactly 60 seconds.
    r.advance(std::chrono::seconds(60));
    EXPECT_EQ(http(r.port, "POST", "/api/call", r.pin(), R"({"cmd":"play"})").status, 200);
}

}  // namespace
}  // namespace tavrilen::app
