/*
 * Turns setlist entries into songs playing in the engine. build_playable prepares an entry,
 * usually on a job thread ahead of need; install_playable hands the result to the engine, restores
 * the stored mix and starts preparing the next entry. Player holds what they share: the entries,
 * the loaded song, one Preload with its job and one pending select, plus a generation number that
 * exposes work made from outdated entries. Nothing here takes a lock, so one thread must own the
 * Player. That thread has to call collect_preload and collect_select repeatedly, since finished
 * jobs are noticed only there.
 */
#include "library/host/player.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "engine/prepare.h"
#include "engine/reader.h"
#include "engine/song_control.h"
#include "engine/transport.h"
#include "library/host/live.h"
#include "library/host/numbers.h"
#include "library/host/loop_rows.h"
#include "library/loops/click_subdivision.h"
#include "library/song/prepared.h"
#include "library/song/song_edits.h"
#include "library/song/song_library.h"
#include "platform/thread_name.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

using TransportState = engine::TransportState;

// The acquire load lets the caller see what the engine wrote before it published this state.
std::uint8_t transport_state(const engine::Engine& engine)
{
    return engine.transport->state.load(std::memory_order_acquire);
}

std::vector<engine::TrackEntry> track_entries(const std::vector<PlayTrack>& tracks)
{
    std::vector<engine::TrackEntry> out;
    out.reserve(tracks.size());
    for (const PlayTrack& t : tracks) out.push_back({t.path, t.kind});
    return out;
}

/** The LoadedSong's file list and kinds from the prepared song (tracks that could not be opened
    are not in it; the dynamic guide comes last).  */
void describe_tracks(LoadedSong& song, const engine::ReadySong& ready)
{
    song.tracks.clear();
    song.kinds.clear();
    for (const engine::TrackEntry& t : ready.prepared.tracks) {
        song.tracks.push_back(t.path);
        song.kinds.push_back(t.kind);
    }
}

/** The song opened from frame 0 at `rate` with its track readers running.  */
Result<Playable> prepare(std::uint32_t rate, const std::vector<PlayTrack>& tracks,
                         std::optional<std::vector<engine::PlanSegment>> plan,
                         std::optional<std::vector<engine::CueClip>> cues)
{
    // Without a plan the file plays whole; without cues the song gets no dynamic guide.
    auto ready = engine::prepare_song(rate, track_entries(tracks), std::move(plan), std::move(cues));
    if (!ready) return std::move(ready).error();
    Playable out{std::move(*ready), LoadedSong{}, {}};
    // The warnings and track list are copied out here because install_playable later moves the
    // prepared song into the engine and still needs both.
    out.warnings = out.ready.prepared.warnings;
    describe_tracks(out.song, out.ready);
    return out;
}

// The repeat plan is measured on the first track alone and then applied to all of them, so an
// entry without tracks has to be refused first.
Result<Playable> build_loop(std::uint32_t rate, const Song& entry)
{
    const std::vector<PlayTrack> tracks = play_tracks(entry);
    if (tracks.empty()) return Error{"nao consegui medir o loop"};
    auto valid = loop_repeat_plan(rate, tracks.front().path);
    if (!valid) return std::move(valid).error();
    return prepare(rate, tracks, std::move(*valid), std::nullopt);
}

std::vector<engine::CueClip> to_engine_cues(const std::vector<PlacedCue>& cues)
{
    std::vector<engine::CueClip> out;
    out.reserve(cues.size());
    for (const PlacedCue& c : cues) out.push_back({c.clip, c.frame});
    return out;
}

// The stored values pass through the command filters, so a NaN volume in an entry becomes 0 and
// cannot reach the mix. A guide track is silent when it is muted or when its language is not the
// chosen one, whatever its stored mute says.
void apply_strip(engine::StripControls& c, const SongTrack& t, Lang guide_language)
{
    c.volume.store(gain_from_command(t.volume));
    c.pan.store(pan_from_command(t.pan));
    c.solo.store(t.solo);
    c.mute.store(t.mute || (t.role.is_guide() && t.role.lang() != guide_language));
}

Error with_message(std::string text) { return Error{std::move(text)}; }

// The position shown counts from 1: index 3 in a list of three reads as position 4 of 3.
Error no_entry(const Player& p, std::size_t index)
{
    return with_message("nao ha musica na posicao " + std::to_string(index + 1) + " (o setlist tem " +
                        std::to_string(p.entries.size()) + ")");
}

