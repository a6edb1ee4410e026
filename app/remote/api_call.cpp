// POST /api/call and the lyrics feed: the two routes that hand a command to the engine host.
#include <utility>

#include "app/codec/command_entry.h"
#include "app/codec/encode.h"
#include "app/codec/lyrics_json.h"
#include "app/remote/phone_reply.h"
#include "app/remote/remote_state.h"
#include "app/remote/router.h"

namespace tavrilen::app {

namespace {

// Makes a null host an ordinary error, so that each route can choose its own status for it: 400
// for a command, 503 for the lyrics feed.
Result<library::HostReply> ask_host(const library::Host* host, library::Cmd cmd)
{
    if (host == nullptr) return Error{"o motor foi encerrado"};
    return library::call_host(*host, std::move(cmd));
}

}  // namespace

HttpResponse remote_api_call(const RemoteState& state, std::string_view body)
{
    RemoteDecision decision = decode_remote_call(body);
    // A refused text is answered here, before the host is asked. The second test guards the
    // dereference below.
    if (decision.status != 200 || !decision.cmd) return remote_text_response(decision.status, decision.body);
    auto reply = ask_host(state.host.get(), std::move(*decision.cmd));
    if (!reply) return remote_text_response(400, reply.error().message());
    return remote_json_response(state.phone_replies.text(*reply));
}

// `full` only goes into the command. The type of the reply decides which writer runs, and a reply
// that is neither state nor song is a 500.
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
