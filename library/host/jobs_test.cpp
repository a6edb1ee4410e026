/*
 * Drives real detached job threads through start_job and polls them as the host would, covering
 * the three ways a job can end: with a value, with an error text, or by an exception. The first
 * two arrive as a finished outcome, while the third shows only as a closed channel.
 */
#include "library/host/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace tavrilen::library {
namespace {

// Gives up after 30 s with a default JobPoll, whose state is running, so the caller's check fails
// instead of the test hanging.
template <class T>
JobPoll<T> wait_done(Job<T>& job)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        JobPoll<T> p = poll_job(job);
        if (p.state != JobState::running) return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

TEST(Jobs, OneOutcomeWithProgressAlongTheWay)
{
    // Holds the body open until the test has seen the running state; without it the job could
    // finish before the first poll.
    std::atomic<bool> go{false};
    auto job = start_job<std::uint32_t>(kPrepJob.thread_name, "Musica", std::filesystem::path("/x"),
                                        [&go](JobProgressCell& progress) -> Result<std::uint32_t> {
                                            set_job_progress(progress, "Preparando", 42.0F);
                                            while (!go.load()) std::this_thread::yield();
                                            return 7U;
                                        });
    ASSERT_TRUE(job.ok());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The job thread may not have written its progress yet, so an empty stage means wait.
    while (read_progress(*job).stage.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(read_progress(*job), (JobProgress{"Musica", "Preparando", 42.0F}));
    EXPECT_EQ(poll_job(*job).state, JobState::running);
    go = true;
    JobPoll<std::uint32_t> done = wait_done(*job);
    ASSERT_EQ(done.state, JobState::finished);
    ASSERT_TRUE(done.outcome->ok());
    EXPECT_EQ(**done.outcome, 7U);
}

TEST(Jobs, ErrorTravelsAsTheOutcomeAndAFaultClosesTheChannel)
{
    auto failing = start_job<std::vector<std::string>>(kChartJob.thread_name, "M", std::nullopt,
                                                       [](JobProgressCell&) -> Result<std::vector<std::string>> {
                                                           return Error{"sem letra"}.wrap("falhou");
                                                       });
    ASSERT_TRUE(failing.ok());
    auto done = wait_done(*failing);
    // A returned error still counts as finished; only a missing outcome is vanished.
    ASSERT_EQ(done.state, JobState::finished);
    EXPECT_EQ(done.outcome->error().message(), "falhou: sem letra");

    auto faulting = start_job<SeparationReport>(kSeparationJob.thread_name, "M", std::nullopt,
                                                [](JobProgressCell&) -> Result<SeparationReport> {
                                                    throw std::runtime_error("boom");
                                                });
    ASSERT_TRUE(faulting.ok());
    // run_job_thread catches the exception and sends nothing, so its sender is destroyed and the
    // poll finds the channel disconnected.
    EXPECT_EQ(wait_done(*faulting).state, JobState::vanished);
}

}  // namespace
}  // namespace tavrilen::library