/** Lets prepared songs go on a thread of their own: their track readers are stopped and joined
    and their buffers freed there, not on the host thread. Without a thread they go here.  */
template <class T>
void let_go(T&& doomed)
{
    try {
        // The closure owns the songs, and the thread destroys it when it ends, so the body has
        // nothing to do but set the name. Detaching means that nobody waits for the release.
        std::thread([gone = std::forward<T>(doomed)] { platform::set_current_thread_name(kLetGoThreadName); }).detach();
    } catch (const std::system_error&) {
        // The lambda, and what it holds, went with the failed start.
    }
}

/** Drops the Preload (see let_go).  */
void drop_preload(Player& p)
{
    // The slot is emptied before the thread starts, so entry_ready is false from here on even
    // while the old song is still being freed.
    if (p.preload) let_go(std::exchange(p.preload, std::nullopt));
}

/** A preparation's outcome for entry `index`, still wanted: the Preload, or the warning and the
    back-off.  */
void settle_preload(Player& p, std::size_t index, Result<Playable> outcome)
{
    // A failure keeps the index and the time of the next attempt, which preload_next checks so
    // that a broken song is not tried on every call. The index must lie inside the entries,
    // because the warning reads the name there; both callers check it.
    if (!outcome) {
        drop_preload(p);
        p.preload_failed_index = index;
        p.preload_retry_at = std::chrono::steady_clock::now() + kPreloadRetryAfter;
        add_player_warning(p, "nao consegui pre-carregar '" + p.entries[index].name + "': " + outcome.error().message());
        return;
    }
    p.preload_failed_index.reset();
    p.preload = Preload{index, std::move(*outcome)};
}

/** True while entry `index` is being prepared for the Preload, from the setlist as it is.  */
bool preparing(const Player& p, std::size_t index)
{
    // A job from an older generation was started before the setlist or the guide language changed,
    // so its result may no longer fit.
    return p.preload_job && p.preload_job->index == index && p.preload_job->generation == p.generation;
}

/** The preparation under way of entry `index` (see preparing), taken from the Preload's slot.  */
std::optional<Job<Playable>> take_preload_job(Player& p, std::size_t index)
{
    if (!preparing(p, index)) return std::nullopt;
    // Moving the job out and emptying the slot leaves the caller as its only owner, so
    // collect_preload cannot take the same result.
    std::optional<Job<Playable>> job{std::move(p.preload_job->job)};
    p.preload_job.reset();
    return job;
}

/** Entry `index` ready to install: the Preload when it is for that entry, else the preparation
    under way for it (waited for: building it again here would take as long), else built here.  */
Result<Playable> take_playable(Player& p, engine::Engine& engine, std::size_t index)
{
    // The Preload leaves its slot whether it fits or not: one for another entry would be out of
    // date after this load anyway.
    std::optional<Preload> preload = std::exchange(p.preload, std::nullopt);
    if (preload && preload->index == index) return std::move(preload->playable);
    if (preload) let_go(std::move(preload));
    if (std::optional<Job<Playable>> running = take_preload_job(p, index)) {
        JobPoll<Playable> done = wait_job(*running);
        // A finished job is final even when it failed, and its error goes to the caller. Only a
        // job that vanished without an outcome falls through to a fresh build.
        if (done.state == JobState::finished) return std::move(*done.outcome);
    }
    // This build runs on the calling thread and blocks it until the song is ready.
    return build_playable(p.entries[index], p.guide_language, engine::engine_sample_rate(engine));
}

/** Entry `index` prepared on a job thread of its own.  */
Result<Job<Playable>> start_build(const Player& p, engine::Engine& engine, std::size_t index)
{
    const Song& entry = p.entries[index];
    // The job gets its own copies of the entry, language and rate, because the Player may change
    // them while it runs.
    return start_job<Playable>(
        kPreloadJob.thread_name, entry.name, entry.folder,
        [entry, lang = p.guide_language, rate = engine::engine_sample_rate(engine)](JobProgressCell&) {
            return build_playable(entry, lang, rate);
        });
}

