/*
 * Writes mixer settings into a song's stored configuration, normally on a background thread so
 * that the caller does not wait for the disk. Requests pass through one queue and are written in
 * order by a single worker, started at the first save. The queue, the flags and the failure lists
 * are shared under one mutex, in a state object that the worker co-owns and that can outlive the
 * saver. A caller either leaves a save in the queue and collects failures later, or blocks until
 * its own save has an outcome.
 */
#include "library/host/mix_saver.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/logging.h"
#include "library/host/numbers.h"
#include "library/song/song_edits.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace {

constexpr auto kShutdownBound = std::chrono::seconds(10);

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0F; }

std::string folder_text(const std::filesystem::path& folder) { return platform::path_text(folder); }

Result<void> merge_and_write(const PendingMix& mix)
{
    // Held from the read to the write, so another edit made under the same lock cannot fall
    // between them and be overwritten.
    const std::lock_guard lock{song_document_lock()};
    auto doc = read_song_config(mix.folder);
    // A document that cannot be read ends the save here, before anything is written over it.
    if (!doc) return std::move(doc).error();
    SongConfig cfg = std::move(*doc);
    for (const auto& [file, entry] : mix.tracks) {
        // Tracks are merged by file name: one missing from the mix keeps its stored settings, and
        // one missing from the document is added.
        auto [it, inserted] = cfg.tracks.try_emplace(file);
        TrackCfg& stored = it->second;
        const std::optional<TrackRole> stored_role = inserted ? std::nullopt : stored.role;
        stored.volume = gain_from_command(entry.volume);
        stored.pan = pan_from_command(entry.pan);
        stored.mute = entry.mute;
        stored.solo = entry.solo;
        // A role already stored wins over the one in the mix; the mix's role is used only for a
        // new track or one stored without a role.
        stored.role = stored_role ? stored_role : entry.role;
    }
    cfg.vs_master = gain_from_command(mix.vs_master);
    // Groups, unlike tracks, are replaced as a whole, so a group absent from the mix disappears
    // from the document.
    cfg.groups = mix.groups;
    for (GroupCfg& g : cfg.groups) g.volume = finite_or_zero(g.volume);
    return write_song_config(mix.folder, cfg);
}

}  // namespace

Result<void> save_pending_mix(const PendingMix& mix)
{
    const auto log = engine::logger("library::host");
    auto written = merge_and_write(mix);
    if (!written) {
        log->warn("nao consegui gravar a mix em {}: {}", folder_text(mix.folder), written.error().message());
        return written;
    }
    log->info("mix gravada em {}", folder_text(mix.folder));
    return ok();
}

// ---- worker ---------------------------------------------------------------------------------------

struct MixSaver::State {
    struct Request {
        PendingMix mix;
        // Present when a caller is blocked on the result; its absence marks a queued save, whose
        // failure goes to the failure list instead.
        std::optional<std::promise<Result<void>>> done;
    };

    std::mutex lock;
    std::condition_variable wake;      // the worker: work arrived or stop
    std::condition_variable idle_cv;   // waiters: the queue went empty
    std::deque<Request> queue;
    std::vector<MixSaveFailure> failures;  // not taken yet
    std::set<std::string> failing;         // folders whose last queued save failed, as text
    // An empty queue alone does not mean idle, because the request being written has already left
    // it.
    bool busy = false;                 // the worker holds a request
    bool stopping = false;
    bool worker_done = false;
};

