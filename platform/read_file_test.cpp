/*
 * Runs read_file_bytes and open_regular_file on real files, links, a FIFO and devices. The fixture
 * gives each test an empty directory and removes it afterwards. A table pairs each path and limit
 * with the expected bytes or error text and the refusal; files of /proc and the descriptor's flags
 * have tests of their own.
 */
#include "platform/read_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/atomic_file.h"

namespace tavrilen::platform {
namespace {

namespace fs = std::filesystem;

class ReadFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep tests that run at the same time out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("tavrilen-read-file-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A killed run may have left a directory of the same name, and mkfifo would fail on an
        // existing path.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

TEST_F(ReadFile, RegularFilesUpToTheLimitAndWhatIsRefused)
{
    // Past one read's step, with a NUL and bytes that are not UTF-8.
    std::string big(200000, 'x');
    big[7] = '\0';
    big[100000] = '\xff';
    ASSERT_TRUE(write_file_atomic(dir_ / "big.bin", big).ok());
    ASSERT_TRUE(write_file_atomic(dir_ / "empty.txt", "").ok());
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir_ / "zero");
    fs::create_symlink(dir_ / "big.bin", dir_ / "link.bin");

    // With the limit equal to the size, the reader's last step asks for one byte more (0 left + 1)
    // and meets the end of the file, so the file is accepted.
    const std::uint64_t whole = big.size();
    const struct {
        fs::path path;
        std::uint64_t limit;
        Result<std::string> want;
        ReadRefusal refusal;
    } cases[] = {
        {dir_ / "big.bin", whole, big, ReadRefusal::none},                // at the limit
        {dir_ / "link.bin", whole, big, ReadRefusal::none},               // a link to a regular file
        {dir_ / "empty.txt", 0, std::string(), ReadRefusal::none},
        {dir_ / "big.bin", 100000, Error{"arquivo grande demais (196 KB, o limite e 98 KB)"}, ReadRefusal::too_large},
        {dir_ / "none.txt", 1, Error{"No such file or directory"}, ReadRefusal::none},
        {dir_, 1, Error{"Is a directory"}, ReadRefusal::none},
        {dir_ / "fifo", 1 << 20, Error{"nao e um arquivo comum"}, ReadRefusal::not_regular},  // nobody writes it
        {dir_ / "zero", 1 << 20, Error{"nao e um arquivo comum"}, ReadRefusal::not_regular},  // it never ends
        {"/dev/null", 1 << 20, Error{"nao e um arquivo comum"}, ReadRefusal::not_regular},
    };
    // Sizes in the texts round up: 200000 bytes give (200000 + 1023) >> 10 = 196 KB, and 100000
    // give 98 KB.
    for (const auto& c : cases) {
        // Starts at a wrong value so that the rows expecting `none` prove that the call resets it.
        ReadRefusal refusal = ReadRefusal::too_large;
        const Result<std::string> got = read_file_bytes(c.path, c.limit, &refusal);
        // Must stop here on a mismatch: the branches below take the value or the error from both
        // results, which is valid only when they agree.
        ASSERT_EQ(got.ok(), c.want.ok()) << c.path;
        if (got) {
            EXPECT_EQ(*got, *c.want) << c.path;
        } else {
            EXPECT_EQ(got.error().message(), c.want.error().message()) << c.path;
        }
        EXPECT_EQ(refusal, c.refusal) << c.path;
    }
}

TEST_F(ReadFile, AFileWithoutASizeOfItsOwnStopsOneBytePastTheLimit)
{
    // The files of /proc say they hold nothing and give their text when read.
    auto status = read_file_bytes("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_TRUE(status->starts_with("Name:")) << *status;
    ReadRefusal refusal = ReadRefusal::none;
    // The reported size of 0 passes the first check; the reader then asks for 16 + 1 bytes, and
    // the 17th shows that the limit is passed. No size is known, hence the other text.
    auto small = read_file_bytes("/proc/self/status", 16, &refusal);
    ASSERT_FALSE(small.ok());
    EXPECT_EQ(small.error().message(), "arquivo grande demais (passa do limite de 1 KB)");
    EXPECT_EQ(refusal, ReadRefusal::too_large);
}

TEST_F(ReadFile, AnOpenedFileBlocksAsAnyOther)
{
    ASSERT_TRUE(write_file_atomic(dir_ / "a.txt", "abc").ok());
    auto file = open_regular_file(dir_ / "a.txt");
    ASSERT_TRUE(file.ok()) << file.error().message();
    EXPECT_EQ(file->size(), 3U);
    const int flags = ::fcntl(file->fd(), F_GETFL);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    // Close-on-exec is a flag of the descriptor, read with F_GETFD, while O_NONBLOCK is a status
    // flag read with F_GETFL.
    EXPECT_NE(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC, 0);
}

}  // namespace
}  // namespace tavrilen::platform