/** The waiting `select`s of `sel` are answered with `outcome`.  */
void settle_select(Player& p, const PendingSelect& sel, const Result<std::vector<std::string>>& outcome,
                   bool dropped = false)
{
    // Several requests may have joined one select, and each number gets its own answer. `dropped`
    // tells a select that was overtaken from one that failed.
    for (const std::uint64_t n : sel.waiting) p.selects_done.push_back(SelectDone{n, sel.index, outcome, dropped});
}

/** A waiting `select` whose preparation still holds for entry `index` as it is now.  */
bool select_holds(const Player& p, const PendingSelect& sel, std::size_t index)
{
    // entry_replaced is needed beside the generation because replace_entry changes a single entry
    // without raising the generation.
    return sel.index == index && sel.generation == p.generation && !sel.entry_replaced;
}

/** Installs a prepared entry with its stored mix and starts preparing the next one; its
    warnings.  */
std::vector<std::string> install_playable(Player& p, engine::Engine& engine, std::size_t index, Playable playable)
{
    LoadedSong song = std::move(playable.song);
    std::vector<std::string> warnings = std::move(playable.warnings);
    // The engine takes over the prepared song here, so the parts still needed were moved out
    // above. The strips it returns match the tracks by position; the shorter of the two lengths
    // limits the loop below.
    song.strips = engine::install_song(engine, std::move(playable.ready));

    const Song& entry = p.entries[index];
    const std::size_t n = std::min(song.strips.size(), song.tracks.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!song.strips[i]) continue;
        // A track that the entry does not list keeps the strip values it got from install_song.
        if (const SongTrack* t = find_track_by_path(entry, song.tracks[i])) {
            apply_strip(*song.strips[i], *t, p.guide_language);
        }
    }
    engine::set_master_gain(engine, gain_from_command(entry.vs_master));
    // Taking the count as it stands now keeps songs that ended earlier from being read as the end
    // of this one.
    p.finished_seen = engine.transport->completed_songs.load(std::memory_order_acquire);
    // The loaded song and its index must be in place before preload_next, which derives the next
    // entry from them.
    p.loaded = std::move(song);
    p.current = index;
    p.pending.reset();
    p.advanced_at.reset();
    // Replaces the previous song's warnings. This comes before preload_next, which may add one of
    // its own; that one stays in the Player and is not in the returned list.
    p.warnings = warnings;
    preload_next(p, engine);
    return warnings;
}

}  // namespace

// ---- warnings and back-off --------------------------------------------------------------------------

void add_player_warning(Player& p, std::string text)
{
    // Only the latest warning is compared, so A, A is listed once while A, B, A is listed three
    // times.
    if (!p.warnings.empty() && p.warnings.back() == text) return;
    p.warnings.push_back(std::move(text));
    if (p.warnings.size() > kMaxPlayerWarnings) {
        p.warnings.erase(p.warnings.begin(),
                         p.warnings.begin() + static_cast<std::ptrdiff_t>(p.warnings.size() - kMaxPlayerWarnings));
    }
}

// The retry time may stay as it is: preload_next looks at it only when the failed index matches.
void clear_preload_backoff(Player& p) { p.preload_failed_index.reset(); }

void forget_preload(Player& p)
{
    drop_preload(p);
    // The raised generation also outdates a running job and a pending select. The job ends by
    // itself and collect_preload discards its result, while collect_select prepares its entry
    // again.
    ++p.generation;
    clear_preload_backoff(p);
}

// ---- preparation and loading --------------------------------------------------------------------------

