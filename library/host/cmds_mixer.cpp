// Mixer and track commands.  [host]
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "engine/song_control.h"
#include "library/host/cmds_mixer.h"
#include "library/host/library.h"
#include "library/host/numbers.h"
#include "library/song/song_edits.h"
#include "library/song/text_trim.h"

namespace tavrilen::library {

namespace {

constexpr std::string_view kNoSong = "nenhuma musica carregada";

/** Volume of a group: a gain from a command, at most 4.  */
float group_volume(float v) { return std::min(gain_from_command(v), 4.0F); }

// The tests run left to right, so current_entry is called only with a player in place. A handler
// that has passed this check may use *s.player and the entry's folder without testing them again.
bool song_loaded(const HostState& s) { return s.player && s.player->loaded && current_entry(*s.player) != nullptr; }

}  // namespace

HostOutcome handle_cmd(HostState& s, cmd::SetTrack& c)
{
    if (!s.player) return Error{std::string(kNoSong)};
    // The index counts from zero and the message from one: index 9 is answered with "faixa 10".
    // The size test must come before strips[c.index], and an empty slot is refused like a missing
    // one because the next line dereferences it.
    if (!s.player->loaded || c.index >= s.player->loaded->strips.size() || !s.player->loaded->strips[c.index]) {
        return Error{"nao ha faixa " + std::to_string(c.index + 1)};
    }
    engine::StripControls& strip = *s.player->loaded->strips[c.index];
    if (c.volume) strip.volume.store(gain_from_command(*c.volume));
    if (c.pan) strip.pan.store(pan_from_command(*c.pan));
    if (c.mute) strip.mute.store(*c.mute);
    if (c.solo) strip.solo.store(*c.solo);
    // Each change moves the stamp forward, so a run of fader moves keeps putting the deferred save
    // off until the values rest.
    s.mix_dirty_since = HostClock::now();
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::SetVsMaster& c)
{
    s.vs_master = gain_from_command(c.value);
    if (s.engine) engine::set_master_gain(*s.engine, s.vs_master);
    if (song_loaded(s)) s.mix_dirty_since = HostClock::now();
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::SetGroups& c)
{
    if (!song_loaded(s)) return Error{std::string(kNoSong)};
    // Groups are checked and cleaned in a separate list, so an unnamed group late in the command
    // returns with s.groups and the file untouched.
    std::vector<GroupCfg> accepted;
    accepted.reserve(c.groups.size());
    for (GroupCfg g : c.groups) {
        g.name = std::string(trim_white_space(g.name));
        if (g.name.empty()) return Error{"de um nome ao grupo"};
        // A file stays in the first group that names it. Only earlier groups are searched, so a
        // repeat inside one group survives: after a group holding Click.wav, {Click, Pad, Pad}
        // becomes {Pad, Pad}.
        std::erase_if(g.files, [&](const std::string& file) {
            for (const GroupCfg& earlier : accepted) {
                if (std::find(earlier.files.begin(), earlier.files.end(), file) != earlier.files.end()) return true;
            }
            return false;
        });
        g.volume = group_volume(g.volume);
        accepted.push_back(std::move(g));
    }
    const Song* song = current_entry(*s.player);
    // Disk comes before memory: if the write fails, s.groups still holds the previous groups.
    if (auto saved = save_song_groups(song->folder, accepted); !saved) return std::move(saved).error();
    s.groups = std::move(accepted);
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::SetGroup& c)
{
    // No song check is needed here: an empty group list refuses index 0 as well.
    if (c.index >= s.groups.size()) return Error{"nao ha grupo " + std::to_string(c.index + 1)};
    GroupCfg& g = s.groups[c.index];
    if (c.volume) g.volume = group_volume(*c.volume);
    if (c.mute) g.mute = *c.mute;
    s.mix_dirty_since = HostClock::now();
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::SaveAdjustments&)
{
    if (!song_loaded(s)) return Error{std::string(kNoSong)};
    const std::filesystem::path folder = current_entry(*s.player)->folder;
    s.mix_dirty_since = HostClock::now();
    // The answer tells what happened on disk: a failed write is not reported as saved.
    if (auto saved = flush_mix(s, MixWait::yes); !saved) {
        return Error{"nao consegui gravar a mix em " + folder.string() + ": " + saved.error().message()};
    }
    log_mix_saved(s);
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::SetTrackRole& c)
{
    if (!song_loaded(s)) return Error{std::string(kNoSong)};
    // Reopening the song below replaces the live strips, so their values must be on disk first or
    // unsaved changes would be lost.
    if (auto saved = save_current_mix(*s.player, s.vs_master); !saved) return std::move(saved).error();
    const std::filesystem::path folder = current_entry(*s.player)->folder;
    {
        // One lock spans the read, the role change and the write, so no other holder can change
        // the document in between. It is released before the reload.
        std::lock_guard lock(song_document_lock());
        auto doc = read_song_config(folder);
        if (!doc) return std::move(doc).error();
        track_cfg_entry(doc->tracks, c.file).role = c.role;
        if (auto written = write_song_config(folder, *doc); !written) return std::move(written).error();
    }
    // The row is read before the lists are rebuilt, since it tells which song to reopen
    // afterwards.
    const std::optional<std::size_t> row = current_song_row(s);
    reload_library(s);
    rebuild_player_list(s);
    if (row) {
        if (auto opened = open_setlist_row(s, *row); !opened) return std::move(opened).error();
    }
    log_host_message(s, "papel de '" + c.file + "' alterado; a musica foi recarregada");
    return HostReply{ReplyOk{}};
}

}  // namespace tavrilen::library
