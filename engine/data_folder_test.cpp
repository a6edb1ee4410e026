/*
 * Runs the data folder rule on a scratch program folder and invented environments, so the real
 * environment does not affect the results. The fixture's folder_for joins roaming_app_data and
 * data_folder_from the way data_folder does; the last test alone looks at the running process.
 */
#include "engine/data_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>

namespace tavrilen::engine {
namespace {

namespace fs = std::filesystem;

class DataFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name and the process id keep tests that run at the same time out of each
        // other's folder.
        exe_ = fs::temp_directory_path() /
               ("tavrilen-datafolder-" +
                std::string{::testing::UnitTest::GetInstance()->current_test_info()->name()} + "-" +
                std::to_string(::getpid()));
        fs::remove_all(exe_);
        fs::create_directories(exe_);
    }
    void TearDown() override { fs::remove_all(exe_); }

    // The lambda owns its map, so the lookup stays valid after this call returns.
    static EnvLookup env(std::map<std::string, std::string> vars)
    {
        return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
            auto it = vars.find(std::string{name});
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    }
    fs::path folder_for(std::map<std::string, std::string> vars) const
    {
        return data_folder_from(exe_, roaming_app_data(env(std::move(vars))));
    }

    fs::path exe_;
};

TEST_F(DataFolder, PortableMarkerWinsOnlyAsARegularFile)
{
    const std::map<std::string, std::string> vars{{"APPDATA", "/roaming"}, {"HOME", "/home/x"}};
    EXPECT_EQ(folder_for(vars), fs::path{"/roaming/Tavrilen"});

    fs::create_directory(exe_ / "portatil.txt");  // a folder of that name does not count
    EXPECT_FALSE(is_portable_in(exe_));
    EXPECT_EQ(folder_for(vars), fs::path{"/roaming/Tavrilen"});

    fs::remove(exe_ / "portatil.txt");
    // Opening the stream creates the file; being there is enough, its content does not matter.
    std::ofstream{exe_ / "portatil.txt"} << "";
    EXPECT_TRUE(is_portable_in(exe_));
    EXPECT_EQ(folder_for(vars), exe_ / "dados");
    // The marker settles the answer even when no variable is set.
    EXPECT_EQ(folder_for({}), exe_ / "dados");
}

TEST_F(DataFolder, RoamingFolderOnLinux)
{
    struct Case { std::map<std::string, std::string> vars; fs::path expected; };
    // Each case drops or spoils the variable that would win, so the next in line must answer. In
    // the first, backslashes are ordinary characters on Linux and APPDATA is taken as it stands.
    const Case cases[] = {
        {{{"APPDATA", "C:\\Users\\x\\AppData\\Roaming"}, {"XDG_CONFIG_HOME", "/xdg"}},
         fs::path{"C:\\Users\\x\\AppData\\Roaming"} / "Tavrilen"},
        {{{"APPDATA", ""}, {"XDG_CONFIG_HOME", "/xdg"}}, "/xdg/Tavrilen"},
        {{{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/x"}}, "/xdg/Tavrilen"},
        {{{"XDG_CONFIG_HOME", "relativo"}, {"HOME", "/home/x"}}, "/home/x/.config/Tavrilen"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/x"}}, "/home/x/.config/Tavrilen"},
        {{{"HOME", "/home/x"}}, "/home/x/.config/Tavrilen"},
        {{{"HOME", ""}}, "Tavrilen-data"},
        {{}, "Tavrilen-data"},
    };
    for (const Case& c : cases) EXPECT_EQ(folder_for(c.vars), c.expected) << c.expected;
}

TEST_F(DataFolder, RuleWithoutProgramFolder)
{
    EXPECT_EQ(data_folder_from(std::nullopt, "/r"), fs::path{"/r/Tavrilen"});
    // An empty folder is not the same as none: joining "" with "Tavrilen" gives a relative path,
    // while nullopt picks the fallback name.
    EXPECT_EQ(data_folder_from(std::nullopt, ""), fs::path{"Tavrilen"});
    EXPECT_EQ(data_folder_from(std::nullopt, std::nullopt), fs::path{"Tavrilen-data"});
}

TEST(DataFolderProcess, ProgramFolderAndLogs)
{
    const auto exe = executable_folder();
    ASSERT_TRUE(exe.has_value());
    // Holds only while the test program is built under this name.
    EXPECT_TRUE(fs::exists(*exe / "tavrilen_engine_test"));
    EXPECT_EQ(logs_folder(), data_folder() / "logs");
}

}  // namespace
}  // namespace tavrilen::engine
