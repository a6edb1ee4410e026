/*
 * Renders the copies that setlist songs need for their key and tempo, in one background job at a
 * time, and brings the result back into the host state. schedule_preparation rebuilds the pending
 * list and fills the job slot; collect_preparation polls that slot and passes a finished job to
 * apply_preparation, which sets prep_check to ask for another scheduling pass. The song's folder
 * ties together the job, the pending list and the remembered failures, so the song is looked up
 * afresh when its job ends.
 */
#include "library/host/preparation.h"

#include <algorithm>
#include <utility>

#include "library/host/library.h"
#include "library/song/prepared.h"
#include "library/stems/key_preparation.h"
#include "platform/thread_priority.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

bool same_folder(const fs::path& a, const fs::path& b) { return paths_equal(a, b); }

bool preparing(const HostState& s, const fs::path& folder)
{
    return s.prep_job && s.prep_job->folder && same_folder(*s.prep_job->folder, folder);
}

bool failed_before(const HostState& s, const Song& song)
{
    // All three parts must match: a failure at transpose 2 does not hold back the same song at
    // transpose 3.
    return std::any_of(s.failed_preparations.begin(), s.failed_preparations.end(), [&](const PreparationKey& k) {
        return same_folder(k.folder, song.folder) && k.transpose == song.transpose && k.speed == song.speed;
    });
}

void forget_failures(HostState& s, const fs::path& folder)
{
    std::erase_if(s.failed_preparations, [&](const PreparationKey& k) { return same_folder(k.folder, folder); });
}

Result<std::uint32_t> preparation_job_thread(const Song& song, JobProgressCell& progress)
{
    // Below the host and the phone's threads, with every worker it starts: answers come first.
    (void)platform::lower_current_thread();
    return run_key_preparation(song, [&](const std::string& stage, float percent) {
        set_job_progress(progress, stage, percent);
    });
}

void apply_preparation(HostState& s, const Job<std::uint32_t>& job, Result<std::uint32_t> outcome)
{
    // The key was stored when the job started, so a failure is booked against the settings that
    // were rendered, even if the song has changed since.
    const std::optional<PreparationKey> key = std::exchange(s.prep_job_key, std::nullopt);
    const fs::path folder = job.folder.value_or(fs::path());
    std::erase_if(s.prepared_songs, [&](const fs::path& f) { return same_folder(f, folder); });
    Song* song = s.library ? library_song_by_folder(s, folder) : nullptr;
    if (!outcome) {
        log_host_message(s, "Nao consegui preparar '" + job.name + "': " + outcome.error().message());
        if (key) s.failed_preparations.push_back(*key);
        // The key may have been set back while the job ran: what it left behind goes now.
        if (song && pending_renders(*song).empty()) prune_prepared_files(*song);
        s.prep_check = true;
        return;
    }
    // If the key or tempo changed during the job, renders are still pending: no ready message is
    // logged, and the prep_check set below lets a new job start.
    if (song && pending_renders(*song).empty()) {
        log_host_message(s, "'" + job.name + "' pronta em " + key_tempo_label(*song) + " (" + std::to_string(*outcome) +
                                " faixas preparadas).");
        prune_prepared_files(*song);
    }
    refresh_song_rows(s, folder);
    if (s.player && s.player->loaded && s.player->current < s.player->entries.size() &&
        same_folder(s.player->entries[s.player->current].folder, folder)) {
        if (!transport_stopped(s)) {
            log_host_message(s, "'" + job.name + "' continua como estava ate voce parar a musica.");
        } else {
            // The player counts entries and the setlist counts rows, so the first row that
            // resolves to the current entry is the one reopened.
            const auto rows = resolve_setlist_rows(s);
            for (std::size_t r = 0; r < rows.size(); ++r) {
                if (rows[r] && *rows[r] == s.player->current) {
                    (void)open_setlist_row(s, r);
                    break;
                }
            }
        }
    }
    s.prep_check = true;
}

}  // namespace

void prune_unless_preparing(const HostState& s, const Song& song)
{
    if (!preparing(s, song.folder)) prune_prepared_files(song);
}

void note_key_tempo_change(HostState& s, const Song& song)
{
    const bool pending = !pending_renders(song).empty();
    forget_failures(s, song.folder);
    // Erasing before adding keeps the folder from being listed twice by repeated changes.
    std::erase_if(s.prepared_songs, [&](const fs::path& f) { return same_folder(f, song.folder); });
    if (pending) s.prepared_songs.push_back(song.folder);
    s.prep_check = true;
}

void schedule_preparation(HostState& s)
{
    s.prep_check = false;
    std::vector<const Song*> candidates;
    if (s.library) {
        for (const std::string& row : s.setlist.songs) {
            const Song* song = find_song(*s.library, row);
            if (song && !pending_renders(*song).empty()) candidates.push_back(song);
        }
    }
    s.prepared_songs.clear();
    for (const Song* c : candidates) s.prepared_songs.push_back(c->folder);
    if (s.prep_job) {
        if (!s.prep_job->folder) return;
        const fs::path& running = *s.prep_job->folder;
        const bool listed = std::any_of(s.prepared_songs.begin(), s.prepared_songs.end(),
                                        [&](const fs::path& f) { return same_folder(f, running); });
        // The running song stays listed even when its key was set back or its row removed;
        // apply_preparation takes it off when the job ends.
        if (!listed) s.prepared_songs.push_back(running);
        return;
    }
    // Failed songs are passed over, not waited for: with A failed and B pending, B starts while A
    // stays listed.
    const auto first = std::find_if(candidates.begin(), candidates.end(), [&](const Song* c) { return !failed_before(s, *c); });
    if (first == candidates.end()) return;
    const Song& song = **first;
    const PreparationKey key{song.folder, song.transpose, song.speed};
    // The job works on its own copy of the song, so later changes to the library's song do not
    // reach the worker.
    auto job = start_job<std::uint32_t>(kPrepJob.thread_name, song.name, song.folder,
                                        [copy = song](JobProgressCell& progress) {
                                            return preparation_job_thread(copy, progress);
                                        });
    if (!job) {
        log_host_message(s, "Nao consegui preparar '" + (*first)->name + "': " + job.error().message());
        return;
    }
    s.prep_job = std::move(*job);
    s.prep_job_key = key;
}

void collect_preparation(HostState& s)
{
    if (!s.prep_job) return;
    JobPoll<std::uint32_t> polled = poll_job(*s.prep_job);
    if (polled.state == JobState::running) return;
    // The job leaves the slot before its outcome is applied, so preparing() no longer reports this
    // song, while its name and folder stay at hand.
    Job<std::uint32_t> job = std::move(*s.prep_job);
    s.prep_job.reset();
    if (polled.state == JobState::vanished) {
        // A vanished job has no outcome to read; the error sends it down the same path as a failed
        // render.
        apply_preparation(s, job, Error{kPrepJob.vanished_text});
    } else {
        apply_preparation(s, job, std::move(*polled.outcome));
    }
}

}  // namespace tavrilen::library