Result<Playable> build_playable(Song entry, Lang lang, std::uint32_t rate)
{
    // The entry is a copy, so the speed and the click subdivision set here stay out of the
    // Player's list. The speed comes first because everything below is built from this entry.
    entry.speed_in_force = play_speed(entry);
    if (entry.is_loop) return build_loop(rate, entry);

    std::vector<std::string> sub_warnings = apply_click_subdivision(entry);
    // Three outcomes are possible: a plan, success without a plan for a song that has no
    // arrangement, or an error. The last two both go on to the whole file, but only the error adds
    // a warning.
    auto arranged = build_arranged_plan(entry, lang, rate);
    if (arranged && *arranged) {
        ArrangedPlan& plan = **arranged;
        std::optional<std::vector<engine::CueClip>> cues;
        // A dynamic guide without any cues passes an empty list and not nothing, so the engine can
        // still tell it from a song that has no dynamic guide.
        if (plan.dynamic_guide) cues = to_engine_cues(plan.cues ? *plan.cues : std::vector<PlacedCue>{});
        // The segments are copied here because the plan itself is kept below as the song's live
        // arrangement.
        auto ready = prepare(rate, plan.tracks, plan.plan, std::move(cues));
        if (!ready) return std::move(ready).error();
        ready->warnings.insert(ready->warnings.end(), plan.warnings.begin(), plan.warnings.end());
        ready->warnings.insert(ready->warnings.end(), sub_warnings.begin(), sub_warnings.end());
        // The song starts without live changes: nothing pending, nothing queued, and changed_live
        // false, so a first seek does not have to load it again.
        plan.pending_change.reset();
        plan.queued_section.reset();
        plan.changed_live = false;
        plan.timeline.loop = true;
        ready->song.arranged = std::move(plan);
        return ready;
    }
    if (!arranged) {
        sub_warnings.push_back("o arranjo nao pode ser montado (" + arranged.error().message() +
                               "): a musica toca inteira, sem arranjo");
    }
    auto ready = prepare(rate, play_tracks(entry), std::nullopt, std::nullopt);
    if (!ready) return std::move(ready).error();
    ready->warnings.insert(ready->warnings.end(), sub_warnings.begin(), sub_warnings.end());
    return ready;
}

// Loads an entry before returning, waiting for a running preparation if there is one. A pending
// select is always resolved on the way: it is answered as dropped when it was for something else,
// or with this load's outcome when it was for this entry. An index out of range leaves the select
// untouched.
Result<std::vector<std::string>> load_entry(Player& p, engine::Engine& engine, std::size_t index)
{
    if (index >= p.entries.size()) return no_entry(p, index);
    // The select leaves its slot first, because install_playable calls preload_next, which would
    // otherwise still see it as pending.
    std::optional<PendingSelect> sel = std::exchange(p.selecting, std::nullopt);
    if (sel && !select_holds(p, *sel, index)) {
        settle_select(p, *sel, Error{"outra musica foi carregada antes de '" + sel->name + "' ficar pronta"}, true);
        sel.reset();
    }
    // Starting from this error covers a job that ends without an outcome: nothing overwrites it
    // and the load fails with that text.
    Result<Playable> playable = Error{kPreloadJob.vanished_text};
    if (sel) {
        // The entry a `select` waits for: its preparation is waited for rather than made again.
        JobPoll<Playable> done = wait_job(sel->job);
        if (done.state == JobState::finished) playable = std::move(*done.outcome);
    } else {
        playable = take_playable(p, engine, index);
    }
    if (!playable) {
        if (sel) settle_select(p, *sel, playable.error());
        return std::move(playable).error();
    }
    std::vector<std::string> warnings = install_playable(p, engine, index, std::move(*playable));
    if (sel && sel->advance) {
        start_transport(engine);
        // Set only after the installation, which clears advanced_at.
        p.advanced_at = std::chrono::steady_clock::now();
    }
    if (sel) settle_select(p, *sel, warnings);
    return warnings;
}

// Returns the request's number at once; the outcome arrives under that number in selects_done. A
// Preload that is ready is installed within this call, and anything else is left for
// collect_select. On an error return the number gets no answer there.
Result<std::optional<std::uint64_t>> start_select(Player& p, engine::Engine& engine, std::size_t index,
                                                  SongChange kind, bool play)
{
    if (index >= p.entries.size()) return no_entry(p, index);
    const std::uint64_t number = ++p.selects_made;
    const bool advance = kind == SongChange::advance;
    // A repeated request for the same entry joins the running one. The wishes add up: if any of
    // them asked to play, the song will play.
    if (p.selecting && select_holds(p, *p.selecting, index)) {
        p.selecting->waiting.push_back(number);
        p.selecting->play = p.selecting->play || play;
        p.selecting->advance = p.selecting->advance || advance;
        return std::optional{number};
    }
    const Song& entry = p.entries[index];
    if (p.selecting) {
        // This also covers a select for the same index whose entry or generation has changed
        // since, as it no longer holds.
        drop_select(p, kind == SongChange::select
                           ? "outra musica foi escolhida antes de '" + p.selecting->name + "' carregar"
                           : "outra musica foi carregada antes de '" + p.selecting->name + "' ficar pronta");
    }
    if (entry_ready(p, index)) {
        auto loaded = load_entry(p, engine, index);
        if (!loaded) return std::move(loaded).error();
        if (play) start_transport(engine);
        if (advance) p.advanced_at = std::chrono::steady_clock::now();
        p.selects_done.push_back(SelectDone{number, index, std::move(*loaded)});
        return std::optional{number};
    }
    // The preparation under way becomes the select's.
    std::optional<Job<Playable>> job = take_preload_job(p, index);
    if (!job) {
        auto started = start_build(p, engine, index);
        if (!started) return std::move(started).error();
        job = std::move(*started);
    }
    // Name and folder are copied because the list may change before the job ends: the folder then
    // shows whether the same song still sits at this index. The count of completed songs lets
    // collect_select notice that the playing song ended meanwhile.
    p.selecting = PendingSelect{std::move(*job), index,   p.generation,
                                entry.folder,    entry.name, false,
                                {number},        play,       advance,
                                engine.transport->completed_songs.load(std::memory_order_acquire)};
    return std::optional{number};
}

