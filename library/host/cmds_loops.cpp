/*
 * Plays loops between songs, imports them and places them as setlist rows. LoopPlay installs a
 * loop straight into the engine and records it in s.loop_playback, leaving the player's own record
 * of its song alone. LoopStop relies on that record: it clears the loop, stops playback and loads
 * the player's current entry again. LoopToSetlist edits the open setlist in memory when the name
 * matches, and otherwise loads, changes and saves the file of the other one.
 */
#include "library/host/cmds_loops.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "engine/bus.h"
#include "engine/data_folder.h"
#include "engine/song_control.h"
#include "engine/transport.h"
#include "library/host/cmds_library.h"
#include "library/host/library.h"
#include "library/host/loop_rows.h"
#include "library/loops/loop_library.h"
#include "library/loops/loop_playback.h"
#include "library/song/text_trim.h"

namespace tavrilen::library {

namespace {

// How long LoopPlay waits after asking a running transport to stop, before it prepares and
// installs the loop.
constexpr auto kStopSettle = std::chrono::milliseconds(60);

HostOutcome answer_ok() { return HostReply{ReplyOk{}}; }

/** Inserts at min(index, rows) or appends.  */
Result<void> place_row(Setlist& setlist, const std::optional<std::uint64_t>& index, std::string row)
{
    if (!index) {
        setlist_push_row(setlist, std::move(row));
        return ok();
    }
    // The minimum is taken in 64 bits before narrowing, so a huge index can't wrap to a small one.
    // With 3 rows, index 9 becomes 3, which is the end.
    const std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(*index, setlist.songs.size()));
    return setlist_insert_row(setlist, at, std::move(row));
}

}  // namespace

HostOutcome handle_cmd(HostState& s, cmd::LoopPlay& c)
{
    auto dir = loops_dir(s);
    if (!dir) return std::move(dir).error();
    auto file = resolve_loop_file(*dir, c.file);
    if (!file) return std::move(file).error();
    auto eng = require_engine(s);
    if (!eng) return std::move(eng).error();
    engine::Engine& engine = **eng;

    auto folder = prepare_loop_song(engine::data_folder(), *file, loop_target_rate(s));
    if (!folder) return std::move(folder).error();
    const std::filesystem::path click = *folder / kLoopClickFile;
    // The repeat plan is made before anything is stopped, so a loop that can't be repeated leaves
    // the current playback running.
    auto valid = loop_repeat_plan(engine::engine_sample_rate(engine), click);
    if (!valid) return std::move(valid).error();

    if (!transport_stopped(s)) {
        engine::stop_playback(*engine.transport);
        std::this_thread::sleep_for(kStopSettle);
    }
    std::vector<engine::TrackEntry> tracks{{click, engine::StripKind::Click},
                                           {*folder / kLoopBackingFile, engine::StripKind::Vs}};
    auto ready = engine::prepare_song(engine, std::move(tracks), std::move(*valid), std::nullopt);
    if (!ready) return std::move(ready).error();
    (void)engine::install_song(engine, std::move(*ready));
    engine::Transport& t = *engine.transport;
    // The count is raised before the command is stored with release order, so a reader that
    // acquires Play also sees the new count.
    t.play_count.fetch_add(1, std::memory_order_acq_rel);
    t.command.store(static_cast<std::uint8_t>(engine::TransportCommand::Play), std::memory_order_release);
    // Set only once the loop is installed and started; every earlier failure returns without
    // touching the record.
    s.loop_playback = PlayingLoop{c.file, click};
    return answer_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::LoopStop&)
{
    // Reads and clears the record in one step. A second stop finds nothing and answers ok without
    // touching a song that may be playing, and a reload that fails below still leaves the loop
    // forgotten.
    if (!std::exchange(s.loop_playback, std::nullopt)) return answer_ok();
    if (!s.engine) return answer_ok();
    engine::stop_playback(*s.engine->transport);
    // The engine still holds the loop while the player believes its song is loaded, so loading the
    // same entry again brings the two back together.
    if (s.player && s.player->loaded) {
        auto reloaded = load_entry(*s.player, *s.engine, s.player->current);
        if (!reloaded) return std::move(reloaded).error();
    }
    return answer_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::LoopImport& c)
{
    auto dir = loops_dir(s);
    if (!dir) return std::move(dir).error();
    const std::string source(trim_white_space(c.path));
    // Any text other than "6/8", an empty one included, is imported as not six-eight.
    const bool six_eight = trim_white_space(c.meter) == "6/8";
    auto imported = import_loop(*dir, source, c.name, c.bpm, six_eight);
    if (!imported) return std::move(imported).error();
    // The list is read from the folder again, so it shows the new file under the name import_loop
    // gave it.
    s.loops = list_loops(*dir);
    log_host_message(s, "loop salvo: " + *imported);
    return answer_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::LoopToSetlist& c)
{
    if (!loop_row_available(s, c.file)) return Error{"esse loop nao esta na pasta LOOPS"};
    std::string row = std::string(kLoopRowPrefix) + c.file;
    if (c.setlist == s.setlist.name) {
        if (auto placed = place_row(s.setlist, c.index, std::move(row)); !placed) return std::move(placed).error();
        rebuild_player_list(s);
        // A setlist without a name has no file to go to, so the row then stays in memory only.
        if (!is_blank(s.setlist.name)) {
            if (auto saved = save_setlist_unattended(s); !saved) return std::move(saved).error();
        }
    } else {
        std::optional<SetlistFile> found;
        for (SetlistFile& f : list_setlists(s.setlists_dir)) {
            if (f.name == c.setlist) {
                found = std::move(f);
                break;
            }
        }
        if (!found) return Error{"nao achei o setlist '" + c.setlist + "'"};
        auto loaded = load_setlist(found->path);
        if (!loaded) return std::move(loaded).error();
        // The change is made on a loaded copy, so a row that can't be placed leaves the file as it
        // was.
        if (auto placed = place_row(*loaded, c.index, std::move(row)); !placed) return std::move(placed).error();
        auto saved = save_setlist(*loaded, s.setlists_dir);
        if (!saved) return std::move(saved).error();
    }
    // Either branch may have written a setlist file, so the cached list is dropped.
    s.saved_setlists_cache.reset();
    log_host_message(s, "loop colocado no setlist '" + c.setlist + "'");
    return answer_ok();
}

}  // namespace tavrilen::library
