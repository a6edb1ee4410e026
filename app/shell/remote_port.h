// Where the shell meets the phone remote. The remote lives in its own folder, which the shell
// does not include: the program installs a starter at start-up, the setup step calls it once with
// the host and the embedded-file lookup, and the three remote commands call the table it returns.
// Each entry answers the remote's status record as JSON text.
//
//   status()                  remote_status       [shell thread]
//   set(on, new_code)         remote_set          [blocking pool]
//   set_lyrics(on)            remote_set_lyrics   [blocking pool]
//
// Without a starter (tests, drivers that run no remote) the commands answer
// "o controle remoto ainda nao foi iniciado".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "library/host/host.h"
#include "platform/shell/assets.h"

namespace tavrilen::app {

inline constexpr std::string_view kRemoteNotStarted = "o controle remoto ainda nao foi iniciado";

struct RemoteCommands {
    std::function<std::string()> status;
    std::function<std::string(bool on, bool new_code)> set;
    std::function<std::string(bool on)> set_lyrics;
};

/** A file of the embedded front end by its path (with or without the leading "/"), or none.  */
using EmbeddedFileLookup = std::function<std::optional<platform::AssetFile>(std::string_view path)>;

/** Starts the remote for the program's run.  */
using RemoteStarter =
    std::function<RemoteCommands(std::shared_ptr<library::Host> host, EmbeddedFileLookup lookup)>;

}  // namespace tavrilen::app
