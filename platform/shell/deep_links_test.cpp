/*
 * Tests the link hand-off over a real socket and the scheme registration against a small shell
 * script that stands for xdg-mime. Each test works in a temporary folder of its own. The script
 * logs its arguments, so a test can tell which commands ran and in which order.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/shell/deep_links.h"

namespace tavrilen::platform {
namespace {

namespace fs = std::filesystem;

struct Dir {
    Dir()
    {
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array.
        char pattern[] = "/tmp/tavrilen-links-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Dir() { fs::remove_all(path); }
    fs::path path;
};

std::string read_all(const fs::path& p)
{
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DeepLinks, ASecondStartHandsItsLinksToTheRunningOne)
{
    Dir dir;
    const fs::path socket = dir.path / "links.sock";
    EXPECT_FALSE(hand_off_links(socket, "[]"));  // nobody runs yet

    // Declared before the listener and so destroyed after it, which keeps the promise alive for as
    // long as the thread may call back.
    std::promise<std::string> got;
    // A second set_value would throw. The callback still runs just once, because the later start
    // only probes with an empty payload, which the loop drops.
    auto listener = LinkListener::start(socket, [&got](std::string p) { got.set_value(std::move(p)); });
    ASSERT_TRUE(listener) << listener.error().message();
    struct stat st{};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    EXPECT_TRUE(hand_off_links(socket, R"(["tavrilen://login?ticket=1"])"));
    auto future = got.get_future();
    // The time limit turns a lost payload into a failed test instead of an endless wait.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(future.get(), R"(["tavrilen://login?ticket=1"])");

    // A second listener on the same socket is refused while the first runs; a socket file
    // left by a program that ended is taken over.
    EXPECT_FALSE(LinkListener::start(socket, [](std::string) {}));
    // Stops the first listener and frees the path, which the plain bind below needs.
    listener->reset();
    {
        // What a program that ended without cleaning up leaves: a socket file nobody answers on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
        // Closing a bound socket leaves its file in place, and since listen was not called, a
        // connect to it is refused.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    ASSERT_TRUE(fs::exists(socket));
    EXPECT_TRUE(LinkListener::start(socket, [](std::string) {}));
}

TEST(DeepLinks, TheSchemeIsRegisteredOnlyWhenNobodyHandlesIt)
{
    Dir dir;
    const fs::path log = dir.path / "xdg-mime.log";
    const fs::path fake = dir.path / "xdg-mime";
    // The answer becomes a printf format inside the script: an empty one prints nothing, and the
    // characters \n are turned into a line break there.
    const auto write_fake = [&](const char* answer) {
        std::ofstream(fake) << "#!/bin/sh\necho \"$@\" >> '" << log.string() << "'\n"
                            << "[ \"$1\" = query ] && printf '" << answer << "'\nexit 0\n";
        // The script is started directly, so it needs the execute permission.
        fs::permissions(fake, fs::perms::owner_all);
    };
    write_fake("");
    ASSERT_TRUE(register_url_scheme("/opt/Tav $rilen/tavrilen", dir.path / "apps", fake.string()));
    // The file holds two backslashes before the dollar sign: one from the quoting and one that
    // escapes it in the desktop file.
    EXPECT_EQ(read_all(dir.path / "apps" / "tavrilen.desktop"),
              "[Desktop Entry]\nType=Application\nName=Tavrilen\nExec=\"/opt/Tav \\\\$rilen/tavrilen\" %u\n"
              "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/tavrilen;\n");
    EXPECT_EQ(read_all(log), "query default x-scheme-handler/tavrilen\ndefault tavrilen.desktop x-scheme-handler/tavrilen\n");

    // The script appends to its log, so the old one is removed to see the second run alone.
    fs::remove(log);
    write_fake("outro.desktop\\n");
    ASSERT_TRUE(register_url_scheme("/usr/bin/tavrilen", dir.path / "apps", fake.string()));
    // A single query line proves that the existing handler was not replaced.
    EXPECT_EQ(read_all(log), "query default x-scheme-handler/tavrilen\n");
}

}  // namespace
}  // namespace tavrilen::platform
