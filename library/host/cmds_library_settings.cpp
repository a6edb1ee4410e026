// Per-song settings chosen from a setlist row: count-in, click subdivision, key and tempo. Each
// is stored in the song's own song.json, mirrored into the library's copy, the player's entries
// of every row with that song, and the loaded song (reloaded) when it is the one.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>

#include "engine/prepare.h"
#include "library/host/handlers.h"
#include "library/host/library.h"
#include "library/song/prepared.h"
#include "library/song/song_edits.h"

namespace tavrilen::library {

namespace {

// Indexed by the subdivision minus one, so the order must follow the values 1 to 4.
constexpr std::array<std::string_view, 4> kClickSubNames{"Normal", "Colcheia (x2)", "Tercina (x3)", "Semicolcheia (x4)"};

// A setlist row together with its index among the player's entries. The two are kept apart because
// the setlist is indexed by row, while the player's current song is known by entry.
struct RowTarget {
    std::size_t row = 0;
    std::size_t entry = 0;
};

/** Steps C and D: the row (the current song's when none is given) and its entry index.  */
Result<RowTarget> target_row(const HostState& s, std::optional<std::uint64_t> row)
{
    std::size_t r = 0;
    if (row) {
        r = static_cast<std::size_t>(*row);
    } else {
        auto current = current_song_row(s);
        if (!current) return Error{"nenhuma musica do setlist esta aberta"};
        r = *current;
    }
    auto entry = row_entry_index(s, r);
    if (!entry) return std::move(entry).error();
    return RowTarget{r, *entry};
}

// The entry index alone is not enough: `loaded` must be set too before the player's current entry
// counts as the open song.
bool is_current(const HostState& s, const RowTarget& t)
{
    return s.player && s.player->loaded && s.player->current == t.entry;
}

// The row is used as an index without a check, so the target must come from target_row. The
// pointer leads into the library's own copy, and writing through it updates the library without a
// new scan. No library and a song no longer found give the same error.
Result<Song*> row_library_song(HostState& s, const RowTarget& t)
{
    Song* song = s.library ? find_song(*s.library, s.setlist.songs[t.row]) : nullptr;
    if (!song) return Error{"essa musica nao esta mais na biblioteca"};
    return song;
}

/** Step G.  */
Result<void> refresh_rows(HostState& s, const std::filesystem::path& folder, const RowTarget& t, bool current)
{
    // The rows are refreshed before the open song is loaded again, so that the reload comes after
    // the new values are in place.
    refresh_song_rows(s, folder);
    if (current) return open_setlist_row(s, t.row);
    return ok();
}

// Called before the open song is reloaded, while its mix is still the player's current one. A
// failed save is only logged and does not hold back the setting change.
void save_mix_before_change(HostState& s)
{
    if (!s.player) return;
    if (auto saved = save_current_mix(*s.player, s.vs_master); !saved) {
        log_host_message(s, "nao consegui guardar a mix da musica: " + saved.error().message());
    }
}

/** Whether some prepared copy for the song's key and tempo is still missing.  */
bool has_pending_renders(const Song& song)
{
    for (const SongTrack& t : song.tracks) {
        const std::int8_t semitones = track_semitones(t, song.transpose);
        // A track that keeps its pitch needs no copy at an unchanged tempo, so with key +2 and
        // normal tempo only the tracks that really shift are looked up.
        if (semitones == 0 && is_unchanged_tempo(song.speed)) continue;
        auto copy = prepared_file_path(t.path, semitones, song.speed);
        std::error_code ec;
        // With the error_code form a failed lookup reads as "not a regular file", so a copy that
        // can't be checked counts as missing. A track for which no copy path can be made is passed
        // over.
        if (copy && !std::filesystem::is_regular_file(*copy, ec)) return true;
    }
    return false;
}

/** The shared steps of key and tempo changes; `what` is "o tom" or "o andamento".  */
HostOutcome change_key_tempo(HostState& s, std::optional<std::uint64_t> row, std::optional<std::int8_t> transpose,
                             std::optional<double> speed, std::string_view what)
{
    if (auto unlocked = require_unlocked(s); !unlocked) return std::move(unlocked).error();
    auto target = target_row(s, row);
    if (!target) return std::move(target).error();
    const bool current = is_current(s, *target);
    // Only the open song needs a stopped transport, because only it is reloaded; a row that is not
    // open can change during playback.
    if (current && !transport_stopped(s)) return Error{"pare a musica para mudar " + std::string(what) + " dela"};
    auto song = row_library_song(s, *target);
    if (!song) return std::move(song).error();
    // The value that was not given keeps the song's present one, so a key change writes the old
    // tempo back and the reverse.
    const std::int8_t new_transpose = transpose.value_or((*song)->transpose);
    const double new_speed = speed.value_or((*song)->speed);
    // An unchanged pair ends here, with no write, no reload and no new check for copies.
    if (new_transpose == (*song)->transpose && new_speed == (*song)->speed) return HostReply{ReplyOk{}};
    if (current) save_mix_before_change(s);
    const std::filesystem::path folder = (*song)->folder;
    // The file is written before the library's copy is touched, so a failed save leaves memory and
    // player at the old values.
    if (auto saved = save_song_transpose_speed(folder, new_transpose, new_speed); !saved) {
        return std::move(saved).error();
    }
    (*song)->transpose = new_transpose;
    (*song)->speed = new_speed;
    // Must come after the two assignments above, since the copies looked for are those of the new
    // key and tempo.
    const bool pending = has_pending_renders(**song);
    if (auto refreshed = refresh_rows(s, folder, *target, current); !refreshed) return std::move(refreshed).error();
    // Taking the folder out first keeps it in the list at most once and moves it to the end. When
    // no copy is missing it simply drops out.
    std::erase_if(s.prepared_songs, [&](const std::filesystem::path& f) { return paths_equal(f, folder); });
    if (pending) s.prepared_songs.push_back(folder);
    s.prep_check = true;
    return HostReply{ReplyOk{}};
}

}  // namespace

HostOutcome handle_cmd(HostState& s, cmd::SetTranspose& c)
{
    if (c.semitones < -12 || c.semitones > 12) return Error{"o tom vai de -12 a 12 meios-tons (uma oitava)"};
    return change_key_tempo(s, c.row, c.semitones, std::nullopt, "o tom");
}

HostOutcome handle_cmd(HostState& s, cmd::SetTempo& c)
{
    // The finite test is needed because NaN compares false with both limits and would get past
    // them. The limits lie a millionth outside 0.8 and 1.2, so 0.7999995 from inexact arithmetic
    // is accepted and then clamped to 0.8.
    if (!std::isfinite(c.speed) || c.speed < 0.799999 || c.speed > 1.200001) {
        return Error{"o andamento vai de 20% mais lento a 20% mais rapido"};
    }
    // Four decimals give one stored value to speeds that are nearly equal: 0.912345 becomes
    // 9123.45, then 9123, then 0.9123. The equality test in change_key_tempo relies on this to
    // recognise a repeated tempo.
    const double speed = std::round(std::clamp(c.speed, 0.8, 1.2) * 10000.0) / 10000.0;
    return change_key_tempo(s, c.row, std::nullopt, speed, "o andamento");
}

HostOutcome handle_cmd(HostState& s, cmd::SetClickSub& c)
{
    // This range also protects the name lookup at the end, which uses c.sub - 1 as its index.
    if (c.sub < 1 || c.sub > 4) return Error{"a subdivisao do clique vai de 1 (normal) a 4 (semicolcheia)"};
    if (auto unlocked = require_unlocked(s); !unlocked) return std::move(unlocked).error();
    auto target = target_row(s, c.row);
    if (!target) return std::move(target).error();
    const bool current = is_current(s, *target);
    if (current && !transport_stopped(s)) return Error{"pare a musica para mudar a subdivisao do clique"};
    auto song = row_library_song(s, *target);
    if (!song) return std::move(song).error();
    // Comes before the click track test, so asking for the value already stored succeeds even for
    // a song without a click.
    if ((*song)->click_sub == c.sub) return HostReply{ReplyOk{}};
    const bool has_click = std::any_of((*song)->tracks.begin(), (*song)->tracks.end(),
                                       [](const SongTrack& t) { return t.role.is_click(); });
    if (!has_click) return Error{"esta musica nao tem faixa de clique"};
    if (current) save_mix_before_change(s);
    const std::filesystem::path folder = (*song)->folder;
    if (auto saved = save_song_click_sub(folder, c.sub); !saved) return std::move(saved).error();
    (*song)->click_sub = c.sub;
    if (auto refreshed = refresh_rows(s, folder, *target, current); !refreshed) return std::move(refreshed).error();
    // A subdivision of 3 reads index 2, "Tercina (x3)".
    log_host_message(s, "Clique: " + std::string(kClickSubNames[c.sub - 1]) + ".");
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::SetCountIn& c)
{
    if (auto unlocked = require_unlocked(s); !unlocked) return std::move(unlocked).error();
    auto target = target_row(s, c.row);
    if (!target) return std::move(target).error();
    auto song = row_library_song(s, *target);
    if (!song) return std::move(song).error();
    const SongMap& map = (*song)->map;
    // The grid is tested first because the next condition reads through it. A first beat at 0
    // leaves nothing before the music to switch on or off, and a map without sections is refused
    // the same way.
    if (!map.grid || map.grid->first_beat == 0 || map.sections.empty()) {
        return Error{"esta musica nao tem contagem de entrada (ela ja comeca no primeiro tempo)"};
    }
    const bool current = is_current(s, *target);
    if (current && !transport_stopped(s)) return Error{"pare a musica para ligar ou desligar a contagem dela"};
    const std::filesystem::path folder = (*song)->folder;
    // The command says "on" while the map stores the opposite, so c.on true clears no_count_in.
    if (auto saved = save_song_count_in(folder, c.on); !saved) return std::move(saved).error();
    (*song)->map.no_count_in = !c.on;
    if (auto refreshed = refresh_rows(s, folder, *target, current); !refreshed) return std::move(refreshed).error();
    return HostReply{ReplyOk{}};
}

}  // namespace tavrilen::library
