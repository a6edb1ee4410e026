// Switches, ports and remoto.json across remote_init and remote_apply.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/remote/commands.h"
#include "app/remote/settings_file.h"
#include "app/remote/testing/remote_server.h"

namespace tavrilen::app {
namespace {

using testing::http;

// Gives an empty string when the file cannot be opened, so a missing file shows up as a failed
// comparison or parse.
std::string read_text(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/** Listens on `port` (any address) for as long as it lives; -1 when the port was taken.  */
struct Squatter {
    int fd = -1;
    explicit Squatter(std::uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        // Bound to every local address, so the port counts as taken for a server on any of them.
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
            ::close(fd);
            // Marks the port as not held, and keeps the destructor from closing the same
            // descriptor a second time.
            fd = -1;
        }
    }
    ~Squatter()
    {
        if (fd >= 0) ::close(fd);
    }
};

RemoteOptions options_in(const testing::TempDir& dir)
{
    RemoteOptions o;
    // The "dados" folder does not exist yet, so saving has to create it.
    o.settings_file = dir.path() / "dados" / "remoto.json";
    o.first_port = testing::free_port_base();
    // A fixed adapter list keeps the expected links independent of the machine. The docker0
    // address is there to be left out of them.
    o.adapters = [] { return std::vector<AdapterAddress>{{"Wi-Fi", "192.168.0.10"}, {"docker0", "172.17.0.1"}}; };
    return o;
}

TEST(RemoteApply, FirstRunWritesNothingUntilASwitchChanges)
{
    testing::TempDir dir;
    auto state = remote_init(nullptr, nullptr, options_in(dir));
    const RemoteStatus s = build_remote_status(*state);
    EXPECT_FALSE(s.on);
    EXPECT_FALSE(s.port);
    EXPECT_TRUE(is_remote_pin(s.pin));
    // The PIN is already valid in memory at this point, yet starting up has saved nothing.
    EXPECT_FALSE(std::filesystem::exists(state->options.settings_file));

    // Off with new codes: drawn and saved although nothing runs.
    const RemoteStatus renewed = remote_apply(state, false, std::nullopt, true);
    EXPECT_NE(renewed.pin.size(), 0U);
    const auto saved = parse_remote_saved(read_text(state->options.settings_file));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->pin, renewed.pin);
    EXPECT_FALSE(renewed.port);
}

TEST(RemoteApply, ServerFollowsTheSwitchesAndKeepsItsPort)
{
    testing::TempDir dir;
    RemoteOptions o = options_in(dir);
    auto state = remote_init(nullptr, testing::test_assets(), o);

    // The arguments are the phone switch, the lyrics switch and whether to draw new codes; nullopt
    // leaves a switch as it is. Here only lyrics goes on, which is enough to start the server.
    const RemoteStatus lyrics_only = remote_apply(state, std::nullopt, true, false);
    ASSERT_TRUE(lyrics_only.port);
    const std::uint16_t port = *lyrics_only.port;
    EXPECT_FALSE(lyrics_only.on);
    EXPECT_TRUE(lyrics_only.urls.empty());
    EXPECT_FALSE(lyrics_only.qr_svg);
    // Lyrics links include localhost for a screen on this machine. The phone link checked further
    // down has only the network address, with the /remoto path.
    EXPECT_EQ(lyrics_only.lyrics_urls, (std::vector<std::string>{"http://localhost:" + std::to_string(port),
                                                                 "http://192.168.0.10:" + std::to_string(port)}));

    const RemoteStatus both = remote_apply(state, true, std::nullopt, false);
    EXPECT_EQ(both.port, port);  // no restart
    EXPECT_EQ(both.urls, (std::vector<std::string>{"http://192.168.0.10:" + std::to_string(port) + "/remoto"}));
    EXPECT_TRUE(both.qr_svg);

    // New codes while running: the old PIN is refused at once, the port stays.
    const std::string old_pin = both.pin;
    const RemoteStatus renewed = remote_apply(state, std::nullopt, std::nullopt, true);
    EXPECT_EQ(renewed.port, port);
    EXPECT_NE(renewed.pin, old_pin);
    // Sent to the running server, so this shows that the new codes reach it without a restart.
    EXPECT_EQ(http(port, "GET", "/api/letra", {{"x-codigo", old_pin}}).status, 401);

    // Phone off while lyrics is on: still running; both off: stopped and the port is free again.
    EXPECT_EQ(remote_apply(state, false, std::nullopt, false).port, port);
    const RemoteStatus stopped = remote_apply(state, std::nullopt, false, false);
    EXPECT_FALSE(stopped.port);
    EXPECT_FALSE(stopped.error);
    // Zero is no HTTP status: nothing answered on the port.
    EXPECT_EQ(http(port, "GET", "/remoto").status, 0);
    // A new start probes from the first port again and gets it back at once.
    EXPECT_EQ(remote_apply(state, true, std::nullopt, false).port, port);
    (void)remote_apply(state, false, std::nullopt, false);
}

TEST(RemoteApply, ProbesTenPortsAndReportsWhenAllAreTaken)
{
    testing::TempDir dir;
    RemoteOptions o = options_in(dir);
    // Each entry holds its port until it is destroyed, so the vector decides which ports are
    // blocked.
    std::vector<std::unique_ptr<Squatter>> taken;
    taken.push_back(std::make_unique<Squatter>(o.first_port));
    ASSERT_GE(taken.back()->fd, 0);
    auto state = remote_init(nullptr, nullptr, o);
    const RemoteStatus next = remote_apply(state, true, std::nullopt, false);
    ASSERT_TRUE(next.port);
    // Not pinned to first_port + 1, because another process may hold that one.
    EXPECT_GT(*next.port, o.first_port);
    (void)remote_apply(state, false, std::nullopt, false);

    // Takes the other nine ports of the range: with a first port of 41000 these are 41001 to
    // 41009. If another process holds one of them the test is skipped, since it could not control
    // when that port is free.
    for (std::uint16_t p = o.first_port + 1; p < o.first_port + 10; ++p) {
        taken.push_back(std::make_unique<Squatter>(p));
        if (taken.back()->fd < 0) GTEST_SKIP() << "port " << p << " is in use on this machine";
    }
    // With all ten ports blocked the start fails, and the status shows both switches as off along
    // with the error.
    const RemoteStatus failed = remote_apply(state, true, true, false);
    EXPECT_FALSE(failed.on);
    EXPECT_FALSE(failed.lyrics);
    EXPECT_FALSE(failed.port);
    EXPECT_TRUE(failed.urls.empty());
    EXPECT_EQ(failed.error, "nao consegui abrir as portas " + std::to_string(o.first_port) + " a " +
                                std::to_string(o.first_port + 9) + ": Address already in use");
    // The file still records the wish: the failure changes what is reported, not what was saved.
    EXPECT_TRUE(parse_remote_saved(read_text(o.settings_file))->on);
    // Destroys the newest Squatter, which frees first_port + 9 and nothing else. The next call
    // changes no switch but tries to start again, and that port is the only one it can get.
    taken.pop_back();
    EXPECT_EQ(remote_apply(state, std::nullopt, std::nullopt, false).port, o.first_port + 9);  // retried
    EXPECT_EQ(remote_apply(state, false, false, false).error, std::nullopt);
}

TEST(RemoteApply, StartUpMendsABadCodeAndRewritesTheFile)
{
    testing::TempDir dir;
    RemoteOptions o = options_in(dir);
    std::filesystem::create_directories(o.settings_file.parent_path());
    { std::ofstream(o.settings_file) << R"({"on": true, "pin": "12345", "token": "00112233445566778899AABBCCDDEEFF"})"; }
    // The settings text is already on disk: the ofstream is a temporary, so it is flushed and
    // closed at the end of its own statement.
    auto state = remote_init(nullptr, nullptr, o);
    const RemoteStatus s = build_remote_status(*state);
    // "on" in the file starts the server during remote_init, with no call to remote_apply.
    EXPECT_TRUE(s.on);
    ASSERT_TRUE(s.port);
    const auto saved = parse_remote_saved(read_text(o.settings_file));
    ASSERT_TRUE(saved);
    // Only the bad code is replaced. The five-digit PIN gives way to a new one that is both saved
    // and shown, while the token stays as written and the absent "lyrics" reads as false.
    EXPECT_EQ(saved->pin, s.pin);
    EXPECT_NE(saved->pin, "12345");
    EXPECT_EQ(saved->token, "00112233445566778899AABBCCDDEEFF");  // upper case kept
    EXPECT_FALSE(saved->lyrics);
    (void)remote_apply(state, false, false, false);

    // Both off and an empty token: a new token in memory, the file untouched until a change.
    const std::string quiet = R"({"on": false, "lyrics": false, "pin": "000001", "token": ""})";
    { std::ofstream(o.settings_file) << quiet; }
    auto second = remote_init(nullptr, nullptr, o);
    EXPECT_EQ(build_remote_status(*second).pin, "000001");
    // Compared byte for byte, so even a rewrite with equal values would fail.
    EXPECT_EQ(read_text(o.settings_file), quiet);

    // A byte-order mark rejects the file as a whole: fresh values.
    { std::ofstream(o.settings_file) << "\xEF\xBB\xBF{\"on\": true, \"pin\": \"000001\"}"; }
    auto third = remote_init(nullptr, nullptr, o);
    const RemoteStatus fresh = build_remote_status(*third);
    // The rejected text says "on": true, so a missing port shows that the switch was dropped
    // together with the codes.
    EXPECT_FALSE(fresh.port);
    EXPECT_NE(fresh.pin, "000001");
}

TEST(RemoteApply, CommandTableAnswersTheStatusJson)
{
    testing::TempDir dir;
    // Stands in for RemoteCommands: remote_command_table is a template that fills whatever struct
    // has these three members.
    struct Table {
        std::function<std::string()> status;
        std::function<std::string(bool, bool)> set;
        std::function<std::string(bool)> set_lyrics;
    };
    auto table = remote_command_table<Table>(remote_init(nullptr, nullptr, options_in(dir)));
    // Only the start is compared, because the PIN that follows is random.
    EXPECT_TRUE(table.status().starts_with(R"({"on":false,"lyrics":false,"lyrics_urls":[],"port":null,"pin":")"));
    const std::string on = table.set(true, false);
    EXPECT_TRUE(on.starts_with(R"({"on":true,"lyrics":false,"lyrics_urls":[],"port":)")) << on;
    EXPECT_TRUE(table.set_lyrics(true).starts_with(R"({"on":true,"lyrics":true,"lyrics_urls":["http://localhost:)"));
    // Lyrics stays on although both arguments are false, so the second argument of `set` is not
    // the lyrics switch.
    EXPECT_TRUE(table.set(false, false).starts_with(R"({"on":false,"lyrics":true)"));
    EXPECT_TRUE(table.set_lyrics(false).starts_with(R"({"on":false,"lyrics":false,"lyrics_urls":[],"port":null)"));
}

}  // namespace
}  // namespace tavrilen::app
