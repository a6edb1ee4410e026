/*
 * Holds the operations that the host's commands share on HostState: the message log, saving the
 * mix, applying group gains, checks before a command, start and shutdown. Mixer changes wait
 * behind the mix_dirty_since mark until flush_mix captures them from the player and passes them to
 * the mix saver. sync_song_groups clears that mark when another song is loaded, so a flush has to
 * come before it.
 */
#include "library/host/state.h"

#include <algorithm>
#include <utility>

#include "engine/logging.h"
#include "engine/transport.h"
#include "library/host/numbers.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace {

constexpr std::string_view kNoEngine = "o motor de audio nao esta rodando (configure as interfaces no Setup)";
constexpr auto kShutdownSaveBound = std::chrono::seconds(10);

}  // namespace

void log_host_message(HostState& s, std::string text)
{
    engine::logger("library::host")->info("{}", text);
    s.messages.push_back(std::move(text));
    // Trims from the front: with 31 messages and a limit of 30, the one oldest is erased.
    if (s.messages.size() > kMessageLogSize) {
        s.messages.erase(s.messages.begin(),
                         s.messages.begin() + static_cast<std::ptrdiff_t>(s.messages.size() - kMessageLogSize));
    }
}

void log_mix_saved(HostState& s) { log_host_message(s, "mix desta musica salva"); }

void log_mix_save_failures(HostState& s)
{
    for (MixSaveFailure& f : s.mix_saver.take_failures()) {
        log_host_message(s, "nao consegui gravar a mix de '" + platform::path_text(f.folder.filename()) + "': " + f.reason);
    }
}

Song* library_song_by_folder(HostState& s, const std::filesystem::path& folder)
{
    if (!s.library) return nullptr;
    // Counted even when no song matches, so a call costs the polls a rebuild of the library view.
    mark_library_changed(s);  // the caller may change the song
    for (Song& song : s.library->songs) {
        if (paths_equal(song.folder, folder)) return &song;
    }
    return nullptr;
}

Result<void> flush_mix(HostState& s, MixWait wait)
{
    // The mark is cleared before anything is captured or written, so a failed save is not tried
    // again by the next flush.
    const auto dirty = std::exchange(s.mix_dirty_since, std::nullopt);
    if (!dirty || !s.player) return ok();
    auto captured = capture_mix(*s.player, s.vs_master);
    if (!captured) return ok();
    auto& [folder, cfg] = *captured;

    // The library's copy is updated while cfg is whole, since the next statement moves its tracks
    // out.
    if (Song* song = library_song_by_folder(s, folder)) apply_mix_to_song(*song, cfg);

    PendingMix mix{folder, cfg.vs_master, s.groups, std::move(cfg.tracks)};
    if (wait == MixWait::yes) return s.mix_saver.save_and_wait(std::move(mix));
    s.mix_saver.save(std::move(mix));
    return ok();
}

void sync_song_groups(HostState& s)
{
    if (!s.player || !s.player->loaded) return;
    const Song* song = current_entry(*s.player);
    if (song == nullptr) return;
    // The folder's settings are read only when the loaded song changes, but the loop below sets
    // the strips' gains on every call.
    if (!s.groups_song || !paths_equal(*s.groups_song, song->folder)) {
        s.groups_song = song->folder;
        s.vs_master = song->vs_master;
        s.mix_dirty_since.reset();
        auto doc = read_song_config(song->folder);
        // Without a readable config the list becomes empty, so the previous song's groups do not
        // carry over.
        s.groups = doc ? std::move(doc->groups) : std::vector<GroupCfg>{};
    }
    LoadedSong& loaded = *s.player->loaded;
    const std::size_t n = std::min(loaded.strips.size(), loaded.tracks.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!loaded.strips[i]) continue;
        // A track in no group gets full gain and no mute, which also undoes what a group it has
        // left had set.
        float gain = 1.0F;
        bool mute = false;
        if (const SongTrack* t = find_track_by_path(*song, loaded.tracks[i])) {
            for (const GroupCfg& g : s.groups) {
                if (std::find(g.files.begin(), g.files.end(), t->file) == g.files.end()) continue;
                gain = gain_from_command(g.volume);
                mute = g.mute;
                // The first group that lists the file decides: in two groups with volumes of their
                // own, the second is ignored.
                break;
            }
        }
        loaded.strips[i]->group_gain.store(gain);
        loaded.strips[i]->group_mute.store(mute);
    }
}

Result<engine::Engine*> require_engine(HostState& s)
{
    if (!s.engine) return Error{std::string(kNoEngine)};
    return s.engine.get();
}

Result<void> require_unlocked(const HostState& s)
{
    if (s.locked) return Error{"o mixer esta bloqueado: desbloqueie para alterar"};
    return ok();
}

bool transport_stopped(const HostState& s)
{
    if (!s.engine) return true;
    return !transport_is_playing(*s.engine) && !transport_is_paused(*s.engine);
}

TrackCfg& track_cfg_entry(std::map<std::string, TrackCfg>& tracks, const std::string& file)
{
    // An entry already there is kept as it is. The reference survives later insertions into the
    // map, but not the erasing of this entry.
    return tracks.try_emplace(file).first->second;
}

void init_host_state(HostState& s, std::filesystem::path config_path, std::filesystem::path setlists_dir)
{
    ConfigLoad loaded = load_config(config_path);
    s.config = std::move(loaded.config);
    s.config_path = std::move(config_path);
    s.setlists_dir = std::move(setlists_dir);
    for (std::string& w : loaded.warnings) log_host_message(s, std::move(w));
}

// The mix is flushed first because flush_mix captures it from the player and saves nothing once
// the player is gone. The final wait on the saver is given a bound of 10 seconds.
void shutdown_host_state(HostState& s)
{
    (void)flush_mix(s, MixWait::yes);
    s.player.reset();
    s.engine.reset();
    s.mix_saver.wait_idle(std::chrono::duration_cast<std::chrono::milliseconds>(kShutdownSaveBound));
}

}  // namespace tavrilen::library
