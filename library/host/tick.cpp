#include "library/host/tick.h"

#include <algorithm>
#include <chrono>

#include "engine/song_control.h"
#include "engine/transport.h"
#include "library/host/cmds_mixer.h"
#include "library/host/cmds_separation.h"
#include "library/host/library.h"
#include "library/host/live.h"
#include "library/host/preparation.h"

namespace tavrilen::library {

namespace {

/** Polls one slot: a finished job hands its outcome to `apply`, a vanished one logs its kind's
    text; either way the slot is emptied.  */
template <class T, class Apply>
void collect(HostState& s, std::optional<Job<T>>& slot, const JobKind& kind, Apply apply)
{
    if (!slot) return;
    JobPoll<T> polled = poll_job(*slot);
    if (polled.state == JobState::running) return;
    Job<T> job = std::move(*slot);
    slot.reset();
    if (polled.state == JobState::vanished) {
        // A job that ended without an outcome is reported as an error with its kind's text.
        apply(s, job, Error{kind.vanished_text});
        return;
    }
    apply(s, job, std::move(*polled.outcome));
}

// The outcome appliers. A failure is reported in the message log; what a success changes in the
// library lands with the commands that start each job.
void apply_listen(HostState& s, const Job<AutoOutcome>& job, Result<AutoOutcome> outcome)
{
    apply_auto_outcome(s, job.name, job.folder.value_or(std::filesystem::path{}), std::move(outcome));
}

void apply_separation(HostState& s, const Job<SeparationReport>& job, Result<SeparationReport> outcome)
{
    if (!outcome) {
        log_host_message(s, "Nao consegui separar '" + job.name + "': " + outcome.error().message());
        return;
    }
    log_host_message(s, separation_message(job.name, *outcome));
    reload_library(s);
    rebuild_player_list(s);
}

void apply_chart(HostState& s, const Job<std::vector<std::string>>& job, Result<std::vector<std::string>> outcome)
{
    if (!outcome) {
        log_host_message(s, "Nao consegui montar as secoes de '" + job.name + "' pela cifra: " +
                                outcome.error().message());
    }
    // The job saved the chart it was given: read it now rather than in the next poll.
    if (job.folder && s.chart_cache && s.chart_cache->folder == *job.folder) (void)song_chart(s, *job.folder);
}

bool is_playing(const engine::Transport& t)
{
    return t.state.load(std::memory_order_acquire) == static_cast<std::uint8_t>(engine::TransportState::Playing);
}

bool is_paused(const engine::Transport& t)
{
    return t.state.load(std::memory_order_acquire) == static_cast<std::uint8_t>(engine::TransportState::Paused);
}

std::string error_text(const Error& e) { return e.message(); }

/** Step 4: true while a loop played between songs is still the engine's song.  */
bool loop_still_plays(HostState& s)
{
    if (!s.loop_playback) return false;
    if (!s.engine) return true;
    const std::vector<engine::TrackInfo> tracks = engine::track_list(*s.engine);
    if (tracks.empty() || !paths_equal(tracks.front().track.path, s.loop_playback->click_path)) {
        s.loop_playback.reset();
        return false;
    }
    return true;
}

/** The outcome of an advance that waited for its song: its warnings logged, or why it failed
    (nothing when a later change came first).  */
void settle_advance(HostState& s)
{
    Player& p = *s.player;
    if (!p.advance_number) return;
    auto& done = p.selects_done;
    const auto found = std::find_if(done.begin(), done.end(), [&](const SelectDone& d) { return d.number == *p.advance_number; });
    if (found == done.end()) return;
    p.advance_number.reset();
    if (found->warnings) {
        log_song_warnings(s, found->index, *found->warnings);
    } else if (!found->dropped) {
        add_player_warning(p, "nao consegui avancar: " + error_text(found->warnings.error()));
    }
    done.erase(found);
}

void player_upkeep(HostState& s)
{
    Player& p = *s.player;
    engine::Engine& engine = *s.engine;
    engine::Transport& t = *engine.transport;

    // The next song's preparation, and the song a `select` waits for, when their jobs have finished.
    collect_preload(p);
    collect_select(p, engine);
    settle_advance(s);

    // 1. A live change held while the engine switched.
    if (is_playing(t) || is_paused(t)) {
        if (!engine::pending_switch_point(t)) {
            if (auto action = std::exchange(p.pending, std::nullopt)) {
                if (auto r = run_live_action(p, engine, std::move(*action)); !r) add_player_warning(p, error_text(r.error()));
            }
        }
    } else {
        p.pending.reset();
    }

    // 2. Live service of an arranged song.
    if (is_playing(t) && p.loaded && p.loaded->arranged) {
        EngineSwitchTarget target(engine);
        if (auto r = service_live(*p.loaded->arranged, target); !r) {
            add_player_warning(p, "nao consegui agendar a proxima volta do loop: " + r.error().message());
        }
    }

    // 3. After a stop.
    if (!is_playing(t) && !is_paused(t) && p.loaded && p.loaded->arranged) {
        reset_live_timeline(*p.loaded->arranged);
        if (p.loaded->arranged->changed_live && t.completed_songs.load(std::memory_order_acquire) == p.finished_seen) {
            if (auto r = load_entry(p, engine, p.current); !r) {
                add_player_warning(p, "nao consegui recarregar com o arranjo novo: " + error_text(r.error()));
                if (p.loaded && p.loaded->arranged) p.loaded->arranged->changed_live = false;
            }
        }
    }

    // 4. End of a song.
    // While a `select` waits for its song, the song it asked for comes next: no auto-advance.
    const std::uint64_t completed = t.completed_songs.load(std::memory_order_acquire);
    if (completed != p.finished_seen && !p.selecting) {
        p.finished_seen = completed;
        if (p.auto_advance) {
            const std::size_t target = p.loaded ? p.current + 1 : 0;
            if (target < p.entries.size()) {
                // The finished song's unsaved mixer changes are saved before it is replaced.
                if (s.mix_dirty_since) (void)flush_mix(s, MixWait::no);
                if (!entry_ready(p, target)) {
                    // Not ready: prepared on its job thread and installed (and played) once ready.
                    if (auto r = start_select(p, engine, target, SongChange::advance, true); !r) {
                        add_player_warning(p, "nao consegui avancar: " + error_text(r.error()));
                    } else if (*r) {
                        p.advance_number = **r;
                    }
                } else if (auto r = load_entry(p, engine, target); r) {
                    start_transport(engine);
                    p.advanced_at = std::chrono::steady_clock::now();
                    log_song_warnings(s, target, *r);
                } else {
                    add_player_warning(p, "nao consegui avancar: " + error_text(r.error()));
                }
            }
        }
    }

    // 5. Preload (started here, taken above once ready).
    if (p.loaded) {
        const std::size_t next = p.current + 1;
        if (next < p.entries.size() && (!p.preload || p.preload->index != next)) preload_next(p, engine);
    }
}

}  // namespace

void collect_jobs(HostState& s)
{
    collect(s, s.listen_job, kListenJob, apply_listen);
    collect(s, s.separation_job, kSeparationJob, apply_separation);
    collect_preparation(s);
    if (s.prep_check) schedule_preparation(s);
    collect(s, s.chart_job, kChartJob, apply_chart);
}

void host_tick(HostState& s)
{
    // 1. The engine's note.
    if (s.engine) {
        if (auto note = engine::take_message(*s.engine)) {
            log_host_message(s, "a musica vai tocar sem uma faixa que sumiu: " + *note);
        }
    }

    // 2. Jobs.
    collect_jobs(s);

    // 3. Deferred mix save.
    if (s.mix_dirty_since) {
        const auto now = HostClock::now();
        if (now >= *s.mix_dirty_since && now - *s.mix_dirty_since >= kDeferredMixSave) (void)flush_mix(s, MixWait::no);
    }
    log_mix_save_failures(s);

    // 4 and 5. A loop between songs leaves the player alone.
    if (!loop_still_plays(s) && s.player && s.engine) player_upkeep(s);

    // 6.
    sync_song_groups(s);
    sync_song_chart(s);
}

}  // namespace tavrilen::library
