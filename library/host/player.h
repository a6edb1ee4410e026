// The player: which setlist song is installed in the engine and how it plays.
//
// Aims
//   The player holds one playable Song per playable setlist row (its entries), the song now in
//   the engine (LoadedSong: played whole, or by an arrangement whose live timeline the live
//   changes rewrite), a prepared copy of the next entry (Preload), its warnings and a live
//   change held back while an engine switch is pending (PendingAction). It loads entries (with
//   their stored mix), moves through the setlist, seeks, switches the guide language, and is
//   the single entry point of every live change of an arranged song (live.h does the planning).
//
// Threads
//   Lives inside the host's state and runs on the host thread only [host]. The engine is reached
//   through its control operations and its shared transport block. The next entry is prepared
//   on a job thread of its own ("pre-carga", jobs.h) from a copy of the entry, so that opening
//   its files never holds up the host's answers; the tick takes the result. An entry asked for
//   by `select`, `next` or `prev`, or reached at a song's end, that is not ready is prepared the
//   same way and installed by the tick; the host answers every other command meanwhile and
//   answers the command once its song is installed.
//   A prepared song that is no longer wanted is let go on a short-lived thread ("descarte"):
//   stopping its track readers and freeing its buffers never holds the host.
//
// Lifecycle
//   Exists only while the engine runs: created empty by the first rebuild of the entries with a
//   running engine, dropped when the engine stops or restarts. A failed load leaves the earlier
//   song installed. The next entry is prepared while the current one plays: every load starts
//   its preparation, and the tick makes the result the Preload while it is still wanted; a
//   result for entries rebuilt since (the generation moved) or for an entry that is no longer
//   the next one is dropped. A load of the entry under preparation waits for it rather than
//   build it a second time. A preparation that fails is tried again only after a back-off (or
//   once the entries are rebuilt), and a warning equal to the last one is not listed again, so
//   the warnings stay short.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_state.h"
#include "library/host/jobs.h"
#include "library/song/arranged.h"
#include "library/song/cues.h"
#include "library/song/guide_cues.h"
#include "library/song/song.h"
#include "library/song/song_config.h"
#include "platform/result.h"

namespace tavrilen::library {

// ---- the player -------------------------------------------------------------------------------------

/** The song installed in the engine.  */
struct LoadedSong {
    std::optional<ArrangedPlan> arranged;  // none: the files play whole
    std::vector<std::shared_ptr<engine::StripControls>> strips;  // one per played file
    std::vector<std::filesystem::path> tracks;                   // played files, strip order
    std::vector<engine::StripKind> kinds;                        // strip kinds, strip order

