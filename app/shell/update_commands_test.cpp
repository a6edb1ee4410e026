/*
 * Drives update_check and update_install through the router against a loopback HTTP server. The
 * fixture makes a signing key, points the context's update settings at that server and at a
 * program folder in a temporary folder, and replaces the restart with a callback, so an install
 * overwrites a dummy file and the test process lives on. A test publishes a signed release, sends
 * a command and waits for its answer, while progress events collect in a recording sink. Without
 * minisign the tests are skipped.
 */
#include "app/shell/update_commands.h"

#include <gtest/gtest.h>

#include "app/shell/commands.h"
#include "app/shell/startup.h"
#include "app/shell/testing/shell_fixtures.h"
#include "platform/update/minisign.h"
#include "platform/update/testing/loopback_http.h"
#include "platform/update/testing/update_fixtures.h"

namespace tavrilen::app {
namespace {

namespace fs = std::filesystem;
namespace ut = platform::testing;

class RecordingSink final : public platform::EventSink {
public:
    void emit(std::string_view name, std::string_view payload) override
    {
        // Events are emitted from inside the install job, which need not run on the test's thread,
        // so readers take the same lock.
        std::lock_guard lock(mutex);
        events.emplace_back(name, payload);
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
};

class UpdateCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ut::minisign_available()) GTEST_SKIP() << "minisign is not installed";
        signer_ = ut::make_signer(tmp_.path() / "keys");
        ASSERT_TRUE(signer_);
        fs::create_directories(tmp_.path() / "app" / "prog");
        // Known old content, so that the install test can tell the file was replaced.
        ut::write_text(tmp_.path() / "app" / "prog" / "tavrilen", "old");
        h_.ctx.update.endpoint = server_.url("/app/latest.json");
        // The setting takes base64 of the whole key file, the same form as the built-in key.
        h_.ctx.update.public_key_base64 = platform::base64_encode(signer_->public_key_file);
        h_.ctx.update.current_version = "0.2.8";
        h_.ctx.update.install_dir = tmp_.path() / "app" / "prog";
        // Without a callback the command would call restart_into and replace the test process
        // through execv.
        h_.ctx.restart_after_update = [this] { restarted_ = true; };
        h_.ctx.events->set_page(sink_);
    }
    // Replaces both the package and the manifest, so a test can publish again between calls. A
    // null `notes` leaves the field out of the manifest.
    void publish(const std::string& version, const char* notes)
    {
        // Kept in a member because the signature covers exactly these bytes and the progress test
        // needs their size.
        package_ = ut::make_targz({{"tavrilen", ut::EntryKind::file, std::string(200'000, 'n'), 0755}});
        server_.set("/pkg", {200, "OK", std::make_shared<const std::string>(package_)});
        std::string m = "{\"version\":\"" + version + "\",";
        if (notes != nullptr) m += "\"notes\":" + json_text_of(notes) + ",";
        m += "\"url\":\"" + server_.url("/pkg") + "\",\"signature\":\"" + platform::base64_encode(signer_->sign(package_)) +
             "\"}";
        server_.set("/app/latest.json", {200, "OK", std::make_shared<const std::string>(m)});
    }

    ut::TempDir tmp_;
    ut::LoopbackHttp server_;
    std::optional<ut::Signer> signer_;
    testing::ShellHarness h_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::string package_;
    // Set from the install job and read by the test, hence atomic.
    std::atomic<bool> restarted_{false};
};

TEST_F(UpdateCommands, CheckAnswersUpdateInfoOrNull)
{
    // The quotes in the notes must survive being read from the manifest and escaped again in the
    // answer.
    publish("0.3.0", "corrige \"tudo\"");
    EXPECT_EQ(h_.call("update_check").text, R"({"version":"0.3.0","current":"0.2.8","notes":"corrige \"tudo\""})");
    publish("0.3.0", nullptr);
    EXPECT_EQ(h_.call("update_check").text, R"({"version":"0.3.0","current":"0.2.8","notes":null})");
    // The same version as the running one: the check succeeds with null, whereas the install below
    // fails with a text and never asks for the package.
    publish("0.2.8", "x");
    const auto same = h_.call("update_check");
    EXPECT_TRUE(same.ok);
    EXPECT_EQ(same.text, "null");

    const auto none = h_.call("update_install");
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.text, "não há versão nova");
    EXPECT_EQ(server_.requests("/pkg"), 0);

    // A release for other platforms only is no newer version for this program.
    server_.set("/app/latest.json", {200, "OK", std::make_shared<const std::string>(
                                                    R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://x/w.exe","signature":"s"}}})")});
    EXPECT_EQ(h_.call("update_check").text, "null");
    EXPECT_EQ(h_.call("update_install").text, "não há versão nova");

    // A server failure must reach the caller as an error, not as the null that means no newer
    // version.
    server_.set("/app/latest.json", {500, "Internal Server Error"});
    const auto down = h_.call("update_check");
    EXPECT_FALSE(down.ok);
    EXPECT_EQ(down.text, "Download request failed with status: 500 Internal Server Error");
}

TEST_F(UpdateCommands, InstallSendsOneProgressEventPerChunkThenRestarts)
{
    publish("0.3.0", "n");
    const auto a = h_.call("update_install");
    EXPECT_TRUE(a.ok) << a.text;
    // The restart callback runs before the job returns its answer, so the flag is already set
    // here.
    EXPECT_TRUE(restarted_.load());
    EXPECT_EQ(ut::read_text(tmp_.path() / "app" / "prog" / "tavrilen"), std::string(200'000, 'n'));
    std::lock_guard lock(sink_->mutex);
    ASSERT_FALSE(sink_->events.empty());
    for (const auto& [name, payload] : sink_->events) EXPECT_EQ(name, "update-progress");
    // `done` adds up the chunk sizes, so the last event must show the full size of the compressed
    // package, not the 200,000 bytes of the unpacked file. The number of chunks is left open.
    EXPECT_EQ(sink_->events.back().second,
              "{\"done\":" + std::to_string(package_.size()) + ",\"total\":" + std::to_string(package_.size()) + "}");
}

TEST_F(UpdateCommands, TheRestartLineIsInTheLogFileBeforeTheNewProgramStarts)
{
    publish("0.3.0", "n");
    const fs::path logs = tmp_.path() / "logs";
    auto opened = engine::init_logging_in(logs, "app");
    ASSERT_TRUE(opened) << opened.error().message();
    std::optional<engine::LogGuard>& log = program_log();
    // The command closes and reopens whatever program_log() holds. Left empty, the restart would
    // run directly and nothing would be tested.
    log.emplace(std::move(*opened));
    std::string seen;  // the log files as the new program would find them
    // Runs while the log is closed, so it reads just what has reached the disk at the moment of
    // the restart.
    h_.ctx.restart_after_update = [&] {
        for (const auto& e : fs::directory_iterator(logs)) seen += ut::read_text(e.path());
    };
    const auto a = h_.call("update_install");
    EXPECT_TRUE(a.ok) << a.text;
    EXPECT_NE(seen.find(std::string(kInstalledRestarting)), std::string::npos) << seen;
    EXPECT_TRUE(log.has_value()) << "the log is open again when the restart comes back";
    // Closes the log before the fixture removes its folder, and leaves the shared slot empty for
    // other tests.
    log.reset();
}

}  // namespace
}  // namespace tavrilen::app
