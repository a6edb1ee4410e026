// Running part of a test as a user without the right to read what root (or the test's own user)
// closed: a child process drops to "nobody" and hands back one text.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace tavrilen::library::testing {

/** Runs `body` (returning a std::string) in a child process as the user "nobody" (when running
    as root; as another user, as that user) and hands back what it returned; "skip: {why}" when
    the child cannot drop its privileges or may still use `locked` in the `mode` of access(2)
    (R_OK, W_OK), so the test would show nothing.  */
template <class Body>
std::string as_unprivileged_user(const std::filesystem::path& locked, Body body, int mode = R_OK)
{
    int fds[2];
    if (::pipe(fds) != 0) return "skip: no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "skip: no fork";
    if (child == 0) {
        ::close(fds[0]);
        std::string out;
        constexpr uid_t kNobody = 65534;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            out = "skip: cannot drop privileges";
        } else if (::access(locked.c_str(), mode) == 0) {
            out = "skip: the user may still use " + locked.string();
        } else {
            out = body();
        }
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t w = ::write(fds[1], out.data() + done, out.size() - done);
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

}  // namespace tavrilen::library::testing
