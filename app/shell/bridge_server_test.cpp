/*
 * Runs a live bridge server and talks to it over local HTTP, checking what a page would receive:
 * command answers, the served page, refusals by origin and host, and the event stream. Each test
 * calls start(), which hands the server's calls to invoke_handler over the harness context, then
 * connects to the port the server reports. The context stays within the test's reach, so a side
 * effect such as the cancel flag can be checked beside the HTTP answer. TearDown stops the server
 * while the harness used by its callback is still alive.
 */
#include "app/shell/bridge_server.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "app/shell/testing/http_client.h"
#include "app/shell/testing/shell_fixtures.h"

namespace tavrilen::app {
namespace {

namespace http = boost::beast::http;
using testing::HttpClient;

struct BridgeFixture : ::testing::Test {
    testing::ShellHarness h;
    std::shared_ptr<BridgeServer> server;

    void start(bool plain = false)
    {
        // Every host command gets ReplyOk, which is why the "play" case expects {"type":"ok"}.
        h.ctx.host = testing::scripted_host([](const library::Cmd&) -> Result<library::HostReply> {
            return library::HostReply{library::ReplyOk{}};
        });
        h.ctx.dialogs = std::make_shared<platform::FixedDialogs>("/escolhido.wav");
        auto started = BridgeServer::start({0, plain}, platform::app_asset_table(),
                                           [this](platform::Call call) { (void)invoke_handler(h.ctx, std::move(call)); });
        ASSERT_TRUE(started);
        server = *started;
        // Clients connect to the port read back from the server, so zero here would leave them
        // nothing to reach.
        ASSERT_NE(server->port(), 0);
    }
    void TearDown() override
    {
        // Null when the test never started a server or the start failed.
        if (server) server->stop();
    }
};

TEST_F(BridgeFixture, InvokeAnswersAsThePageGetsIt)
{
    start();
    HttpClient c(server->port());
    struct Case {
        const char* body;
        int status;
        const char* type;
        const char* answer;
    };
    // Three outcomes: 200 with JSON; 422 with the command's own error text; 400 with one fixed
    // text when the body is not a call, be it broken JSON, an array, a missing or non-text name,
    // or args that are not an object. Leaving args out is accepted. cloud_status passes its
    // argument check and is then refused because the context has no cloud function.
    const Case cases[] = {
        {R"({"name":"host_call","args":{"cmd":{"cmd":"play"}}})", 200, "application/json", R"({"type":"ok"})"},
        {R"({"name":"cloud_cancel","args":{}})", 200, "application/json", "null"},
        {R"({"name":"cloud_cancel"})", 200, "application/json", "null"},
        {R"({"name":"pick_folder","args":{}})", 200, "application/json", "\"/escolhido.wav\""},
        {R"({"name":"waveform","args":{}})", 422, "text/plain; charset=utf-8", "command waveform missing required key bins"},
        {R"({"name":"Host_call","args":{}})", 422, "text/plain; charset=utf-8", "command Host_call not found"},
        {R"({"name":"cloud_status","args":{}})", 422, "text/plain; charset=utf-8", "a nuvem nao esta disponivel neste programa"},
        {"nao e json", 400, "text/plain; charset=utf-8", "pedido invalido"},
        {"[]", 400, "text/plain; charset=utf-8", "pedido invalido"},
        {R"({"args":{}})", 400, "text/plain; charset=utf-8", "pedido invalido"},
        {R"({"name":5})", 400, "text/plain; charset=utf-8", "pedido invalido"},
        {R"({"name":"log_dir","args":[]})", 400, "text/plain; charset=utf-8", "pedido invalido"},
    };
    for (const Case& k : cases) {
        const auto r = c.post("/invoke", k.body);
        EXPECT_EQ(r.status, k.status) << k.body;
        EXPECT_EQ(r.content_type, k.type) << k.body;
        EXPECT_EQ(r.body, k.answer) << k.body;
    }
}

TEST_F(BridgeFixture, ServesThePageWithTheBridgeScriptFirstInItsHead)
{
    start();
    HttpClient c(server->port());
    const auto page = c.get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html");
    const auto head = page.body.find("<head>");
    ASSERT_NE(head, std::string::npos);
    // "<head>" is 6 characters long, so the script must start right behind the tag, ahead of
    // anything the page itself puts there.
    EXPECT_EQ(page.body.find("<script>(() => {", head), head + 6);
    EXPECT_NE(page.body.find("fetch('/invoke'"), std::string::npos);
    EXPECT_EQ(c.get("/alguma/rota?x=1").body, page.body);  // the page's fallback
    const auto icon = c.get("/icone.svg");
    EXPECT_EQ(icon.content_type, "image/svg+xml");
    // Only the page gets the script; an SVG that carried it would no longer be the same file.
    EXPECT_EQ(icon.body.find("<script>"), std::string::npos);
}

TEST_F(BridgeFixture, PlainServesTheFilesAsTheyAre)
{
    start(true);
    HttpClient c(server->port());
    const auto page = c.get("/index.html");
    const auto file = platform::asset_lookup(platform::app_asset_table(), "/index.html");
    ASSERT_TRUE(file);
    EXPECT_EQ(page.body, std::string(file->bytes.begin(), file->bytes.end()));
}

TEST_F(BridgeFixture, OtherSitesCannotDriveTheCore)
{
    start();
    HttpClient c(server->port());
    // cloud_cancel needs no arguments and leaves a visible mark, so the flag shows whether a
    // refused request still reached the command.
    const std::string body = R"({"name":"cloud_cancel"})";
    const auto foreign = c.request(http::verb::post, "/invoke", body, {{"Origin", "http://evil.example"}});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_FALSE(h.ctx.cloud_cancel.load());
    const auto rebound = c.request(http::verb::post, "/invoke", body, {{"Host", "evil.example:80"}});
    EXPECT_EQ(rebound.status, 403);
    EXPECT_FALSE(h.ctx.cloud_cancel.load());
    // With its own origin the same body sets the flag, so the earlier false values came from the
    // refusal and not from a command that does nothing.
    const std::string own = "http://127.0.0.1:" + std::to_string(server->port());
    EXPECT_EQ(c.request(http::verb::post, "/invoke", body, {{"Origin", own}}).status, 200);
    EXPECT_TRUE(h.ctx.cloud_cancel.load());
}

TEST_F(BridgeFixture, EventsStreamInOrder)
{
    start();
    // A raw socket, because an event stream stays open and has no end of body to wait for.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    s.connect({boost::asio::ip::make_address_v4("127.0.0.1"), server->port()});
    const std::string req = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n\r\n";
    boost::asio::write(s, boost::asio::buffer(req));
    boost::asio::streambuf buf;
    boost::asio::read_until(s, buf, ": ok\n\n");  // the stream is open
    server->emit("cloud-progress", R"({"name":"A","kind":"enviando","done":1,"total":2})");
    server->emit("update-progress", R"({"done":5,"total":null})");
    server->emit("bad name!", "1");
    boost::asio::read_until(s, buf, "update-progress\ndata: {\"done\":5,\"total\":null}\n\n");
    // read_until consumes nothing and may buffer bytes past its delimiter, so this text still
    // starts with the response headers.
    const std::string text{boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data())};
    EXPECT_NE(text.find("Content-Type: text/event-stream"), std::string::npos);
    // Matching both events as one string proves their order and that nothing was sent between
    // them.
    EXPECT_NE(text.find("event: cloud-progress\ndata: {\"name\":\"A\",\"kind\":\"enviando\",\"done\":1,\"total\":2}\n\n"
                        "event: update-progress\n"),
              std::string::npos);
}

}  // namespace
}  // namespace tavrilen::app
