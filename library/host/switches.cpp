// State switches and the read-only views: auto-advance, the mixer lock, the message log, the
// status snapshot and the waveform source.
#include "library/host/build_snapshot.h"
#include "library/host/handlers.h"

namespace tavrilen::library {

HostOutcome handle_cmd(HostState& s, cmd::SetAutoAdvance& c)
{
    s.auto_advance = c.on;
    if (s.player) s.player->auto_advance = c.on;
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::SetLocked& c)
{
    s.locked = c.locked;
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::ClearMessages&)
{
    s.messages.clear();
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::Snapshot& c)
{
    return snapshot_reply(build_snapshot(s), c.cold, s.cold_rev_cache);
}

HostOutcome handle_cmd(HostState& s, cmd::WaveSource&)
{
    if (!s.player || !s.player->loaded) return HostReply{WaveSourceReply{}};
    return HostReply{WaveSourceReply{wave_source_view(*s.player)}};
}

}  // namespace tavrilen::library
