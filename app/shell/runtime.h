// The task runtime of the command router: a few worker threads for command bodies, and a
// blocking pool for the work that waits (engine host calls, dialogs, files).
//
// Aims
//   A command body never waits on a worker: it decodes its arguments there and hands its
//   blocking work to the pool, whose job answers the page itself. The pool grows: a job that
//   finds no idle thread starts a new one (up to a high ceiling), and threads idle for longer
//   than the keep-alive end. A host call may hold a pool thread for 60 s and a dialog for as
//   long as the user likes, so a fixed pool would let stuck calls starve the snapshot poll.
//
// Threads
//   spawn / spawn_blocking are [any]. Jobs run on threads named "tarefa" / "tarefa-bloqueante".
//   An exception that escapes a job is caught and logged; wrap_job (commands.h) turns it into the
//   call's error text before that.
//
// Lifecycle
//   shared_runtime() is created on first use and never destroyed (the process ends without
//   static destructors). Tests make their own; the destructor waits for queued and running jobs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrilen::app {

struct RuntimeOptions {
    std::size_t workers = 0;  // 0: the number of processors, at least 2
    std::size_t blocking_max = 1024;
    std::chrono::milliseconds blocking_keep_alive{10'000};
};

class TaskRuntime {
public:
    explicit TaskRuntime(RuntimeOptions options = {});
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;
    ~TaskRuntime();

    /** Runs a short task on a worker.  [any] */
    void spawn(std::function<void()> task);
    /** Runs a job that may block on the pool, starting a thread when none is idle.  [any] */
    void spawn_blocking(std::function<void()> job);

    /** True on a thread of any runtime's blocking pool.  [any] */
    [[nodiscard]] static bool on_blocking_pool();

    /** Pool threads alive now.  [any] */
    [[nodiscard]] std::size_t blocking_threads() const;
    /** Pool threads alive and waiting for a job now.  [any] */
    [[nodiscard]] std::size_t idle_blocking_threads() const;

private:
    struct Queue {
        std::deque<std::function<void()>> jobs;
        std::size_t idle = 0;
        std::size_t threads = 0;
    };
    void worker_loop();
    void blocking_loop();

    RuntimeOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable work_cv_;
    std::condition_variable blocking_cv_;
    std::condition_variable blocking_done_cv_;
    Queue work_;
    Queue blocking_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

/** The process's runtime, created on first use.  [any] */
[[nodiscard]] TaskRuntime& shared_runtime();

}  // namespace tavrilen::app
