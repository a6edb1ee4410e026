/*
 * Checks the limit and the count against the real process. The first test lowers the soft limit to
 * have something to raise; the second opens one descriptor and closes it.
 */
#include "platform/open_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tavrilen::platform {
namespace {

TEST(OpenFiles, StartUpRaisesTheSoftLimitToTheHardOne)
{
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // The soft limit of 64 set below must lie under the hard one, or there would be nothing to
    // raise.
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 128) GTEST_SKIP() << "hard limit below 128";
    rlimit low = before;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(open_file_limit(), 64U);

    const std::optional<OpenFileLimit> raised = raise_open_file_limit();
    ASSERT_TRUE(raised);
    EXPECT_GT(raised->soft, 64U);
    if (before.rlim_max != RLIM_INFINITY) EXPECT_EQ(raised->soft, before.rlim_max);
    EXPECT_EQ(open_file_limit(), raised->soft);
    // The limit belongs to the whole process, so later tests would inherit a changed one.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

TEST(OpenFiles, CountsTheDescriptorsHeld)
{
    const std::optional<std::uint64_t> before = open_file_count();
    ASSERT_TRUE(before);
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(open_file_count(), *before + 1);
    ::close(fd);
    EXPECT_EQ(open_file_count(), *before);
}

}  // namespace
}  // namespace tavrilen::platform