// Meant to be called again and again: it returns at once while the job runs and acts only when it
// has ended.
void collect_select(Player& p, engine::Engine& engine)
{
    if (!p.selecting) return;
    JobPoll<Playable> polled = poll_job(p.selecting->job);
    if (polled.state == JobState::running) return;
    // The slot is emptied before anything is installed, so preload_next does not take this select
    // for one still preparing. It is filled again only when the entry has to be prepared anew.
    PendingSelect sel = std::move(*p.selecting);
    p.selecting.reset();
    // An index is only a position. If a song was inserted ahead, index 1 may now hold another
    // folder, and installing there would load the wrong entry.
    if (sel.index >= p.entries.size() || p.entries[sel.index].folder != sel.folder) {
        settle_select(p, sel, Error{"o setlist mudou antes de '" + sel.name + "' carregar"});
        return;
    }
    if (!select_holds(p, sel, sel.index)) {
        // Prepared from an entry that changed since: prepared again from the entry as it is now.
        if (polled.outcome) let_go(std::move(polled.outcome));
        auto started = start_build(p, engine, sel.index);
        if (!started) {
            settle_select(p, sel, std::move(started).error());
            return;
        }
        // The same waiting numbers move on to the new job, so the callers get one answer, for the
        // entry as it is now.
        sel.job = std::move(*started);
        sel.generation = p.generation;
        sel.entry_replaced = false;
        p.selecting = std::move(sel);
        return;
    }
    if (polled.state == JobState::vanished) {
        settle_select(p, sel, Error{kPreloadJob.vanished_text});
        return;
    }
    Result<Playable> outcome = std::move(*polled.outcome);
    if (!outcome) {
        settle_select(p, sel, outcome.error());
        return;
    }
    // A step pressed while playing plays on, or starts the next song when this one ended
    // meanwhile; a stop pressed meanwhile is kept.
    const bool play =
        sel.advance || (sel.play && (transport_is_playing(engine) ||
                                     engine.transport->completed_songs.load(std::memory_order_acquire) !=
                                         sel.completed_at_start));
    // The choice above had to be made before this call, since it asks about the song that was
    // playing until now. If 4 songs had ended when the select began and 5 have ended now, the new
    // one starts although the transport has stopped.
    std::vector<std::string> warnings = install_playable(p, engine, sel.index, std::move(*outcome));
    if (play) start_transport(engine);
    if (sel.advance) p.advanced_at = std::chrono::steady_clock::now();
    settle_select(p, sel, warnings);
}

void drop_select(Player& p, const std::string& why)
{
    if (!p.selecting) return;
    settle_select(p, *p.selecting, Error{why}, true);
    p.selecting.reset();  // its job finishes on its own thread, which then drops what it made
}

// A Preload carries no generation. Whatever makes it outdated drops it instead: forget_preload,
// replace_entry, or a new language for a dynamic guide.
bool entry_ready(const Player& p, std::size_t index) { return p.preload && p.preload->index == index; }

// Until a song is loaded `current` means nothing, so the first entry is the next one.
std::size_t preload_index(const Player& p) { return p.loaded ? p.current + 1 : 0; }

