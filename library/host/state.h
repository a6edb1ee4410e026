// HostState: everything the host thread "host-do-motor" owns, and the shared host operations
// the command handlers, the tick and the snapshot use on it.
//
// Only the host thread touches a HostState; nothing here locks. Tests build one directly and
// drive it without the thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/record.h"
#include "library/host/jobs.h"
#include "library/host/mix_saver.h"
#include "library/host/player.h"
#include "library/host/snapshot_reply.h"
#include "library/host/song_lyrics.h"
#include "library/loops/loop_item.h"
#include "library/song/app_config.h"
#include "library/song/auto_outcome.h"
#include "library/song/setlist.h"
#include "library/song/song_config.h"
#include "library/song/song_library.h"
#include "library/speech/recognizer.h"
#include "platform/channel.h"
#include "platform/result.h"

namespace tavrilen::library {

using HostClock = std::chrono::steady_clock;

inline constexpr std::size_t kMessageLogSize = 30;
inline constexpr std::string_view kDefaultSetlistName = "Culto";

/** A loop played between songs, outside the setlist.  */
struct PlayingLoop {
    std::string file;                    // the loop file, relative to the loop folder
    std::filesystem::path click_path;    // full path of the loop's first track file
};

/** The names of the saved setlists and when they were read.  */
struct SavedSetlistsCache {
    std::vector<std::string> names;
    HostClock::time_point read_at;
};

/** The length of the last song measured for the snapshot.  */
struct SongLengthCache {
    std::filesystem::path folder;
    std::uint64_t frames = 0;
};

/** A song's folder with the key and tempo a preparation was started for.  */
struct PreparationKey {
    std::filesystem::path folder;
    std::int8_t transpose = 0;
    double speed = 1.0;
};

/** A `select`'s reply, held until its song is installed (or the `select` is dropped).  */
struct HeldSelect {
    std::uint64_t number = 0;  // the player's number of the `select`
    platform::OneshotSender<Result<HostReply>> reply;
};

struct HostState {
    HostState() = default;
    HostState(const HostState&) = delete;
    HostState& operator=(const HostState&) = delete;