namespace {

/** Keeps the outcome of a save for take_failures: a queued save's failure when its folder was
    not failing yet; any success ends the folder's run.  */
void note_outcome(MixSaver::State& s, const std::filesystem::path& folder, const Result<void>& outcome, bool queued)
{
    // Takes the lock itself, so callers must not hold it.
    const std::lock_guard lock{s.lock};
    std::string key = folder_text(folder);
    if (outcome) {
        s.failing.erase(key);
    } else if (queued && s.failing.insert(std::move(key)).second) {
        // Reached only at the start of a folder's run of failures. Three failures, a success and
        // another failure leave two entries. A failed save that someone waited for changes neither
        // list, as the caller receives the error directly.
        s.failures.push_back({folder, outcome.error().message()});
    }
}

void run_worker(const std::shared_ptr<MixSaver::State>& s)
{
    for (;;) {
        MixSaver::State::Request request;
        {
            std::unique_lock lock{s->lock};
            s->wake.wait(lock, [&] { return !s->queue.empty() || s->stopping; });
            // A stop request ends the loop only once the queue is empty, so saves already queued
            // are still written.
            if (s->queue.empty()) break;
            request = std::move(s->queue.front());
            s->queue.pop_front();
            // Set under the same lock as the removal, so wait_idle cannot see an empty queue while
            // this save has yet to run.
            s->busy = true;
        }
        Result<void> outcome = ok();
        // An exception leaving the thread would end the process, so each one becomes an ordinary
        // failed outcome and a waiting caller still gets an answer.
        try {
            outcome = save_pending_mix(request.mix);
        } catch (const std::exception& e) {
            outcome = Error{e.what()};
            engine::logger("library::host")
                ->warn("nao consegui gravar a mix em {}: {}", folder_text(request.mix.folder), e.what());
        } catch (...) {
            outcome = Error{"falha desconhecida"};
        }
        // Must come before the outcome is moved into the promise below.
        note_outcome(*s, request.mix.folder, outcome, !request.done);
        if (request.done) request.done->set_value(std::move(outcome));
        {
            const std::lock_guard lock{s->lock};
            s->busy = false;
        }
        s->idle_cv.notify_all();
    }
    {
        const std::lock_guard lock{s->lock};
        s->worker_done = true;
    }
    s->idle_cv.notify_all();
}

}  // namespace

MixSaver::MixSaver() : state_(std::make_shared<State>()) {}

// Gives queued saves up to ten seconds to finish, then asks the worker to stop. A saver that was
// never used has no thread and returns at once.
MixSaver::~MixSaver()
{
    bool started;
    {
        const std::lock_guard lock{state_->lock};
        started = worker_ != nullptr;
    }
    if (!started) return;
    wait_idle(std::chrono::duration_cast<std::chrono::milliseconds>(kShutdownBound));
    {
        const std::lock_guard lock{state_->lock};
        state_->stopping = true;
    }
    state_->wake.notify_all();
    // The worker owns a reference to the state, so letting a stuck one go is safe.
    if (worker_->joinable()) {
        std::unique_lock lock{state_->lock};
        // Joining a thread has no time limit, so the worker's own end flag is awaited for 100 ms
        // first. The thread must then be joined or detached, because destroying a joinable
        // std::thread terminates the process.
        const bool ended = state_->idle_cv.wait_for(lock, std::chrono::milliseconds(100),
                                                    [&] { return state_->worker_done; });
        lock.unlock();
        if (ended) {
            worker_->join();
        } else {
            worker_->detach();
        }
    }
}

// The caller must hold the state lock, which also guards worker_. Returns false when the system
// cannot start a thread; the next save tries again.
bool MixSaver::ensure_worker()
{
    if (worker_) return true;
    auto s = state_;
    try {
        // The thread captures the shared state and not the saver, which may be gone before it
        // ends.
        worker_ = std::make_unique<std::thread>([s] { run_worker(s); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void MixSaver::save(PendingMix mix)
{
    bool queued = false;
    {
        // The lock is released at the end of this block, before the fallback below, because
        // note_outcome takes it again.
        const std::lock_guard lock{state_->lock};
        if (ensure_worker()) {
            state_->queue.push_back({std::move(mix), std::nullopt});
            queued = true;
        }
    }
    if (queued) {
        state_->wake.notify_one();
    } else {
        // Without a worker the save runs here rather than being lost.
        note_outcome(*state_, mix.folder, save_pending_mix(mix), true);
    }
}

Result<void> MixSaver::save_and_wait(PendingMix mix)
{
    std::promise<Result<void>> promise;
    // Taken before the promise moves into the queue, since the worker may fulfil it at any moment
    // after that.
    std::future<Result<void>> done = promise.get_future();
    {
        const std::lock_guard lock{state_->lock};
        if (!ensure_worker()) return save_pending_mix(mix);
        state_->queue.push_back({std::move(mix), std::move(promise)});
    }
    state_->wake.notify_one();
    return done.get();
}

std::vector<MixSaveFailure> MixSaver::take_failures()
{
    const std::lock_guard lock{state_->lock};
    // Empties the list but not the set of failing folders, so a folder that goes on failing is not
    // reported again until a save succeeds there.
    return std::exchange(state_->failures, {});
}

bool MixSaver::wait_idle(std::chrono::milliseconds bound)
{
    std::unique_lock lock{state_->lock};
    return state_->idle_cv.wait_for(lock, bound, [&] {
        // True at once when no worker was ever started. The end flag keeps a caller from waiting
        // on a worker that has already finished.
        return (state_->queue.empty() && !state_->busy) || state_->worker_done;
    });
}

}  // namespace tavrilen::library