// Keeps at most one entry prepared ahead and can be called at any time: it returns early when the
// right one is ready, under way, or backing off.
void preload_next(Player& p, engine::Engine& engine)
{
    const std::size_t next = preload_index(p);
    if (next >= p.entries.size()) {
        drop_preload(p);
        p.preload_job.reset();
        return;
    }
    if (p.preload && p.preload->index == next) return;
    if (preparing(p, next)) return;
    if (p.selecting && select_holds(p, *p.selecting, next)) return;  // a `select` prepares it
    // The back-off holds for the failed entry alone. If entry 2 failed and entry 3 is next now,
    // that one starts without delay.
    if (p.preload_failed_index == next && std::chrono::steady_clock::now() < p.preload_retry_at) return;
    // A Preload of another entry is of no use any more; a preparation of another one is left to
    // finish on its own thread, which then drops what it made.
    drop_preload(p);
    auto started = start_build(p, engine, next);
    // A job that cannot start is treated like a failed preparation, with a warning and a back-off,
    // so it is not attempted again on each call.
    if (!started) {
        p.preload_job.reset();
        settle_preload(p, next, std::move(started).error());
        return;
    }
    p.preload_job = PreloadJob{std::move(*started), next, p.generation};
}

void collect_preload(Player& p)
{
    if (!p.preload_job) return;
    JobPoll<Playable> polled = poll_job(p.preload_job->job);
    if (polled.state == JobState::running) return;
    const PreloadJob done = std::move(*p.preload_job);
    p.preload_job.reset();
    // The result may have been overtaken. A job for entry 2 is useless once entry 5 is loaded, as
    // 6 is then next. The range check also protects the name lookup in settle_preload.
    const bool wanted = done.generation == p.generation && done.index == preload_index(p) && done.index < p.entries.size();
    if (!wanted) {
        if (polled.outcome) let_go(std::move(polled.outcome));
        return;
    }
    // A vanished job has no outcome, so this test must come before the outcome is read below.
    if (polled.state == JobState::vanished) {
        settle_preload(p, done.index, Error{kPreloadJob.vanished_text});
        return;
    }
    settle_preload(p, done.index, std::move(*polled.outcome));
}

void start_transport(engine::Engine& engine)
{
    engine::Transport& t = *engine.transport;
    // The count goes up before the command is published with release, so a reader that sees Play
    // through an acquire load also sees the new count.
    t.play_count.fetch_add(1, std::memory_order_acq_rel);
    t.command.store(static_cast<std::uint8_t>(engine::TransportCommand::Play), std::memory_order_release);
}

// Reads what the engine reports and not what was last asked, so just after start_transport it may
// still give the old state.
bool transport_is_playing(const engine::Engine& engine)
{
    return transport_state(engine) == static_cast<std::uint8_t>(TransportState::Playing);
}

bool transport_is_paused(const engine::Engine& engine)
{
    return transport_state(engine) == static_cast<std::uint8_t>(TransportState::Paused);
}

Result<void> play_entry(Player& p, engine::Engine& engine, std::size_t index, bool keep_playing)
{
    auto loaded = load_entry(p, engine, index);
    if (!loaded) return std::move(loaded).error();
    if (keep_playing) start_transport(engine);
    return ok();
}

// The list does not wrap around: a step past the last entry is an error and the current song stays
// loaded.
Result<void> next_entry(Player& p, engine::Engine& engine, bool keep_playing)
{
    const std::size_t target = p.loaded ? p.current + 1 : 0;
    if (target >= p.entries.size()) return with_message("esta e a ultima musica do setlist");
    return play_entry(p, engine, target, keep_playing);
}

Result<void> previous_entry(Player& p, engine::Engine& engine, bool keep_playing)
{
    // With nothing loaded, or at the first entry, the target is 0, which loads that entry from its
    // start; from entry 2 it is 1.
    return play_entry(p, engine, !p.loaded || p.current == 0 ? 0 : p.current - 1, keep_playing);
}

Result<void> seek_song(Player& p, engine::Engine& engine, std::uint64_t frame)
{
    if (!p.loaded) return with_message("nenhuma musica carregada");
    // Read before the possible reload, which replaces the song the question is about.
    const bool was_playing = transport_is_playing(engine);
    // Live jumps have altered the plan, so the frame would land on a changed timeline. Loading the
    // entry again brings back the arrangement as it was saved.
    if (p.loaded->arranged && p.loaded->arranged->changed_live) {
        auto reloaded = load_entry(p, engine, p.current);
        if (!reloaded) return std::move(reloaded).error();
    }
    // An action still waiting was meant for the old position and must not fire at the new one.
    p.pending.reset();
    if (auto r = engine::seek_to_frame(engine, frame, was_playing); !r) return r;
    // Reset only after the seek has succeeded, so a failed one leaves the timeline as it was.
    if (p.loaded && p.loaded->arranged) reset_live_timeline(*p.loaded->arranged);
    return ok();
}

