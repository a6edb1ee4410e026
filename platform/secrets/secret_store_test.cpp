/*
 * Checks the file store and the keyring store against one shared sequence of calls, then the
 * failures particular to each. The file test works in a temporary directory and damages the file
 * on purpose. The keyring test starts this same binary as a child process; an environment variable
 * tells the child to run the sequence instead of starting yet another child.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/secrets/secret_store.h"

namespace tavrilen::platform {
namespace {

namespace fs = std::filesystem;

/** Stores, replaces, reads and deletes one entry, and tells entries apart.  */
void exercise(SecretStore& store)
{
    // Both keys share the service and differ in the user, so a store that compared the service
    // alone would fail. The removals that follow clear leftovers of an earlier run; their results
    // are ignored because there may be nothing to remove.
    const SecretKey a{"Tavrilen nuvem", "https://a"};
    const SecretKey b{"Tavrilen nuvem", "https://b"};
    (void)store.remove(a);
    (void)store.remove(b);
    EXPECT_EQ(store.read(a).error().message(), kNoEntryText);
    ASSERT_TRUE(store.store(a, "primeiro"));
    ASSERT_TRUE(store.store(a, "segundo ç"));
    ASSERT_TRUE(store.store(b, "outro"));
    // Reading back the second text shows that it replaced the first and that a non-ASCII character
    // survives.
    EXPECT_EQ(*store.read(a), "segundo ç");
    EXPECT_TRUE(store.remove(a));
    EXPECT_EQ(store.remove(a).error().message(), kNoEntryText);
    EXPECT_EQ(*store.read(b), "outro");
    EXPECT_TRUE(store.remove(b));
}

TEST(FileStore, KeepsSecretsInAPrivateFile)
{
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/tavrilen-secrets-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    const fs::path file = dir / "secrets.json";
    auto store = secret_store_from_setting("file:" + file.string());
    ASSERT_TRUE(store);
    exercise(**store);
    ASSERT_TRUE((*store)->store({"s", "u"}, "x"));
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    EXPECT_EQ((*store)->store({"s", "u"}, "\xff").error().message(), "Data is not UTF-8 encoded");
    // Opening the stream truncates the file, leaving a lone brace that doesn't parse.
    std::ofstream(file) << "{";
    EXPECT_EQ((*store)->read({"s", "u"}).error().message(),
              "Platform secure storage failure: " + file.string() + " is damaged");
    EXPECT_EQ(secret_store_from_setting("memoria").error().message(), "cofre desconhecido: memoria");
    fs::remove_all(dir);
}

// The keyring test runs this binary again under a private session bus with a throwaway
// gnome-keyring, so the user's own keyring is never touched.
TEST(KeyringStore, StoresInTheSecretService)
{
    if (std::getenv("TAVRILEN_KEYRING_INNER") != nullptr) {
        exercise(*make_keyring_store());
        return;
    }
    if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0) {
        GTEST_SKIP() << "no dbus-run-session or gnome-keyring-daemon: the keyring test cannot run here";
    }
    char pattern[] = "/tmp/tavrilen-keyring-XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    // readlink adds no terminator. The zeroed buffer and the byte held back keep the path a valid
    // C string.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string cmd = "env -u DBUS_SESSION_BUS_ADDRESS HOME='" + home.string() + "' XDG_DATA_HOME='" +
                            home.string() + "/data' XDG_RUNTIME_DIR='" + home.string() +
                            "' TAVRILEN_KEYRING_INNER=1 dbus-run-session -- sh -c \"printf 'tavrilen-test' | "
                            "gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; '" +
                            std::string(self) + "' --gtest_filter=KeyringStore.StoresInTheSecretService\" > '" +
                            home.string() + "/out.txt' 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(home / "out.txt");
    const std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(rc, 0) << out;
    // A run whose filter matched no test, or whose test was skipped, can also exit with 0, so the
    // output must show one passed test.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    fs::remove_all(home);
}

TEST(KeyringStore, WithoutASecretServiceStoringFails)
{
    if (std::getenv("TAVRILEN_KEYRING_INNER") != nullptr) GTEST_SKIP();
    // Copied into a string because the setenv below may invalidate the pointer from getenv. An
    // unset and an empty variable both end up as "", and both are unset again at the end.
    const std::string saved = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavrilen-bus", 1);
    auto stored = make_keyring_store()->store({"Tavrilen nuvem", "https://x"}, "t");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().message().starts_with("Couldn't access platform secure storage: ")) << stored.error().message();
    saved.empty() ? ::unsetenv("DBUS_SESSION_BUS_ADDRESS") : ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}

}  // namespace
}  // namespace tavrilen::platform
