// The windowless bridge: the page and the command router over HTTP on 127.0.0.1, for reviewers,
// tests and browsers without the window.
//
//   POST /invoke   {"name": ..., "args": {...}}  -> 200 application/json, the answer exactly as
//                  the window's page gets it (null included); a refused call 422 text/plain with
//                  the error text; a body that is not such an object 400 "pedido invalido"
//   GET /events    server-sent events: "event: <name>" / "data: <payload JSON>"
//   GET other      the embedded front end through asset_lookup; HTML pages get the bridge script
//                  first in their head (not with `plain`), so the page runs as in the window
//
// Only requests whose Host names this server (127.0.0.1 or localhost with its port) are served,
// and a POST that carries an Origin must come from this server's own origin: another web site
// open in the same browser cannot drive the core.
//
// Threads: one accept thread and one thread per connection; events fan out to every open stream
// in the order they are emitted.  [any]
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <span>
#include <string>

#include "platform/json/value.h"
#include "platform/result.h"
#include "platform/shell/assets.h"
#include "platform/shell/call.h"
#include "platform/shell/events.h"

namespace tavrilen::app {

/** The name and arguments of a POST /invoke body {"name": text, "args": object (may be absent)},
    or none when the body is not such an object.  [any] */
struct InvokeRequest {
    std::string name;
    json::Value args;
};
[[nodiscard]] std::optional<InvokeRequest> parse_invoke_body(std::string_view body);

struct BridgeOptions {
    std::uint16_t port = 0;  // 0: any free port
    bool plain = false;      // serve the files without the bridge script
};

class BridgeServer final : public platform::EventSink {
public:
    using OnCall = std::function<void(platform::Call)>;

    /** Listens on 127.0.0.1 and starts serving.  [any] */
    static Result<std::shared_ptr<BridgeServer>> start(BridgeOptions options, std::span<const platform::AssetEntry> assets,
                                                       OnCall on_call);
    ~BridgeServer() override;

    /** The port listened on.  [any] */
    [[nodiscard]] std::uint16_t port() const;
    /** Stops accepting, closes every connection and waits for their threads.  [any] */
    void stop();

    void emit(std::string_view name, std::string_view payload_json) override;

    struct Impl;

private:
    explicit BridgeServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrilen::app
