// POST /api/call and the lyrics feed: the two routes that hand a command to the engine host.
#include <optional>
#include <utility>

#include "app/codec/command_entry.h"
#include "app/codec/encode.h"
#include "app/codec/lyrics_json.h"
#include "app/remote/remote_state.h"
#include "app/remote/router.h"
#include "app/remote/trim.h"
#include "platform/json/print.h"

namespace tavrilen::app {

namespace {

Result<library::HostReply> ask_host(const library::Host* host, library::Cmd cmd)
{
    if (host == nullptr) return Error{"o motor foi encerrado"};
    return library::call_host(*host, std::move(cmd));
}

}  // namespace

HttpResponse remote_api_call(const RemoteState& state, std::string_view body)
{
    RemoteDecision decision = decode_remote_call(body);
    if (decision.status != 200 || !decision.cmd) return remote_text_response(decision.status, decision.body);
    auto reply = ask_host(state.host.get(), std::move(*decision.cmd));
    if (!reply) return remote_text_response(400, reply.error().message());
    // A hot snapshot is already a tree: it is moved into the answer rather than copied.
    std::optional<json::Value> hot;
    if (auto* h = std::get_if<library::SnapshotHot>(&*reply)) hot = std::exchange(h->value, json::Value::object());
    auto value = reply_to_value(*reply);
    json::Value tree = value ? std::move(*value) : json::Value(nullptr);
    if (hot && tree.is_object()) tree["data"] = std::move(*hot);
    trim_snapshot_reply(tree);
    return remote_json_response(json::to_compact_text(tree));
}

HttpResponse remote_lyrics(const library::Host* host, bool full)
{
    auto reply = ask_host(host, library::cmd::Lyrics{full});
    if (!reply) return remote_text_response(503, reply.error().message());
    std::string out;
    if (const auto* state = std::get_if<library::LyricsState>(&*reply)) {
        write_lyrics_state_json(*state, out);
    } else if (const auto* song = std::get_if<library::LyricsSong>(&*reply)) {
        write_lyrics_song_json(*song, out);
    } else {
        return remote_text_response(500, kRemoteUnexpected);
    }
    return remote_json_response(std::move(out));
}

}  // namespace tavrilen::app
