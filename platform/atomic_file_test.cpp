/*
 * Checks the atomic write on a real folder: replaced content, then failures at the rename, during
 * the write and at the creation of the temporary. The tests count the folder's entries after the
 * call, so a leftover temporary shows up as one entry too many.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tavrilen::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder named after the process id and the test, so tests running in
// parallel processes do not meet.
class AtomicWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("tavrilen-atomic-" + std::to_string(::getpid()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process id may have left, which would spoil
        // the entry counts.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(const fs::path& p)
    {
        std::ifstream in{p, std::ios::binary};
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Counts the top level only: a folder with content is one entry.
    std::size_t entries() const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator{dir_}, {}));
    }

    fs::path dir_;
};

TEST_F(AtomicWrite, CreatesAndReplacesWithoutLeavingTemporaries)
{
    const fs::path target = dir_ / "config.json";
    ASSERT_TRUE(write_file_atomic(target, "first").ok());
    EXPECT_EQ(read(target), "first");

    const std::string big(300000, 'x');
    ASSERT_TRUE(write_file_atomic(target, big).ok());
    EXPECT_EQ(read(target), big);

    ASSERT_TRUE(write_file_atomic(target, "").ok());
    EXPECT_EQ(read(target), "");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicWrite, FolderAsTargetFailsAndLeavesItUntouched)
{
    // A non-empty folder lets creation and writing succeed, so the failure comes from the rename
    // itself.
    const fs::path target = dir_ / "setlists";
    fs::create_directories(target / "inside");
    auto r = write_file_atomic(target, "data");
    ASSERT_FALSE(r.ok());
    const std::string msg = r.error().message();
    EXPECT_NE(msg.find(target.string()), std::string::npos) << msg;
    EXPECT_NE(msg.find("Is a directory"), std::string::npos) << msg;
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(entries(), 1u);  // no temporary file left
}

TEST_F(AtomicWrite, FailedWriteRemovesTemporaryAndKeepsOldContent)
{
    const fs::path target = dir_ / "song.json";
    ASSERT_TRUE(write_file_atomic(target, "old").ok());

    // A file size limit makes the write itself fail part way (EFBIG), as a full disk would.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. Ignored, it lets write return EFBIG.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. Of the 1000
    // bytes the first write can store 16, and the next one fails.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = write_file_atomic(target, std::string(1000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    // Asserted only after the limit and the signal handler are restored, since a failed ASSERT
    // returns at once and would leave both in place for later tests.
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find("File too large"), std::string::npos)
        << r.error().message();
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicWrite, MissingFolderFailsWithSystemText)
{
    auto r = write_file_atomic(dir_ / "nope" / "song.json", "data");
    ASSERT_FALSE(r.ok());
    const std::string msg = r.error().message();
    EXPECT_NE(msg.find((dir_ / "nope").string()), std::string::npos) << msg;
    EXPECT_NE(msg.find("No such file or directory"), std::string::npos) << msg;
    // Zero entries show that the missing folder was not created on the way.
    EXPECT_EQ(entries(), 0u);
}

}  // namespace
}  // namespace tavrilen::platform
