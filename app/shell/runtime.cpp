/*
 * Runs jobs from two queues that share one mutex: a fixed set of workers takes short tasks, and a
 * pool of detached threads takes jobs that may block. The pool starts a thread when the waiting
 * ones cannot cover the queue, and a thread leaves after idling for the keep-alive time. Jobs run
 * with the mutex released, so they may spawn more work themselves. On destruction the pool is
 * waited for by its thread count and the workers are joined.
 */
#include "app/shell/runtime.h"

#include <algorithm>
#include <exception>

#include "engine/logging.h"
#include "platform/thread_name.h"

namespace tavrilen::app {

namespace {

// Set once when a pool thread starts and not reset, since the thread ends with its loop; workers
// and other threads keep false.
thread_local bool t_on_blocking_pool = false;

// An exception that left a thread's function would end the whole process, so both loops run their
// jobs through here.
void run_guarded(const std::function<void()>& job)
{
    try {
        job();
    } catch (const std::exception& e) {
        engine::logger("app::shell")->error("tarefa terminou com erro: {}", e.what());
    } catch (...) {
        engine::logger("app::shell")->error("tarefa terminou com erro desconhecido");
    }
}

}  // namespace

TaskRuntime::TaskRuntime(RuntimeOptions options) : options_(options)
{
    std::size_t n = options_.workers;
    // hardware_concurrency may answer 0 when the number is unknown; max turns 0 or 1 into 2 and
    // leaves 8 as 8.
    if (n == 0) n = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    workers_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this] { worker_loop(); });
}

TaskRuntime::~TaskRuntime()
{
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        work_cv_.notify_all();
        blocking_cv_.notify_all();
        // Pool threads are detached and cannot be joined, so their count stands in for a join. The
        // wait releases the mutex, which they need to finish.
        blocking_done_cv_.wait(lock, [this] { return blocking_.threads == 0; });
    }
    for (std::thread& t : workers_) t.join();
}

void TaskRuntime::spawn(std::function<void()> task)
{
    std::lock_guard lock(mutex_);
    work_.jobs.push_back(std::move(task));
    work_cv_.notify_one();
}

void TaskRuntime::spawn_blocking(std::function<void()> job)
{
    std::lock_guard lock(mutex_);
    blocking_.jobs.push_back(std::move(job));
    // The new job is already in the queue here. With one idle thread and one job it was woken for
    // but has not taken yet, a second job makes 2 jobs against 1 idle, so a thread is started;
    // testing only for idle > 0 would leave that job waiting. At the ceiling the job stays queued
    // until a thread comes free.
    if (blocking_.idle >= blocking_.jobs.size() || blocking_.threads >= options_.blocking_max) {
        blocking_cv_.notify_one();
        return;
    }
    // Counted before the lock is released, so the destructor cannot read zero while a new thread
    // is still on its way.
    ++blocking_.threads;
    try {
        std::thread([this] { blocking_loop(); }).detach();
    } catch (const std::system_error& e) {
        // No new thread: the job waits for a running one.
        --blocking_.threads;
        engine::logger("app::shell")->warn("nao consegui criar thread: {}", e.what());
    }
}

std::size_t TaskRuntime::blocking_threads() const
{
    std::lock_guard lock(mutex_);
    return blocking_.threads;
}

std::size_t TaskRuntime::idle_blocking_threads() const
{
    std::lock_guard lock(mutex_);
    return blocking_.idle;
}

void TaskRuntime::worker_loop()
{
    platform::set_current_thread_name("tarefa");
    std::unique_lock lock(mutex_);
    for (;;) {
        work_cv_.wait(lock, [this] { return stopping_ || !work_.jobs.empty(); });
        // The queue is tested rather than the stop flag, so tasks already queued still run during
        // shutdown.
        if (work_.jobs.empty()) return;  // stopping, nothing left
        auto task = std::move(work_.jobs.front());
        work_.jobs.pop_front();
        lock.unlock();
        run_guarded(task);
        lock.lock();
    }
}

bool TaskRuntime::on_blocking_pool() { return t_on_blocking_pool; }

void TaskRuntime::blocking_loop()
{
    platform::set_current_thread_name("tarefa-bloqueante");
    t_on_blocking_pool = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (blocking_.jobs.empty()) {
            ++blocking_.idle;
            // Gives the predicate's value, so a job that arrives just as the time runs out still
            // counts as a wake-up and is taken.
            const bool woke = blocking_cv_.wait_for(lock, options_.blocking_keep_alive,
                                                    [this] { return stopping_ || !blocking_.jobs.empty(); });
            --blocking_.idle;
            if (!woke || blocking_.jobs.empty()) break;  // idle too long, or stopping with nothing left
        }
        auto job = std::move(blocking_.jobs.front());
        blocking_.jobs.pop_front();
        lock.unlock();
        run_guarded(job);
        job = nullptr;  // captured state goes before the thread is counted out
        lock.lock();
    }
    --blocking_.threads;
    // Notified with the mutex held: the destructor cannot go on, and destroy this condition
    // variable, until the thread has let go.
    blocking_done_cv_.notify_all();
}

TaskRuntime& shared_runtime()
{
    static auto* runtime = new TaskRuntime();  // never destroyed: the process ends with quick_exit
    return *runtime;
}

}  // namespace tavrilen::app