void set_guide_language(Player& p, engine::Engine& engine, Lang lang)
{
    p.guide_language = lang;
    if (p.loaded) {
        const Song* entry = current_entry(p);
        LoadedSong& song = *p.loaded;
        const std::size_t n = std::min(song.strips.size(), song.tracks.size());
        for (std::size_t i = 0; entry != nullptr && i < n; ++i) {
            const SongTrack* t = find_track_by_path(*entry, song.tracks[i]);
            if (t == nullptr || !t->role.is_guide() || !song.strips[i]) continue;
            // The same rule as in apply_strip, taken from the entry's stored mute and not from the
            // strip's present value, which also reflects the language chosen before.
            song.strips[i]->mute.store(t->role.lang() != lang || t->mute);
        }
        if (song.arranged && entry != nullptr) {
            EngineSwitchTarget target(engine);
            // A failure here is only a warning: the guide tracks above have already changed, while
            // the spoken cues stay in the earlier language.
            if (auto r = live_guide_switch(*song.arranged, target, *entry, lang); !r) {
                add_player_warning(p, "os avisos de voz continuam no idioma anterior: " + r.error().message());
            }
        }
    }
    // Only spoken cues are fixed in one language during preparation. Any other Preload can stay,
    // since its guide tracks are muted for the language in force when it is installed.
    if (p.preload && p.preload->playable.song.arranged && p.preload->playable.song.arranged->dynamic_guide) {
        drop_preload(p);
    }
    // A preparation under way may be cutting its spoken cues in the other language.
    ++p.generation;
}

// ---- live requests ------------------------------------------------------------------------------------------

Result<void> request_jump(Player& p, engine::Engine& engine, std::uint32_t section)
{
    if (!transport_is_playing(engine) && !transport_is_paused(engine)) {
        return with_message("so da para saltar com a musica tocando (ou pausada)");
    }
    return apply_live_action(p, engine, live_action::JumpTo{section});
}

Result<void> request_queue_jump(Player& p, engine::Engine& engine, std::optional<std::uint32_t> section)
{
    if (!transport_is_playing(engine) && !transport_is_paused(engine)) {
        return with_message("so da para agendar um salto com a musica tocando (ou pausada)");
    }
    return apply_live_action(p, engine, live_action::Queue{section});
}

Result<void> request_loop_on(Player& p, engine::Engine& engine)
{
    // Stricter than the jumps, which are also accepted while paused.
    if (!transport_is_playing(engine)) return with_message("toque a musica para ligar o loop");
    return apply_live_action(p, engine, live_action::Loop{true});
}

Result<void> apply_live_action(Player& p, engine::Engine& engine, PendingAction action)
{
    if (!p.loaded || !p.loaded->arranged) return with_message("esta musica nao tem arranjo: marque as secoes primeiro");
    // While the engine still has a switch ahead, the new action waits and replaces one already
    // waiting, so the latest request wins. Success then means accepted, not yet carried out.
    if (engine::pending_switch_point(*engine.transport)) {
        p.pending = std::move(action);
        return ok();
    }
    p.pending.reset();
    return run_live_action(p, engine, std::move(action));
}

Result<void> run_live_action(Player& p, engine::Engine& engine, PendingAction action)
{
    // With no arrangement loaded there is nothing to change, and this counts as success;
    // apply_live_action is where the user gets the message.
    if (!p.loaded || !p.loaded->arranged) return ok();
    ArrangedPlan& plan = *p.loaded->arranged;
    EngineSwitchTarget target(engine);
    struct Visitor {
        ArrangedPlan& plan;
        EngineSwitchTarget& target;
        Result<void> operator()(const live_action::JumpTo& a) { return live_jump(plan, target, a.section); }
        Result<void> operator()(const live_action::Queue& a) { return live_queue_jump(plan, target, a.section); }
        Result<void> operator()(const live_action::SwitchMap& a) { return live_switch_map(plan, target, a.map); }
        Result<void> operator()(const live_action::Loop& a)
        {
            if (a.on) return live_loop_on(plan, target);
            // Turning the loop off returns a value that the other actions do not have, so only its
            // success or error is passed on.
            auto r = live_loop_off(plan, target);
            if (!r) return std::move(r).error();
            return ok();
        }
    };
    return std::visit(Visitor{plan, target}, action);
}

