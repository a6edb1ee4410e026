#include "platform/read_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/atomic_file.h"

namespace tavrilen::platform {
namespace {

namespace fs = std::filesystem;

TEST(ReadFile, WholeFilesAndTheSystemsText)
{
    const fs::path dir = fs::temp_directory_path() / ("tavrilen-read-file-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Past one read's buffer, with a NUL and bytes that are not UTF-8.
    std::string big(200000, 'x');
    big[7] = '\0';
    big[100000] = '\xff';
    ASSERT_TRUE(write_file_atomic(dir / "big.bin", big).ok());
    ASSERT_TRUE(write_file_atomic(dir / "empty.txt", "").ok());

    const struct {
        fs::path path;
        Result<std::string> want;
    } cases[] = {
        {dir / "big.bin", big},
        {dir / "empty.txt", std::string()},
        {dir / "none.txt", Error{"No such file or directory"}},
        {dir, Error{"Is a directory"}},
    };
    for (const auto& c : cases) {
        const Result<std::string> got = read_file_bytes(c.path);
        ASSERT_EQ(got.ok(), c.want.ok()) << c.path;
        if (got) {
            EXPECT_EQ(*got, *c.want) << c.path;
        } else {
            EXPECT_EQ(got.error().message(), c.want.error().message()) << c.path;
        }
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrilen::platform
