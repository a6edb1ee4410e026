/*
 * Lowers one thread and checks that a thread it starts inherits the value while the test's own
 * thread does not change.
 */
#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace tavrilen::platform {
namespace {

TEST(ThreadPriority, LowersOnlyTheCallingThreadAndTheThreadsItStarts)
{
    const int before = current_thread_nice();
    int lowered = before;
    int started = before;
    std::thread([&] {
        ASSERT_TRUE(lower_current_thread());
        lowered = current_thread_nice();
        std::thread([&] { started = current_thread_nice(); }).join();
    }).join();
    // A test run that is already low stays there: 0 becomes 10, but 15 remains 15.
    const int expected = std::max(before, kBackgroundNice);
    EXPECT_EQ(lowered, expected);
    EXPECT_EQ(started, expected) << "a worker the lowered thread starts is lowered with it";
    EXPECT_EQ(current_thread_nice(), before) << "the other threads keep their place";
}

}  // namespace
}  // namespace tavrilen::platform
