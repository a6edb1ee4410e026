// The phone remote's state, as far as this version goes: the two switches, the 6-digit PIN and
// the 32-hex token in remoto.json, and the status record the page shows. The phone-remote server
// itself is not part of this version: no port opens, the address lists stay empty, there is no
// QR code, and while a switch is on the status carries kRemoteNotAvailable as its error. The
// real remote replaces this file (remote_init, remote_apply, build_remote_status,
// remote_status_json keep their names and meaning).
//
// Threads: every operation takes the state's lock.  [any]
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/host/host.h"
#include "platform/shell/assets.h"

namespace tavrilen::app {

inline constexpr std::string_view kRemoteFileName = "remoto.json";
inline constexpr std::string_view kRemoteNotAvailable =
    "o servidor do controle pelo celular ainda nao esta disponivel nesta versao";

/** What the remote server serves from the embedded front end.  */
using AssetLookup = std::function<std::optional<platform::AssetFile>(std::string_view path)>;

/** The remote's status as the page reads it.  */
struct RemoteStatus {
    bool on = false;
    bool lyrics = false;
    std::vector<std::string> lyrics_urls;
    std::optional<std::uint16_t> port;
    std::string pin;
    std::vector<std::string> urls;
    std::optional<std::string> qr_svg;
    std::optional<std::string> error;
};

/** The remote's shared state.  */
class RemoteState {
public:
    RemoteState(std::filesystem::path file, std::shared_ptr<library::Host> host, AssetLookup assets)
        : file_(std::move(file)), host_(std::move(host)), assets_(std::move(assets))
    {
    }

private:
    friend std::shared_ptr<RemoteState> remote_init(std::shared_ptr<library::Host>, AssetLookup,
                                                    const std::filesystem::path&);
    friend RemoteStatus remote_apply(RemoteState&, std::optional<bool>, std::optional<bool>, bool);
    friend RemoteStatus build_remote_status(RemoteState&);
    RemoteStatus status_locked() const;

    std::mutex mutex_;
    std::filesystem::path file_;
    std::shared_ptr<library::Host> host_;
    AssetLookup assets_;
    bool on_ = false;
    bool lyrics_ = false;
    std::string pin_;
    std::string token_;
    std::optional<std::string> error_;
};

/** The switches and code of remoto.json's text; a text that is not a JSON object gives both
    switches off and no code.  [any] */
struct RemoteFileContent {
    bool on = false;
    bool lyrics = false;
    std::string pin;
    std::string token;
};
[[nodiscard]] RemoteFileContent parse_remote_file(std::string_view text);

/** Reads remoto.json from `data_dir` (missing or unreadable: both switches off), making up a
    missing or malformed PIN or token.  [any] */
[[nodiscard]] std::shared_ptr<RemoteState> remote_init(std::shared_ptr<library::Host> host, AssetLookup assets,
                                                       const std::filesystem::path& data_dir);

/** New PIN and token first when asked, then each given switch; writes remoto.json (a failure to
    write is ignored) and answers the new status. Never fails.  [any] */
[[nodiscard]] RemoteStatus remote_apply(RemoteState& state, std::optional<bool> on, std::optional<bool> lyrics,
                                        bool new_code);

/** The current status.  [any] */
[[nodiscard]] RemoteStatus build_remote_status(RemoteState& state);

/** {"on","lyrics","lyrics_urls","port","pin","urls","qr_svg","error"} in that order.  [any] */
[[nodiscard]] std::string remote_status_json(const RemoteStatus& status);

/** A fresh 6-digit PIN and 32-hex token from the system's random source.  [any] */
[[nodiscard]] std::string make_remote_pin();
[[nodiscard]] std::string make_remote_token();

}  // namespace tavrilen::app
