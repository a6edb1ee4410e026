// The two ways a command reaches the decoder, and what each answers when it cannot be read.
//
// - The shell's `host_call` command hands over its argument "cmd", already parsed by the bridge.
//   A decoding error reaches the page as
//     "invalid args `cmd` for command `host_call`: missing field `index`"
//   and a call without the argument as "command host_call missing required key cmd".
// - The phone remote's POST "/api/call" parses the request body itself. It answers
//     400 "pedido invalido"                              the body is not JSON
//     403 "este comando so pode ser feito no computador" anything but an object whose "cmd" names
//                                                        one of the 20 kinds a phone may send
//                                                        (checked before any decoding)
//     400 "pedido invalido: {decoder's text}"            the command cannot be read
//   and passes the Cmd on otherwise.
//
// Both are plain functions of their input; the HTTP server and the bridge wrap them.  [any]
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/host/cmd.h"
#include "platform/json/value.h"
#include "platform/result.h"

namespace tavrilen::app {

/** The kinds a phone may send through "/api/call".  */
inline constexpr std::array<std::string_view, 20> kRemoteKinds{
    "play",          "stop",          "next",          "prev",           "seek",
    "pause",         "select",        "snapshot",      "set_loop",       "exit_loop",
    "set_track",     "set_tempo",     "set_language",  "set_count_in",   "setlist_load",
    "set_vs_master", "set_transpose", "set_click_sub", "jump_to_section", "set_auto_advance"};

inline constexpr std::string_view kHostCallPrefix = "invalid args `cmd` for command `host_call`: ";
inline constexpr std::string_view kHostCallMissingCmd = "command host_call missing required key cmd";
inline constexpr std::string_view kRemoteBadRequest = "pedido invalido";
inline constexpr std::string_view kRemoteDesktopOnly = "este comando so pode ser feito no computador";

/** Decodes the `host_call` argument "cmd" (nullptr when the call carries none); the error is
    the text the page shows.  [any] */
[[nodiscard]] Result<library::Cmd> decode_host_call(const json::Value* cmd_arg);

/** What "/api/call" makes of a request body before the host sees it.  */
struct RemoteDecision {
    std::uint16_t status = 200;        // 200 when `cmd` holds the command to send
    std::string body;                  // the answer's text when status is not 200
    std::optional<library::Cmd> cmd;
};

/** True when `v` is an object whose "cmd" is a text naming one of kRemoteKinds.  [any] */
[[nodiscard]] bool remote_may_send(const json::Value& v);

/** Parses, checks and decodes a phone's request body.  [http] */
[[nodiscard]] RemoteDecision decode_remote_call(std::string_view body);

}  // namespace tavrilen::app
