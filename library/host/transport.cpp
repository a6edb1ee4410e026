// Transport commands, setlist navigation and live changes of the playing song.
#include <utility>

#include "engine/song_control.h"
#include "engine/transport.h"
#include "library/host/handlers.h"
#include "library/host/numbers.h"

namespace tavrilen::library {

namespace {

HostOutcome done_ok() { return HostReply{ReplyOk{}}; }

HostOutcome from(Result<void> r)
{
    if (!r) return std::move(r).error();
    return done_ok();
}

Error no_player() { return Error{"o motor de audio nao esta rodando"}; }

/** next and prev: a loop playing between songs is dropped first, whatever follows.  */
template <class Step>
HostOutcome navigate(HostState& s, Step step)
{
    const bool loop_was_playing = std::exchange(s.loop_playback, std::nullopt).has_value();
    if (!s.player || !s.engine) return no_player();
    const bool keep_playing = !loop_was_playing && transport_is_playing(*s.engine);
    return from(step(*s.player, *s.engine, keep_playing));
}

}  // namespace

HostOutcome handle_cmd(HostState& s, cmd::Play&)
{
    if (auto r = engine::start_playback(*s.engine); !r) return Error{r.error().chain().front()};
    return done_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::Pause&)
{
    engine::pause_playback(*s.engine->transport);
    return done_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::Stop&)
{
    engine::stop_playback(*s.engine->transport);
    return done_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::Next&) { return navigate(s, next_entry); }

HostOutcome handle_cmd(HostState& s, cmd::Prev&) { return navigate(s, previous_entry); }

HostOutcome handle_cmd(HostState& s, cmd::Seek& c)
{
    const std::uint64_t frame = seconds_to_frames(c.seconds, engine::engine_sample_rate(*s.engine));
    return from(seek_song(*s.player, *s.engine, frame));
}

HostOutcome handle_cmd(HostState& s, cmd::JumpToSection& c)
{
    return from(request_jump(*s.player, *s.engine, c.section));
}

HostOutcome handle_cmd(HostState& s, cmd::QueueJump& c)
{
    return from(request_queue_jump(*s.player, *s.engine, c.section));
}

HostOutcome handle_cmd(HostState& s, cmd::SetLoop& c)
{
    if (c.on) return from(request_loop_on(*s.player, *s.engine));
    return from(apply_live_action(*s.player, *s.engine, live_action::Loop{false}));
}

HostOutcome handle_cmd(HostState& s, cmd::ExitLoop&)
{
    if (auto r = apply_live_action(*s.player, *s.engine, live_action::Loop{false}); !r) return std::move(r).error();
    return HostReply{DoneReply{true}};
}

}  // namespace tavrilen::library
