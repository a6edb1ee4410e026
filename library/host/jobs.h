// Background jobs: long work (stem separation, listening to the guide, sections from a chart,
// key and tempo preparation) on a named thread of its own, so that the host thread keeps
// answering commands and ticking.
//
// Aims
//   A job reports how far it has come through a shared progress record and hands over exactly
//   one outcome (its value or an error text) over a channel of its own. The host keeps at most
//   one job per kind in a slot (an optional Job<T>) and its tick polls the slots without ever
//   waiting. A job whose thread ends without an outcome (a fault inside the work: an exception,
//   which never leaves the thread) is reported with its kind's fixed text by the collector.
//
// Threads
//   [host] starts jobs (start_job), polls them (poll_job) and reads progress (read_progress).
//   [job]  the job's own thread runs the body and writes progress (set_job_progress).
//   Jobs touch files and their own progress only, never the host's state.
//
// Lifecycle
//   start_job -> running -> the tick takes the outcome (finished) or sees the channel closed
//   (vanished) and empties the slot. Job threads are detached: a job still running when the
//   host shuts down finishes its work and its final send is ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "library/song/job_progress.h"
#include "platform/channel.h"
#include "platform/result.h"
#include "platform/thread_name.h"

namespace tavrilen::library {

/** A running job of one kind, owned by its slot in the host's state.  */
template <class T>
struct Job {
    platform::Receiver<std::unique_ptr<Result<T>>> result;  // one outcome, boxed
    std::string name;                            // the song the job works on, as the user sees it
    std::optional<std::filesystem::path> folder; // the song folder; none for a separation
    std::shared_ptr<JobProgressCell> progress;
};

/** What a poll of a job found.  */
enum class JobState : std::uint8_t { running, finished, vanished };

template <class T>
struct JobPoll {
    JobState state = JobState::running;
    std::optional<Result<T>> outcome;  // set when finished
};

/** What a job's body receives: its progress record.  */
template <class T>
using JobBody = std::function<Result<T>(JobProgressCell& progress)>;

namespace detail {

/** Runs a job's body on its thread and sends its single outcome; an exception ends the thread
    without sending, which the collector reports as the job's fault.  */
template <class T>
void run_job_thread(std::string thread_name, platform::Sender<std::unique_ptr<Result<T>>> out,
                    std::shared_ptr<JobProgressCell> progress, JobBody<T> body) noexcept
{
    try {
        platform::set_current_thread_name(thread_name);
        auto outcome = std::make_unique<Result<T>>(body(*progress));
        (void)out.send(std::move(outcome));  // a host that has gone away is no error
    } catch (...) {
        // Nothing is sent: the closed channel tells the host that the job stopped short.
    }
}

}  // namespace detail

/** Starts a job on a detached thread named `thread_name` (the OS gets at most 15 bytes). Fails
    with the system's text when the thread cannot be created; nothing is started then.  [host] */
template <class T>
[[nodiscard]] Result<Job<T>> start_job(std::string thread_name, std::string name,
                                       std::optional<std::filesystem::path> folder, JobBody<T> body)
{
    auto [sender, receiver] = platform::channel<std::unique_ptr<Result<T>>>();
    auto progress = std::make_shared<JobProgressCell>();
    try {
        std::thread t(detail::run_job_thread<T>, std::move(thread_name), std::move(sender), progress,
                      std::move(body));
        t.detach();
    } catch (const std::system_error& e) {
        return Error{e.what()};
    }
    return Job<T>{std::move(receiver), std::move(name), std::move(folder), std::move(progress)};
}

/** Takes the job's outcome when one is waiting, without blocking.  [host] */
template <class T>
[[nodiscard]] JobPoll<T> poll_job(Job<T>& job)
{
    JobPoll<T> out;
    auto got = job.result.try_recv();
    if (got.status == platform::RecvStatus::value && got.value && *got.value) {
        out.state = JobState::finished;
        out.outcome.emplace(std::move(**got.value));
    } else if (got.status == platform::RecvStatus::disconnected) {
        out.state = JobState::vanished;
    }
    return out;
}

/** The job's progress as the snapshot publishes it: {name, stage, percent}.  [host] */
template <class T>
[[nodiscard]] JobProgress read_progress(const Job<T>& job)
{
    auto [stage, percent] = job.progress->read();
    return JobProgress{job.name, std::move(stage), percent};
}

/** What a separation job hands back to the host.  */
struct SeparationReport {
    std::vector<std::string> tracks;    // file names without extension of the tracks written
    std::vector<std::string> missing;   // stems not produced
    std::vector<std::string> notes;     // texts for the user
};

/** Waits for the job's outcome: finished with it, or vanished when the job's thread ended
    without one. Only where the caller needs the result before it can go on.  [host] */
template <class T>
[[nodiscard]] JobPoll<T> wait_job(Job<T>& job)
{
    for (;;) {
        auto got = job.result.recv_for(std::chrono::seconds(1));
        if (got.status == platform::RecvStatus::timeout) continue;
        JobPoll<T> out;
        if (got.status == platform::RecvStatus::value && got.value && *got.value) {
            out.state = JobState::finished;
            out.outcome.emplace(std::move(**got.value));
        } else {
            out.state = JobState::vanished;
        }
        return out;
    }
}

/** The job kinds: thread names and the text of a job that stopped short.  */
struct JobKind {
    const char* thread_name;
    const char* vanished_text;
};
inline constexpr JobKind kListenJob{"escuta-do-guia", "a escuta do guia parou de repente"};
inline constexpr JobKind kSeparationJob{"separacao-de-faixas", "a separacao parou de repente"};
inline constexpr JobKind kPrepJob{"preparacao-do-tom", "a preparacao parou de repente"};
inline constexpr JobKind kChartJob{"secoes-pela-cifra", "a montagem pela cifra parou de repente"};
// The player's preparation of the next song (player.h); it lives in the player, not in a slot.
inline constexpr JobKind kPreloadJob{"pre-carga", "a pre-carga parou de repente"};

}  // namespace tavrilen::library