    AppConfig config;
    std::filesystem::path config_path;
    std::filesystem::path setlists_dir;
    Setlist setlist = new_setlist(std::string(kDefaultSetlistName));
    // The saved file the setlist was loaded from or last saved to; automatic saves write only
    // there, never over another setlist saved under the same name.
    std::optional<std::filesystem::path> setlist_file;
    std::vector<std::string> messages;  // oldest first, at most 30
    std::unique_ptr<engine::Engine> engine;
    std::optional<std::string> engine_error;
    std::unique_ptr<Player> player;
    // A `select`, `next` or `prev` whose song is not ready answers once it is installed: the
    // receive loop holds its reply (select_replies_wait), the handler names the change
    // (select_to_hold), and the replies wait in held_selects. Without the receive loop (handlers
    // called directly) the command loads its song before it returns.
    bool select_replies_wait = false;
    std::optional<std::uint64_t> select_to_hold;
    std::vector<HeldSelect> held_selects;
    std::unique_ptr<engine::Recorder> recorder;
    std::optional<std::string> recorder_error;
    std::optional<Library> library;
    std::optional<std::string> library_error;
    std::vector<LoopItem> loops;
    // The loops folder of the songs folder as text, and the songs folder it was found in: found
    // when the library loads (reload_library) or the root is new, not by every poll.
    std::string loops_dir;
    std::optional<std::filesystem::path> loops_dir_root;
    std::vector<GroupCfg> groups;
    std::optional<std::filesystem::path> groups_song;
    float vs_master = 1.0F;
    bool locked = false;
    bool auto_advance = true;
    std::optional<HostClock::time_point> mix_dirty_since;
    bool prep_check = true;
    std::optional<Job<AutoOutcome>> listen_job;
    // Loads the speech model for the guide-listening job and the chart listening of the
    // song-making jobs; empty: the model file is found (or fetched) and loaded with the
    // recogniser. Drivers set a replaying fake here.
    SpeechLoader speech_loader;
    // Where the guide-listening job fetches the speech model from when no model file is found;
    // empty: the model server. Tests point it at a server of their own.
    std::string speech_model_url;
    std::optional<Job<SeparationReport>> separation_job;
    std::optional<Job<std::uint32_t>> prep_job;
    std::optional<Job<std::vector<std::string>>> chart_job;
    std::vector<std::filesystem::path> prepared_songs;
    std::optional<PreparationKey> prep_job_key;       // what the running preparation prepares
    std::vector<PreparationKey> failed_preparations;  // not started again until key, tempo or library change
    std::optional<SavedSetlistsCache> saved_setlists_cache;
    std::optional<PlayingLoop> loop_playback;
    std::optional<SongLengthCache> song_length_cache;
    std::optional<SongLyricsCache> lyrics_cache;  // see song_lyrics.h
    std::optional<SongChart> chart_cache;         // see song_chart.h
    ColdRevCache cold_rev_cache;
    // +1 at every change of the library, its error or the songs folder (mark_library_changed);
    // the snapshot's library view is rebuilt only when it moved.
    std::uint64_t library_rev = 0;
    struct LibraryViewCache {
        std::uint64_t rev = 0;
        const Song* songs = nullptr;  // where the songs were, as a second check
        std::size_t count = 0;
        SharedLibraryView view;
    };
    std::optional<LibraryViewCache> library_view_cache;
    MixSaver mix_saver;
};

/** Logs the text (info, target library::host) and appends it to the message log, dropping the
    oldest beyond 30.  [host] */
void log_host_message(HostState& s, std::string text);

/** log_host_message with "mix desta musica salva".  [host] */
void log_mix_saved(HostState& s);

/** Tells each failure the mix saver kept (MixSaver::take_failures) in the message log: "nao
    consegui gravar a mix de '{song}': {reason}". The mix stays as it is in the mixer.  [host] */
void log_mix_save_failures(HostState& s);

/** Whether flush_mix waits for the write.  */
enum class MixWait : std::uint8_t { no, yes };

/** Saves the loaded song's pending mixer changes (when marked) into its song.json through the
    mix saver; with MixWait::yes waits and returns the write's outcome. Updates the library's
    copy of the song at once.  [host] */
Result<void> flush_mix(HostState& s, MixWait wait);

/** Adopts a newly loaded song's groups and master gain, then pushes the group gains and mutes
    into the engine's strips.  [host] */
void sync_song_groups(HostState& s);

/** The running engine, or "o motor de audio nao esta rodando (configure as interfaces no
    Setup)".  [host] */
[[nodiscard]] Result<engine::Engine*> require_engine(HostState& s);

/** "o mixer esta bloqueado: desbloqueie para alterar" while the mixer is locked.  [host] */
[[nodiscard]] Result<void> require_unlocked(const HostState& s);

/** True without an engine, or when its transport is neither playing nor paused.  [host] */
[[nodiscard]] bool transport_stopped(const HostState& s);

/** The entry of a file in a song document's track map, the default inserted when absent.  [any] */
TrackCfg& track_cfg_entry(std::map<std::string, TrackCfg>& tracks, const std::string& file);

/** The library song whose folder equals `folder` (component by component); nullptr when none.  [host] */
[[nodiscard]] Song* library_song_by_folder(HostState& s, const std::filesystem::path& folder);

/** Says the library (a song of it, its warnings or error) or the songs folder changed: what the
    polls show of it is made again. Every change of s.library goes with one.  [host] */
inline void mark_library_changed(HostState& s) { ++s.library_rev; }

/** Builds the start state (start values, configuration from `config_path` with its warning as
    the first message).  [host] */
void init_host_state(HostState& s, std::filesystem::path config_path, std::filesystem::path setlists_dir);

/** The host's shutdown: waits for the pending mix, drops the player, stops the engine, then the
    rest (jobs are not waited for).  [host] */
void shutdown_host_state(HostState& s);

}  // namespace tavrilen::library
