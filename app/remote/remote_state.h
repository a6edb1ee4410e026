// The phone remote's shared state and its switches: remote_init at start-up, remote_apply for the
// commands remote_set and remote_set_lyrics.
//
// Two switches: `on` opens the remote page and its command API to phones, `lyrics` opens the
// lyrics feed to the companion display. The server runs while either is on, on the first port of
// ten (7878 to 7887) that opens; a start on which all ten fail leaves its reason as `last_error`.
// Every apply writes remoto.json (settings_file.h).
//
// Locks: `settings` guards RemoteSettings and is held for a whole apply (port probing, the stop
// and join of the accept thread, the file write); request threads take it only to copy a few
// fields. The failure map has a lock of its own; the two are never held together, and neither
// while a request waits on the host.
//
// Threads: "controle-remoto" runs the accept loop; every connection runs on a "remoto-pedido"
// thread.  [any]
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/remote/code_check.h"
#include "app/remote/http_server.h"
#include "app/remote/phone_reply.h"
#include "app/remote/status.h"
#include "library/host/host.h"
#include "platform/shell/assets.h"

namespace tavrilen::app {

inline constexpr std::uint16_t kRemoteFirstPort = 7878;
inline constexpr std::uint16_t kRemotePortCount = 10;
inline constexpr std::string_view kRemoteLogTarget = "tavrilen_app_lib::remote";

/** A file of the embedded front end by its path without the leading "/", or none.  */
using RemoteAssetLookup = std::function<std::optional<platform::AssetFile>(std::string_view path)>;

/** What the program (or a test driver) fixes for the remote's life.  */
struct RemoteOptions {
    std::filesystem::path settings_file;           // the data folder's remoto.json
    std::uint16_t first_port = kRemoteFirstPort;   // the first of the ten ports probed
    RemoteClock clock;                             // null: the steady clock
    AdapterSource adapters;                        // null: the system's adapters
    HttpServerOptions server;
};

struct RunningServer {
    std::shared_ptr<HttpServer> server;
    std::optional<std::thread> accept_thread;
    std::uint16_t port = 0;
};

struct RemoteSettings {
    std::string pin;
    std::string token;
    bool on = false;
    bool lyrics = false;
    std::optional<RunningServer> server;
    std::optional<std::string> last_error;
};

struct RemoteState {
    RemoteState(std::shared_ptr<library::Host> host_, RemoteAssetLookup assets_, RemoteOptions options_);

    const std::shared_ptr<library::Host> host;  // null only in tests: every command then fails
    const RemoteAssetLookup assets;
    const RemoteOptions options;
    std::mutex settings_mutex;
    RemoteSettings settings;
    FailureMap failures;
    PhoneReplies phone_replies;  // answers kept per snapshot revision, with a lock of its own
};

/** Reads remoto.json (an invalid file gives both switches off and new codes, a bad PIN or token
    alone is replaced) and starts the server when a switch is on.  [any] */
[[nodiscard]] std::shared_ptr<RemoteState> remote_init(std::shared_ptr<library::Host> host, RemoteAssetLookup assets,
                                                       RemoteOptions options);

/** New codes first when asked, then each given switch; starts or stops the server, writes
    remoto.json (a failure to write is ignored) and answers the new status. Never fails.  [any] */
RemoteStatus remote_apply(const std::shared_ptr<RemoteState>& state, std::optional<bool> on,
                          std::optional<bool> lyrics, bool regenerate);

/** The body of "controle-remoto": serves until the server is stopped.  [accept] */
void remote_accept_loop(std::shared_ptr<RemoteState> state, std::shared_ptr<HttpServer> server);

}  // namespace tavrilen::app
