/*
 * Builds a complete remote inside the test process. Constructing the fixture wires a scripted
 * host, in-memory pages and a hand-moved clock into a RemoteState; start() then applies the
 * switches and records the port, and the destructor applies them all as off. The settings file
 * lies in the fixture's own temporary folder.
 */
#include "app/remote/testing/remote_server.h"

#include <mutex>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrilen::app::testing {

std::uint16_t free_port_base()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero here, so bind lets the system pick a free one, which getsockname then
    // reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    const std::uint16_t p = ntohs(addr.sin_port);
    // Keeps the port's nine successors below 65536: 65530 becomes 65430, whose last successor is
    // 65439.
    return p > 65000 ? static_cast<std::uint16_t>(p - 100) : p;
}

RemoteAssetLookup test_assets()
{
    return [](std::string_view path) -> std::optional<platform::AssetFile> {
        const auto file = [](std::string type, std::string text) {
            platform::AssetFile f;
            f.content_type = std::move(type);
            f.bytes.assign(text.begin(), text.end());
            return f;
        };
        if (path == "index.html") return file("text/html", "<html>remoto</html>");
        if (path == "icone.svg") return file("image/svg+xml", "<svg/>");
        if (path == "assets/app.js") return file("text/javascript", "app()");
        return std::nullopt;
    };
}

RemoteUnderTest::RemoteUnderTest(FakeHost::Answer answer)
{
    if (!answer) answer = [](const library::Cmd&) -> Result<library::HostReply> { return library::HostReply{library::ReplyOk{}}; };
    host = std::make_unique<FakeHost>(std::move(answer));
    RemoteOptions options;
    options.settings_file = dir.path() / "remoto.json";
    options.first_port = free_port_base();
    options.adapters = [] { return std::vector<AdapterAddress>{{"Wi-Fi", "192.168.0.10"}}; };
    const auto start = std::chrono::steady_clock::now();
    // Time stands still until advance() adds to the counter. The lambda shares ownership of the
    // counter, so it stays valid in any copy of the options.
    options.clock = [start, ms = clock_ms] { return start + std::chrono::milliseconds(ms->load()); };
    options.server.idle_timeout = std::chrono::milliseconds(2000);
    state = remote_init(host->handle(), test_assets(), options);
}

RemoteUnderTest::~RemoteUnderTest()
{
    (void)remote_apply(state, false, false, false);
}

std::uint16_t RemoteUnderTest::start(bool on, bool lyrics)
{
    {
        std::lock_guard lock(state->settings_mutex);
        // The fixed PIN and token must be in place before the switches are applied; the lock ends
        // with this block, ahead of remote_apply.
        state->settings.pin = kPin;
        state->settings.token = kToken;
    }
    const RemoteStatus s = remote_apply(state, on, lyrics, false);
    port = s.port.value_or(0);
    return port;
}

}  // namespace tavrilen::app::testing
