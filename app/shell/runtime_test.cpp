/*
 * Exercises growth, reuse and expiry of the blocking pool and the survival of throwing jobs, each
 * on a runtime of its own with small limits. Waits are bounded at 30 seconds where a failure could
 * otherwise hang the run.
 */
#include "app/shell/runtime.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

namespace tavrilen::app {
namespace {

TEST(TaskRuntime, TheBlockingPoolGrowsSoStuckCallsNeverStarvePolling)
{
    TaskRuntime runtime(RuntimeOptions{2, 1024, std::chrono::milliseconds(200)});
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    constexpr int kStuck = 64;  // host calls waiting up to 60 s each
    for (int i = 0; i < kStuck; ++i) {
        runtime.spawn_blocking([&] {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
        });
    }
    std::promise<void> polled;
    // Goes through a worker first, as a command body does before it hands over its blocking part.
    runtime.spawn([&] { runtime.spawn_blocking([&] { polled.set_value(); }); });
    EXPECT_EQ(polled.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The 64 held jobs plus the one that answered: the pool had to grow to 65 threads, since none
    // was idle.
    EXPECT_GE(runtime.blocking_threads(), static_cast<std::size_t>(kStuck + 1));
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
}

TEST(TaskRuntime, IdleThreadsAreReusedAndEndAfterTheKeepAlive)
{
    TaskRuntime runtime(RuntimeOptions{1, 1024, std::chrono::milliseconds(400)});
    for (int i = 0; i < 20; ++i) {
        std::promise<void> done;
        runtime.spawn_blocking([&] { done.set_value(); });
        done.get_future().wait();
        // The thread goes back to idle (or, idle too long on a busy machine, ends).
        const auto idle = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Without this wait the next job could come before the thread is idle again and start a
        // second one. The counts also match at 0 and 0, when the thread has ended.
        while (runtime.idle_blocking_threads() != runtime.blocking_threads() && std::chrono::steady_clock::now() < idle) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // At most one rather than exactly one, because the last thread may already have passed its 400
    // ms.
    EXPECT_LE(runtime.blocking_threads(), 1U);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (runtime.blocking_threads() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(runtime.blocking_threads(), 0U);
}

TEST(TaskRuntime, AThrowingJobDoesNotTakeItsThreadDown)
{
    // With one worker and a ceiling of one pool thread, no spare thread could hide a lost one. The
    // int thrown on the worker takes the catch-all branch, the runtime_error the other.
    TaskRuntime runtime(RuntimeOptions{1, 1, std::chrono::milliseconds(1000)});
    runtime.spawn_blocking([] { throw std::runtime_error("falhou"); });
    runtime.spawn([] { throw 5; });
    std::promise<void> after;
    runtime.spawn_blocking([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace tavrilen::app
