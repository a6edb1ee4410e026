// Transport commands, setlist navigation and live changes of the playing song.
#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "engine/song_control.h"
#include "engine/transport.h"
#include "library/host/cmds_library.h"
#include "library/host/handlers.h"
#include "library/host/library.h"
#include "library/host/numbers.h"

namespace tavrilen::library {

namespace {

HostOutcome done_ok() { return HostReply{ReplyOk{}}; }

HostOutcome from(Result<void> r)
{
    if (!r) return std::move(r).error();
    return done_ok();
}

/** `r` of a move to another song: its load warnings reach the message log as an opened row's do.  */
HostOutcome loaded(HostState& s, Result<void> r)
{
    if (r && s.player && s.player->loaded) log_song_warnings(s, s.player->current, s.player->warnings);
    return from(std::move(r));
}

Error no_player() { return Error{"o motor de audio nao esta rodando"}; }

enum class Step : std::uint8_t { next, prev };

/** The entry a press on row `row` of `rows` (the setlist's rows resolved to entries) steps to: the first playable row after it, or the last one
    before it (the first entry again when there is none, as prev on the first song); "esta e a
    ultima musica do setlist" when no playable row follows.  */
Result<std::size_t> entry_after_press(const std::vector<std::optional<std::size_t>>& rows, std::uint64_t row,
                                      Step step)
{
    if (step == Step::next) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (r > row && rows[r]) return *rows[r];
        }
        return Error{"esta e a ultima musica do setlist"};
    }
    std::size_t target = 0;
    for (std::size_t r = 0; r < rows.size() && r < row; ++r) {
        if (rows[r]) target = *rows[r];
    }
    return target;
}

/** A next without a row that comes just after the tick moved on to this song by itself was
    pressed as the song before ended.  */
bool pressed_as_song_ended(const Player& p)
{
    return p.advanced_at && std::chrono::steady_clock::now() - *p.advanced_at < kNextAfterAdvance;
}

/** A move to entry `target`, playing it when `keep_playing`. Through the receive loop a song
    that is not ready is prepared on its job thread and the reply waits until it is installed
    (as a `select`'s); called directly, it loads here.  */
HostOutcome change_to(HostState& s, std::size_t target, bool keep_playing)
{
    Player& p = *s.player;
    if (!s.select_replies_wait) return loaded(s, play_entry(p, *s.engine, target, keep_playing));
    auto number = start_select(p, *s.engine, target, SongChange::step, keep_playing);
    if (!number) return std::move(number).error();
    s.select_to_hold = *number;
    return done_ok();
}

/** next and prev: a loop playing between songs is dropped first, whatever follows. A press that
    names its row (`from`, with the text the row showed) moves from that row; when the setlist has
    already moved on to where it leads (the song ended meanwhile and the next one began), it is
    done and nothing changes. Without a row it steps from the current song.  */
HostOutcome navigate(HostState& s, Step step, const std::optional<std::uint64_t>& pressed_on,
                     const std::optional<std::string>& expect)
{
    const bool loop_was_playing = std::exchange(s.loop_playback, std::nullopt).has_value();
    if (!s.player || !s.engine) return no_player();
    Player& p = *s.player;
    const bool keep_playing = !loop_was_playing && transport_is_playing(*s.engine);
    if (!pressed_on) {
        if (step == Step::prev) return change_to(s, !p.loaded || p.current == 0 ? 0 : p.current - 1, keep_playing);
        if (pressed_as_song_ended(p)) return done_ok();
        const std::size_t target = p.loaded ? p.current + 1 : 0;
        if (target >= p.entries.size()) return Error{"esta e a ultima musica do setlist"};
        return change_to(s, target, keep_playing);
    }
    if (auto checked = check_row_expect(s, *pressed_on, expect); !checked) return std::move(checked).error();
    const auto rows = resolve_setlist_rows(s);
    auto target = entry_after_press(rows, *pressed_on, step);
    if (!target) return std::move(target).error();
    if (p.loaded && p.current == *target) {
        // The current song's row: the first that resolves to the current entry.
        const auto current_row = std::find(rows.begin(), rows.end(), std::optional<std::size_t>{p.current});
        if (current_row == rows.end() || static_cast<std::uint64_t>(current_row - rows.begin()) != *pressed_on) {
            return done_ok();
        }
    }
    return change_to(s, *target, keep_playing);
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

HostOutcome handle_cmd(HostState& s, cmd::Next& c) { return navigate(s, Step::next, c.from, c.expect); }

HostOutcome handle_cmd(HostState& s, cmd::Prev& c) { return navigate(s, Step::prev, c.from, c.expect); }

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
