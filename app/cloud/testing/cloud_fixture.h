// Fixtures for the cloud store's tests: a temporary folder, the stand-in service, and a CloudApp
// on the test credential store (or a store double that refuses to store).
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/cloud/cloud_app.h"
#include "app/cloud/session.h"
#include "app/cloud/testing/standin_server.h"
#include "platform/testing/read_back.h"

namespace tavrilen::app::cloud::testing {

// Owns one fresh folder and deletes it with its contents. Copying is off because two owners would
// delete the same folder.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a mutable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrilen-cloud-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& p)
{
    // A file that can't be read gives "", the same as an empty one.
    return platform::testing::read_back(p).value_or(std::string());
}

inline void write_text(const std::filesystem::path& p, std::string_view text)
{
    // The temporary stream closes at the end of the statement, so the bytes can be read back on
    // the next line.
    std::ofstream(p, std::ios::binary) << text;
}

inline unsigned mode_of(const std::filesystem::path& p)
{
    // Zeroed first, so a path that stat can't reach gives mode 0.
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

/** A store that reads and deletes nothing and refuses every write.  */
class RefusingStore final : public platform::SecretStore {
public:
    Result<std::string> read(const platform::SecretKey&) override { return Error{std::string(platform::kNoEntryText)}; }
    Result<void> store(const platform::SecretKey&, std::string_view) override
    {
        return Error{"Couldn't access platform secure storage: no keyring"};
    }
    Result<void> remove(const platform::SecretKey&) override { return Error{std::string(platform::kNoEntryText)}; }
};

/** The stand-in, a data folder and a CloudApp wired to both.  */
class CloudTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = StandinServer::start();
        ASSERT_TRUE(server_);
        // The folder is named but not created, so saving a session has to make it.
        app_.app_data_folder = [dir = dir_.path() / "config"]() -> Result<std::filesystem::path> { return dir; };
        // The secrets sit outside "config", so a test can remove or block the session folder
        // without losing tokens.
        app_.secrets = platform::make_file_store(secrets_file());
        app_.settings.default_cloud_server = server_->base_url();
        app_.settings.google_authorization_endpoint = server_->idp_url();
        // Bounds how long a silent or stalled server can hold a test up.
        app_.settings.agent.read_timeout = std::chrono::milliseconds(1500);
        app_.settings.agent.connect_timeout = std::chrono::milliseconds(2000);
        app_.settings.google_poll = std::chrono::milliseconds(20);
    }

    [[nodiscard]] std::filesystem::path secrets_file() const { return dir_.path() / "secrets.json"; }
    [[nodiscard]] std::filesystem::path session_file() const { return dir_.path() / "config" / "nuvem.json"; }

    /** Signs in as a stand-in account; returns the token.  */
    std::string sign_in(const std::string& email = "ana@example.com", const std::string& name = "Ana")
    {
        // The server has to know the token first, or it would answer 401 to it.
        const std::string token = server_->add_account(email, name);
        Session s = load_cloud_session(app_);
        s.email = email;
        s.name = name;
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(store_cloud_token(app_, s, token));
        return token;
    }

    [[nodiscard]] std::optional<std::string> stored_token() const
    {
        return read_cloud_token(app_, load_cloud_session(app_));
    }

    // Members are destroyed from last to first: app_ goes, then the server waits for its
    // connections, and only then is the folder deleted.
    TempDir dir_;
    std::unique_ptr<StandinServer> server_;
    CloudApp app_;
};

}  // namespace tavrilen::app::cloud::testing
