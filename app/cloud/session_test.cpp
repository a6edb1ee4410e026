/*
 * Checks how the session file and the stored token are read, written and combined. A table feeds
 * bare texts to parse_session; the fixture tests then run load, save and store calls against a
 * temporary folder and a local server, and compare the answers with the bytes on disk and the
 * token in the store. Each fixture test starts without a session file, so a test that needs one
 * writes it or signs in first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/cloud/session.h"
#include "app/cloud/testing/cloud_fixture.h"

namespace tavrilen::app::cloud {
namespace {

using testing::CloudTest;

struct FileCase {
    const char* name;
    const char* text;
    std::optional<std::string> email;
};

class SessionFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(SessionFile, ReadsOnlyAWholeValidRecord)
{
    const auto s = parse_session(GetParam().text);
    // A rejected text and a record without an email both compare as nullopt, so the null_email
    // case passes whichever of the two happens.
    EXPECT_EQ(s ? s->email : std::nullopt, GetParam().email);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SessionFile,
    ::testing::Values(FileCase{"any_order_unknown_keys", R"({"x":1,"email":"a@b","server":"s"})", "a@b"},
                      FileCase{"email_number", R"({"server":"s","email":5,"name":"N"})", std::nullopt},
                      FileCase{"duplicate_key", R"({"server":"s","email":"a","email":"b"})", std::nullopt},
                      FileCase{"trailing_text", R"({"server":"s","email":"a"} x)", std::nullopt},
                      FileCase{"null_email", R"({"email":null})", std::nullopt},
                      FileCase{"not_object", R"(["a"])", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class Sessions : public CloudTest {};

TEST_F(Sessions, TheFileIsPrivateHoldsNoTokenAndAlwaysTheDefaultServer)
{
    // The fixture only names this folder. Without it the stream in write_text could not open the
    // file, and the text would be lost without an error.
    std::filesystem::create_directories(session_file().parent_path());
    testing::write_text(session_file(), R"({"server":"https://outro","email":"a@b","name":"A","token":"do-arquivo"})");
    Session s = load_cloud_session(app_);
    EXPECT_EQ(s.server, server_->base_url());
    EXPECT_EQ(s.email, "a@b");
    EXPECT_FALSE(stored_token().has_value());  // a token in the file never signs in
    EXPECT_TRUE(require_session(app_).error().message() == "entre na sua conta da nuvem");

    ASSERT_TRUE(store_cloud_token(app_, s, "tok-1"));
    // The whole file is rewritten: the server becomes the default one and the extra token key is
    // gone.
    EXPECT_EQ(testing::read_text(session_file()),
              "{\n  \"server\": \"" + server_->base_url() + "\",\n  \"email\": \"a@b\",\n  \"name\": \"A\"\n}");
    EXPECT_EQ(testing::mode_of(session_file()), 0600U);
    EXPECT_EQ(testing::read_text(secrets_file()).find("do-arquivo"), std::string::npos);
    EXPECT_EQ(stored_token(), "tok-1");

    // The store decides: without the file the account stays signed in, nameless.
    std::filesystem::remove(session_file());
    auto auth = require_session(app_);
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->token, "tok-1");
    EXPECT_FALSE(load_cloud_session(app_).email.has_value());
}

TEST_F(Sessions, AFileThatIsNoRegularFileOrTooLargeHoldsNoAccount)
{
    std::filesystem::create_directories(session_file().parent_path());
    const std::string text = R"({"server":"s","email":"a@b"})";
    testing::write_text(session_file(), text);
    // Proves that the file is readable as it stands, so the next failure can only come from the
    // limit.
    ASSERT_EQ(load_cloud_session(app_).email, "a@b");
    const std::uint64_t limit = session_file_limit().bytes();
    // The text has 28 bytes, so a limit of 27 is the largest that must refuse it. The limit lives
    // outside app_, so it is put back afterwards.
    session_file_limit().set(text.size() - 1);
    EXPECT_FALSE(load_cloud_session(app_).email.has_value());
    session_file_limit().set(limit);

    // Neither waited on nor read without end.
    std::filesystem::remove(session_file());
    // No process writes to this FIFO, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(session_file().c_str(), 0600), 0);
    EXPECT_FALSE(load_cloud_session(app_).email.has_value());
    std::filesystem::remove(session_file());
    // The link leads to a device that yields zero bytes without end, so waiting for the end of the
    // file would never finish.
    std::filesystem::create_symlink("/dev/zero", session_file());
    EXPECT_FALSE(load_cloud_session(app_).email.has_value());
}

TEST_F(Sessions, TrailingSlashesLeaveTheBaseAddress)
{
    // Set before sign_in, so the save and the later load both start from the address with slashes.
    app_.settings.default_cloud_server = server_->base_url() + "//";
    sign_in();
    EXPECT_EQ(require_session(app_)->server, server_->base_url());
}

TEST_F(Sessions, ARefusedStoreWritesNothing)
{
    sign_in();
    const std::string before = testing::read_text(session_file());
    // Swapped only after a working sign-in, so there is a session file whose bytes can be
    // compared.
    app_.secrets = std::make_shared<testing::RefusingStore>();
    Session s = load_cloud_session(app_);
    s.email = "outra@b";
    EXPECT_EQ(store_cloud_token(app_, s, "tok-2").error().message(),
              "não consegui guardar a conta no chaveiro do sistema: Couldn't access platform secure storage: no keyring");
    EXPECT_EQ(testing::read_text(session_file()), before);
    // Deleting is allowed to fail: the file is still written.
    EXPECT_TRUE(store_cloud_token(app_, s, std::nullopt));
    EXPECT_NE(testing::read_text(session_file()).find("outra@b"), std::string::npos);
}

TEST_F(Sessions, AFolderThatCannotBeMadeFailsSavesOnly)
{
    std::filesystem::create_directories(dir_.path());
    // A regular file stands where a parent folder is needed, so "blocked/sub" cannot be created.
    testing::write_text(dir_.path() / "blocked", "x");
    app_.app_data_folder = [p = dir_.path() / "blocked" / "sub"]() -> Result<std::filesystem::path> { return p; };
    EXPECT_EQ(load_cloud_session(app_).server, server_->base_url());
    Session s = load_cloud_session(app_);
    EXPECT_EQ(save_cloud_session(app_, s).error().message(), "Not a directory");
}

}  // namespace
}  // namespace tavrilen::app::cloud
