/*
 * Checks that two folders made with one prefix differ, that the name carries the process id, that
 * the mode is 0700, and that moving a folder hands over its removal.
 */
#include "app/cloud/work_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tavrilen::app::cloud {
namespace {

namespace fs = std::filesystem;

TEST(WorkFolder, EachCallGetsItsOwnPrivateFolderRemovedWithItsContent)
{
    // Declared outside the block so that the path can still be tested once its owners are
    // destroyed.
    fs::path kept;
    {
        auto a = WorkFolder::make("tavrilen-flac");
        auto b = WorkFolder::make("tavrilen-flac");
        ASSERT_TRUE(a && b);
        EXPECT_NE(a->path(), b->path());
        EXPECT_EQ(a->path().filename().string().rfind("tavrilen-flac-" + std::to_string(::getpid()) + "-", 0), 0u);
        struct stat st{};
        ASSERT_EQ(::stat(a->path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        std::ofstream(a->path() / "faixa.flac") << "x";
        WorkFolder moved = std::move(*a);
        kept = moved.path();
        EXPECT_TRUE(fs::exists(kept / "faixa.flac"));
    }
    EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace tavrilen::app::cloud
