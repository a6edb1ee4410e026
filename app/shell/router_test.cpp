/*
 * Checks which names the router knows, where each runs, and what the page gets back. Most tests
 * send calls by name through a ShellHarness and compare the ok flag and the text of the answer.
 * The cloud tests also replace or leave out the context's cloud function, to show which calls
 * reach it, on which kind of thread, and which are refused earlier.
 */
#include "app/shell/router.h"

#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/commands.h"
#include "app/shell/testing/shell_fixtures.h"

namespace tavrilen::app {
namespace {

using testing::ShellHarness;

// Collecting the names in a set also proves them distinct: a duplicate among the 31 entries would
// leave fewer than 31 in the set. The inline and pool sets are spelled out in full, so moving a
// command to another place has to be repeated here.
TEST(Router, KnowsTheThirtyOneNamesAndWhereEachRuns)
{
    std::set<std::string_view> names;
    std::set<std::string_view> inline_names;
    std::set<std::string_view> pool_names;
    for (const CommandInfo& c : kCommands) {
        names.insert(c.name);
        if (c.runs == Runs::inline_) inline_names.insert(c.name);
        if (c.runs == Runs::pool) pool_names.insert(c.name);
        ASSERT_NE(find_command(c.name), nullptr) << c.name;
        EXPECT_EQ(find_command(c.name)->name, c.name);
        EXPECT_GE(c.name.size(), 7U);
        EXPECT_LE(c.name.size(), 18U);
    }
    EXPECT_EQ(names.size(), 31U);
    EXPECT_EQ(inline_names, (std::set<std::string_view>{"log_dir", "remote_status", "cloud_cancel"}));
    EXPECT_EQ(pool_names, (std::set<std::string_view>{"host_call", "waveform", "pick_folder", "pick_audio_file",
                                                      "pick_loop_file", "remote_set", "remote_set_lyrics"}));
}

// Covers both ways to miss. The empty name, "x" and the 19-letter cloud_download_zips fall outside
// the 7 to 18 length range; the others pass it and fail on the text, by a missing letter, a
// capital, a trailing space or an extra letter.
TEST(Router, NearMissesAreNotFoundByTheShell)
{
    ShellHarness h;
    for (const char* name : {"host_cal", "Host_call", "host_call ", "log_dirs", "", "x", "cloud_download_zips"}) {
        EXPECT_EQ(find_command(name), nullptr) << name;
        const auto a = h.call(name);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.text, "command " + std::string(name) + " not found");
    }
}

// The answer is JSON text, hence the quotes inside the expected string. The second call shows that
// the first one used nothing up.
TEST(Router, LogDirAnswersTheLogsFolderEveryTime)
{
    ShellHarness h;
    h.ctx.logs_dir = "/dados/Tavrilen/logs";
    EXPECT_EQ(h.call("log_dir").text, "\"/dados/Tavrilen/logs\"");
    EXPECT_EQ(h.call("log_dir").text, "\"/dados/Tavrilen/logs\"");
}

// The arguments are filled in so that the answer is about the store and not about a missing key,
// which is what cloud_delete with {} gets in the next test.
TEST(Router, CloudCommandsWithoutTheCloudStoreSaySo)
{
    ShellHarness h;
    const std::pair<const char*, const char*> calls[] = {
        {"cloud_status", "{}"},
        {"cloud_login_start", R"({"email":"a@b"})"},
        {"cloud_login_verify", R"({"email":"a@b","code":"1"})"},
        {"cloud_login_google", "{}"},
        {"cloud_logout", "{}"},
        {"cloud_token", "{}"},
        {"cloud_songs", "{}"},
        {"cloud_jobs", "{}"},
        {"cloud_upload", R"({"name":"a","root":"/r"})"},
        {"cloud_upload_zip", R"({"path":"/a.zip","name":"a"})"},
        {"cloud_pick_zip", "{}"},
        {"cloud_check_zip", R"({"path":"/a.zip"})"},
        {"cloud_download", R"({"name":"a","root":"/r"})"},
        {"cloud_download_zip", R"({"name":"a"})"},
        {"cloud_delete", R"({"name":"a"})"},
        {"cloud_sections", R"({"name":"a","root":"/r","files":["c.wav"]})"},
        {"cloud_open_account", "{}"},
        {"cloud_open_account", R"({"page":""})"},
        {"cloud_set_server", R"({"server":""})"},
    };
    for (const auto& [name, args] : calls) {
        const auto a = h.call(name, args);
        EXPECT_FALSE(a.ok) << name;
        EXPECT_EQ(a.text, kNoCloud) << name;
    }
}

// These commands are listed as Runs::task, yet the function sees a pool thread: the body starts on
// a worker and hands the blocking part on. Five calls are made and two are seen, because a missing
// name is refused first and cloud_cancel and fetch_chart do not go through this function.
TEST(Router, CloudBodiesRunThroughTheSeamOnThePoolAfterTheArguments)
{
    ShellHarness h;
    std::mutex mutex;
    std::vector<std::string> seen;
    h.ctx.cloud = [&](std::string_view name, const json::Value& args) -> Result<std::string> {
        // The function runs on pool threads while the vector belongs to the test's thread.
        std::lock_guard lock(mutex);
        seen.push_back(std::string(name) + (TaskRuntime::on_blocking_pool() ? " pool " : " elsewhere ") + args.dump());
        // An Error's message becomes the text of the answer, as the cloud_logout check below
        // expects.
        if (name == "cloud_logout") return Error{"entre na sua conta da nuvem"};
        return std::string("null");
    };
    EXPECT_EQ(h.call("cloud_delete", R"({"name":"Hino"})").text, "null");
    EXPECT_EQ(h.call("cloud_logout").text, "entre na sua conta da nuvem");
    EXPECT_EQ(h.call("cloud_delete", "{}").text, "command cloud_delete missing required key name");
    EXPECT_EQ(h.call("cloud_cancel").text, "null");
    (void)h.call("fetch_chart", R"({"url":"https://x"})");  // not a cloud command: never reaches the seam
    EXPECT_EQ(seen, (std::vector<std::string>{R"(cloud_delete pool {"name":"Hino"})", "cloud_logout pool {}"}));
}

TEST(Router, CloudCancelSetsTheFlagAndOnlyAStartedUploadClearsIt)
{
    // cloud_cancel runs on the delivering thread and uploads run as tasks, so the flag is touched
    // from several threads and has to be atomic.
    static_assert(std::is_same_v<decltype(ShellContext::cloud_cancel), std::atomic<bool>>);
    ShellHarness h;
    const auto a = h.call("cloud_cancel");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, "null");
    EXPECT_TRUE(h.ctx.cloud_cancel.load());

    (void)h.call("cloud_upload", R"({"name":"a"})");  // refused before it starts
    // The upload lacked its root, so the earlier cancel is still in force.
    EXPECT_TRUE(h.ctx.cloud_cancel.load());
    (void)h.call("cloud_upload_zip", R"({"path":"/a.zip","name":"a"})");
    // Complete arguments are enough to clear the flag, even though this test sets no cloud
    // function.
    EXPECT_FALSE(h.ctx.cloud_cancel.load());

    (void)h.call("cloud_cancel");
    (void)h.call("cloud_upload", R"({"name":"a","root":"/r"})");
    EXPECT_FALSE(h.ctx.cloud_cancel.load());
}

}  // namespace
}  // namespace tavrilen::app
