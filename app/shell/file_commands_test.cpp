/*
 * Drives the dialog commands and the remote switches by command name with JSON arguments, and
 * compares the answers. Fake dialog providers and a recording command table take the place of real
 * windows and a real remote, so the checks cover what the shell passes on and how it words the
 * result. The last test looks up embedded front-end files directly.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/remote_port.h"
#include "app/shell/startup.h"
#include "app/shell/testing/shell_fixtures.h"

namespace tavrilen::app {
namespace {

using testing::ShellHarness;

TEST(Dialogs, EachCommandShowsItsDialogAndAnswersThePathAsText)
{
    ShellHarness h;
    // The space, the two-byte letter and the four-byte emoji show that such text goes into the
    // JSON as raw UTF-8, not as escapes.
    auto dialogs = std::make_shared<platform::FixedDialogs>("/musicas/Culto de domingo/ônibus \xF0\x9F\x8E\xB5.wav");
    h.ctx.dialogs = dialogs;
    for (const char* name : {"pick_folder", "pick_audio_file", "pick_loop_file"}) {
        const auto a = h.call(name);
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.text, "\"/musicas/Culto de domingo/ônibus \xF0\x9F\x8E\xB5.wav\"") << name;
    }
    using platform::DialogKind;
    const std::vector<platform::DialogRequest> expected{
        {DialogKind::folder, "Escolha a pasta das musicas", "", {}},
        {DialogKind::open_file, "Escolha a musica para separar", "Musica (MP3, WAV)", {"mp3", "wav"}},
        {DialogKind::open_file, "Escolha o loop", "Audio (MP3, WAV)", {"mp3", "wav"}},
    };
    // Whole requests are compared in call order, so a changed title, label or extension in the
    // command code must be changed here too.
    EXPECT_EQ(dialogs->requests(), expected);
}

TEST(Dialogs, CancelFailureAndBadBytesNeverGiveAnError)
{
    ShellHarness h;
    // An empty optional is how a provider reports that the user cancelled.
    h.ctx.dialogs = std::make_shared<platform::FixedDialogs>(std::nullopt);
    EXPECT_EQ(h.call("pick_folder").text, "null");

    struct Throwing final : platform::DialogProvider {
        std::optional<std::string> pick(const platform::DialogRequest&) override { throw std::runtime_error("x"); }
    };
    h.ctx.dialogs = std::make_shared<Throwing>();
    // The exception has to end as a successful null, which the page cannot tell from a cancel.
    const auto failed = h.call("pick_audio_file");
    EXPECT_TRUE(failed.ok);
    EXPECT_EQ(failed.text, "null");

    // A file name that is not UTF-8 comes back with U+FFFD in place of the bad bytes.
    h.ctx.dialogs = std::make_shared<platform::FixedDialogs>(std::string("/m/caf\xE9-\xFF.mp3"));
    // 0xE9 opens a three-byte sequence but a hyphen follows it, and 0xFF never occurs in UTF-8, so
    // each becomes one U+FFFD, written EF BF BD.
    EXPECT_EQ(h.call("pick_loop_file").text, "\"/m/caf\xEF\xBF\xBD-\xEF\xBF\xBD.mp3\"");
}

TEST(Dialogs, SeveralMayWaitAtOnce)
{
    struct Gate final : platform::DialogProvider {
        std::mutex m;
        std::condition_variable cv;
        int waiting = 0;
        std::optional<std::string> pick(const platform::DialogRequest& r) override
        {
            std::unique_lock lock(m);
            ++waiting;
            cv.notify_all();
            // Opens only when three picks are inside together. Run one by one, the first two would
            // each wait out their 60 seconds, far past the 30-second limit below.
            cv.wait_for(lock, std::chrono::seconds(60), [&] { return waiting >= 3; });
            return r.title;
        }
    };
    ShellHarness h;
    h.ctx.dialogs = std::make_shared<Gate>();
    // Declared after h, so the futures, whose destructors wait for their threads, are gone before
    // the harness those threads use.
    std::vector<std::future<testing::Answer>> answers;
    for (const char* name : {"pick_folder", "pick_audio_file", "pick_loop_file"}) {
        // launch::async matters: deferred calls would start one at a time inside get, and the gate
        // would not fill.
        answers.push_back(std::async(std::launch::async, [&h, name] { return h.call(name); }));
    }
    const auto started = std::chrono::steady_clock::now();
    for (auto& a : answers) EXPECT_TRUE(a.get().ok);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "one after another would take minutes";
}

TEST(RemoteSwitches, CommandsReachTheInstalledRemoteWithTheirArguments)
{
    ShellHarness h;
    EXPECT_EQ(h.call("remote_status").text, kRemoteNotStarted);
    EXPECT_EQ(h.call("remote_set", R"({"on":true,"newCode":false})").text, kRemoteNotStarted);

    // Shared by the three callbacks and the test, so the order of calls across them can be
    // compared at the end.
    auto seen = std::make_shared<std::vector<std::string>>();
    RemoteCommands table;
    table.status = [seen] {
        seen->push_back("status");
        return std::string(R"({"on":false})");
    };
    table.set = [seen](bool on, bool new_code) {
        // to_string turns a bool into 1 or 0, so set(true, true) is noted as "set 11".
        seen->push_back("set " + std::to_string(on) + std::to_string(new_code));
        return std::string(R"({"on":true})");
    };
    table.set_lyrics = [seen](bool on) {
        seen->push_back("lyrics " + std::to_string(on));
        return std::string(R"({"lyrics":true})");
    };
    h.ctx.set_remote(table);

    EXPECT_EQ(h.call("remote_status").text, R"({"on":false})");
    EXPECT_EQ(h.call("remote_set", R"({"on":true,"newCode":true})").text, R"({"on":true})");
    EXPECT_EQ(h.call("remote_set_lyrics", R"({"on":false})").text, R"({"lyrics":true})");
    // A refused argument never reaches the remote.
    EXPECT_FALSE(h.call("remote_set", R"({"on":true})").ok);
    // Four calls were made since the table was set but only three are noted: the refused one left
    // no trace.
    EXPECT_EQ(*seen, (std::vector<std::string>{"status", "set 11", "lyrics 0"}));
}

TEST(RemoteSwitches, TheRemoteGetsExactlyTheEmbeddedFiles)
{
    const auto page = embedded_file("index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_EQ(embedded_file("/index.html")->bytes, page->bytes);
    EXPECT_FALSE(embedded_file("nada/nenhum.png"));  // never the page in place of a missing file
    EXPECT_FALSE(embedded_file("remoto"));
}

}  // namespace
}  // namespace tavrilen::app