    [[nodiscard]] bool is_arranged() const { return arranged.has_value(); }
};

/** A prepared entry: the engine's ready song, its LoadedSong and its warnings.  */
struct Playable {
    engine::ReadySong ready;
    LoadedSong song;
    std::vector<std::string> warnings;
};

/** The prepared next entry.  */
struct Preload {
    std::size_t index = 0;
    Playable playable;
};

/** The next entry being prepared on its job thread, for the entries of `generation`.  */
struct PreloadJob {
    Job<Playable> job;
    std::size_t index = 0;
    std::uint64_t generation = 0;
};

/** An entry asked for by `select` that was not ready: prepared on its job thread, installed by
    the tick. Every `select` waiting for it has its number in `waiting`.  */
struct PendingSelect {
    Job<Playable> job;
    std::size_t index = 0;
    std::uint64_t generation = 0;
    std::filesystem::path folder;  // the entry's song, to know it again after the entries changed
    std::string name;
    bool entry_replaced = false;   // the job prepares an entry replaced since
    std::vector<std::uint64_t> waiting;
    bool play = false;             // plays once installed, unless stopped meanwhile
    bool advance = false;          // the song before ended: it plays once installed
    std::uint64_t completed_at_start = 0;  // the engine's finished songs when it was asked for
};

/** How a song change was asked for: a `select`, a step (`next`, `prev`) or the advance at a
    song's end. A later change drops a waiting one with the text of its own kind.  */
enum class SongChange : std::uint8_t { select, step, advance };

/** What became of a waiting `select`: the load's warnings, or why its song was not installed.  */
struct SelectDone {
    std::uint64_t number = 0;
    std::size_t index = 0;
    Result<std::vector<std::string>> warnings;
    bool dropped = false;  // another change came first
};

namespace live_action {
struct JumpTo {
    std::uint32_t section = 0;
};
struct Queue {
    std::optional<std::uint32_t> section;  // none cancels the queued jump
};
struct SwitchMap {
    SongMap map;
};
struct Loop {
    bool on = false;
};
}  // namespace live_action

/** A live change of an arranged song, held while an engine switch is pending.  */
using PendingAction = std::variant<live_action::JumpTo, live_action::Queue, live_action::SwitchMap, live_action::Loop>;

inline constexpr std::size_t kMaxPlayerWarnings = 100;
/** The short-lived thread on which a prepared song that is no longer wanted is let go.  */
inline constexpr const char* kLetGoThreadName = "descarte";
inline constexpr auto kPreloadRetryAfter = std::chrono::seconds(5);
/** A `next` that names no row, arriving this soon after the tick moved on to the next song by
    itself, was pressed as the song ended: it is taken as done rather than skip the new song.  */
inline constexpr auto kNextAfterAdvance = std::chrono::milliseconds(1500);

struct Player {
    std::optional<LoadedSong> loaded;
    std::size_t current = 0;           // meaningful while a song is loaded
    std::optional<Preload> preload;
    std::optional<PreloadJob> preload_job;  // the preparation under way
    std::optional<PendingSelect> selecting; // the entry a `select` waits for
    std::uint64_t selects_made = 0;         // numbers the waiting `select`s
    std::vector<SelectDone> selects_done;   // outcomes the host has still to answer
    std::optional<std::uint64_t> advance_number;  // the change made by a song's end, while it waits
    std::uint64_t generation = 0;           // +1 whenever the entries or the guide language change
    std::vector<Song> entries;         // one per playable setlist row
    std::vector<std::string> warnings;
    std::optional<PendingAction> pending;
    std::uint64_t finished_seen = 0;   // completed-song counter at the last load
    Lang guide_language = Lang::Pt;
    bool auto_advance = true;
    // Back-off of a failed preparation of the next entry.
    std::optional<std::size_t> preload_failed_index;
    std::chrono::steady_clock::time_point preload_retry_at{};
    // When the tick moved on to the current song at the end of the one before; none after any
    // other load.
    std::optional<std::chrono::steady_clock::time_point> advanced_at;
};

/** Appends a warning unless it equals the last one; keeps at most kMaxPlayerWarnings (the
    oldest go).  [host] */
void add_player_warning(Player& p, std::string text);

/** Forgets a failed preparation so that the next preload tries at once.  [host] */
void clear_preload_backoff(Player& p);

/** After the entries were rebuilt: drops the Preload, makes the preparation under way stale
    and forgets a failed one.  [host] */
void forget_preload(Player& p);

/** Prepares `entry` to play at `rate` with the guide in `lang` (see the arranged play plan): a
    loop repeated for three hours, an arrangement with its count-in and spoken cues, or the
    whole files; subdivided clicks made first. Reads and writes the song's files only.  [host, job] */
[[nodiscard]] Result<Playable> build_playable(Song entry, Lang lang, std::uint32_t rate);

/** Installs entry `index` with its stored mix; its load warnings. "nao ha musica na posicao {}
    (o setlist tem {})"; a preparation error leaves the current song installed. A `select`
    waiting for this entry is answered with this load; one waiting for another is dropped (the
    later load wins).  [host] */
[[nodiscard]] Result<std::vector<std::string>> load_entry(Player& p, engine::Engine& engine, std::size_t index);

/** A change to entry `index` (a `select`, a step or the advance, playing it once installed
    when `play`): installed at once when it is ready (the Preload), else its preparation on a
    job thread (the one under way for it when there is one): the number of the change, whose
    outcome the tick puts in selects_done. An earlier change still waiting for another entry is
    dropped ("outra musica foi escolhida antes de '{}' carregar" by a `select`, "outra musica
    foi carregada antes de '{}' ficar pronta" by a step or an advance).
    "nao ha musica na posicao {} (o setlist tem {})".  [host] */
[[nodiscard]] Result<std::optional<std::uint64_t>> start_select(Player& p, engine::Engine& engine, std::size_t index,
                                                                SongChange kind = SongChange::select,
                                                                bool play = false);

/** Installs the entry the waiting `select`s asked for once its preparation has finished, and
    lists their outcome; one whose entry was replaced meanwhile is prepared again, one whose
    song left the entries fails ("o setlist mudou antes de '{}' carregar").  [host] */
void collect_select(Player& p, engine::Engine& engine);

/** Drops the waiting `select`s (their outcome: `why`).  [host] */
void drop_select(Player& p, const std::string& why);

/** Whether entry `index` can be installed at once (it is the Preload).  [host] */
[[nodiscard]] bool entry_ready(const Player& p, std::size_t index);

/** The entry the Preload is for: the one after the current song, entry 0 with none loaded.  [host] */
[[nodiscard]] std::size_t preload_index(const Player& p);

/** Starts preparing the entry after the current one (entry 0 when none is loaded) on its job
    thread unless it is ready, under way, or its last failure is younger than the back-off.  [host] */
void preload_next(Player& p, engine::Engine& engine);

/** Takes the outcome of a finished preparation: the Preload, or the warning "nao consegui
    pre-carregar '{}': {}" and the back-off; an outcome for rebuilt entries or for an entry that
    is no longer the next one is dropped.  [host] */
void collect_preload(Player& p);

/** Loads entry `index`, playing it when `keep_playing` (its warnings are not wanted).  [host] */
[[nodiscard]] Result<void> play_entry(Player& p, engine::Engine& engine, std::size_t index, bool keep_playing);

/** Loads the next entry, playing it when `keep_playing`; "esta e a ultima musica do setlist".  [host] */
[[nodiscard]] Result<void> next_entry(Player& p, engine::Engine& engine, bool keep_playing);

/** Loads the previous entry (the first one again at the first), playing it when `keep_playing`.  [host] */
[[nodiscard]] Result<void> previous_entry(Player& p, engine::Engine& engine, bool keep_playing);

/** Moves the loaded song to play frame `frame`, reloading first an arrangement changed
    live; "nenhuma musica carregada".  [host] */
[[nodiscard]] Result<void> seek_song(Player& p, engine::Engine& engine, std::uint64_t frame);

/** Switches the spoken guide: mutes the guide tracks of the other language at once and, for an
    arranged song with a dynamic guide, replaces its cues from the next bar.  [host] */
void set_guide_language(Player& p, engine::Engine& engine, Lang lang);

/** Live requests from commands (checked against the transport state first).  [host] */
[[nodiscard]] Result<void> request_jump(Player& p, engine::Engine& engine, std::uint32_t section);
[[nodiscard]] Result<void> request_queue_jump(Player& p, engine::Engine& engine, std::optional<std::uint32_t> section);
[[nodiscard]] Result<void> request_loop_on(Player& p, engine::Engine& engine);

/** Runs a live change now, or holds it while an engine switch is pending; "esta musica nao tem
    arranjo: marque as secoes primeiro" for a whole song or none.  [host] */
[[nodiscard]] Result<void> apply_live_action(Player& p, engine::Engine& engine, PendingAction action);

/** Carries out a live change (nothing without an arranged song).  [host] */
[[nodiscard]] Result<void> run_live_action(Player& p, engine::Engine& engine, PendingAction action);

/** Replaces entry `index` (dropping its preload); an index past the entries drops the song.  [host] */
void replace_entry(Player& p, std::size_t index, Song song);

/** A changed row entry: replaced, then switched live (playing or paused) or reloaded (stopped)
    when it is the current row.  [host] */
[[nodiscard]] Result<void> apply_row_entry(Player* p, engine::Engine* engine, Song song, std::size_t index,
                                           bool is_current_row, bool is_stopped);

/** Copies a stored mix (volumes, pans, roles, mute, solo, VS master) into the song's library
    entry.  [host] */
void apply_mix_to_song(Song& song, const SongConfig& mix);

/** The loaded song's folder and the document to store for its live mix (also copied back into
    the entry); none without a song.  [host] */
[[nodiscard]] std::optional<std::pair<std::filesystem::path, SongConfig>> capture_mix(Player& p, float master_gain);

/** Writes the live mix into song.json under the song-document lock; "nenhuma musica
    carregada".  [host] */
[[nodiscard]] Result<void> save_current_mix(Player& p, float master_gain);

/** The current entry, or nullptr without a loaded song.  [host] */
[[nodiscard]] const Song* current_entry(const Player& p);
[[nodiscard]] Song* current_entry(Player& p);

/** The first entry whose name equals `name` exactly; nullptr when none.  [any] */
[[nodiscard]] const Song* entry_by_name(std::span<const Song> entries, std::string_view name);

/** A copy of the song's folder.  [any] */
[[nodiscard]] inline std::filesystem::path entry_folder(const Song& song) { return song.folder; }

/** The transport's state: 1 playing, 2 paused, anything else stopped.  [any] */
[[nodiscard]] bool transport_is_playing(const engine::Engine& engine);
[[nodiscard]] bool transport_is_paused(const engine::Engine& engine);

/** Starts the installed song: the play counter up by one, then the command play.  [host] */
void start_transport(engine::Engine& engine);

}  // namespace tavrilen::library