// ---- entries ----------------------------------------------------------------------------------------------

void replace_entry(Player& p, std::size_t index, Song song)
{
    // An index outside the list is ignored without a message.
    if (index >= p.entries.size()) return;
    p.entries[index] = std::move(song);
    if (p.preload && p.preload->index == index) drop_preload(p);
    if (p.preload_job && p.preload_job->index == index) p.preload_job.reset();  // it prepares the old entry
    // The select is marked and not dropped, so collect_select prepares the new entry and the
    // callers still get their answer. Leaving the generation alone keeps preparations of other
    // entries valid.
    if (p.selecting && p.selecting->index == index) p.selecting->entry_replaced = true;
    clear_preload_backoff(p);
}

Result<void> apply_row_entry(Player* p, engine::Engine* engine, Song song, std::size_t index, bool is_current_row,
                             bool is_stopped)
{
    if (p == nullptr || engine == nullptr) return with_message("o motor de audio nao esta rodando");
    // The map is copied first because the song is moved into the list on the next line, and a live
    // switch still needs it.
    SongMap map = song.map;
    // The entry is stored before the checks below, so a refusal concerns only the song now
    // playing; the next load uses the new version.
    replace_entry(*p, index, std::move(song));
    if (!is_current_row) return ok();
    if (!is_stopped) {
        if (!p->loaded) return with_message("nenhuma musica carregada");
        if (!p->loaded->arranged) {
            return with_message("esta musica ainda nao toca pelo arranjo: salve as secoes com ela parada");
        }
        // While the song is not stopped the new map is switched in live; only a stopped song is
        // loaded again.
        return apply_live_action(*p, *engine, live_action::SwitchMap{std::move(map)});
    }
    auto loaded = load_entry(*p, *engine, index);
    if (!loaded) return std::move(loaded).error();
    return ok();
}

// ---- mix ------------------------------------------------------------------------------------------------------

void apply_mix_to_song(Song& song, const SongConfig& mix)
{
    for (SongTrack& t : song.tracks) {
        auto it = mix.tracks.find(t.file);
        // Tracks that the mix does not mention keep the values they had.
        if (it == mix.tracks.end()) continue;
        t.volume = it->second.volume;
        t.pan = it->second.pan;
        t.stored_role = it->second.role;
        t.mute = it->second.mute;
        t.solo = it->second.solo;
    }
    song.vs_master = mix.vs_master;
}

std::optional<std::pair<fs::path, SongConfig>> capture_mix(Player& p, float master_gain)
{
    Song* entry = current_entry(p);
    if (entry == nullptr) return std::nullopt;
    const LoadedSong& song = *p.loaded;
    SongConfig cfg = song_config_from_mix(*entry, song.tracks, song.strips, p.guide_language, master_gain);
    // Writing the mix back into the entry means that a later load of the same song restores these
    // values without reading the file again.
    apply_mix_to_song(*entry, cfg);
    return std::pair{entry->folder, std::move(cfg)};
}

Result<void> save_current_mix(Player& p, float master_gain)
{
    auto captured = capture_mix(p, master_gain);
    if (!captured) return with_message("nenhuma musica carregada");
    // The write happens on the calling thread, which waits for the disk.
    return save_song_config(captured->first, captured->second);
}

// ---- lookups ----------------------------------------------------------------------------------------------------

const Song* current_entry(const Player& p)
{
    // The list may have become shorter than `current`, hence the range check. The pointer refers
    // into the entries and is valid only until that list changes.
    if (!p.loaded || p.current >= p.entries.size()) return nullptr;
    return &p.entries[p.current];
}

Song* current_entry(Player& p)
{
    if (!p.loaded || p.current >= p.entries.size()) return nullptr;
    return &p.entries[p.current];
}

const Song* entry_by_name(std::span<const Song> entries, std::string_view name)
{
    for (const Song& s : entries) {
        // With duplicate names the first entry wins.
        if (s.name == name) return &s;
    }
    return nullptr;
}

}  // namespace tavrilen::library
