/*
 * Wraps decode_cmd for its two callers. The host call only adds its prefix to a decoding error,
 * while the remote call parses the text, tests the kind against the allowed list and then decodes,
 * turning the first step that fails into a status and text.
 */
#include "app/codec/command_entry.h"

#include <algorithm>

#include "app/codec/decode.h"
#include "platform/json/parse.h"

namespace tavrilen::app {

Result<library::Cmd> decode_host_call(const json::Value* cmd_arg)
{
    if (cmd_arg == nullptr) return Error{std::string(kHostCallMissingCmd)};
    auto cmd = decode_cmd(*cmd_arg);
    if (!cmd) return Error{std::string(kHostCallPrefix) + cmd.error().message()};
    return cmd;
}

// The array form is refused here although decode_cmd reads it: ["play"] from a phone answers 403.
bool remote_may_send(const json::Value& v)
{
    if (!v.is_object()) return false;
    const auto& members = v.get_ref<const json::Value::object_t&>();
    const auto tag = members.find("cmd");
    if (tag == members.end() || !tag->second.is_string()) return false;
    const auto& kind = tag->second.get_ref<const std::string&>();
    return std::find(kRemoteKinds.begin(), kRemoteKinds.end(), kind) != kRemoteKinds.end();
}

RemoteDecision decode_remote_call(std::string_view body)
{
    auto tree = json::parse(body);
    if (!tree) return {400, std::string(kRemoteBadRequest), std::nullopt};
    if (!remote_may_send(*tree)) return {403, std::string(kRemoteDesktopOnly), std::nullopt};
    auto cmd = decode_cmd(*tree);
    if (!cmd) return {400, std::string(kRemoteBadRequest) + ": " + cmd.error().message(), std::nullopt};
    return {200, {}, std::move(cmd).value()};
}

}  // namespace tavrilen::app
