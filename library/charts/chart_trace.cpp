#include "library/charts/chart_trace.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace tavrilen::library {

bool trace_enabled(const char* var) noexcept
{
    return std::getenv(var) != nullptr;
}

void write_trace(std::string_view line) noexcept
{
    // A broken pipe on standard error would raise SIGPIPE and end the program. Block it on this
    // thread for the write and take back a signal the write raised, so the trace is simply lost.
    sigset_t pipe_only;
    sigset_t old_mask;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);

    const int saved_errno = errno;
    bool broken = false;
    while (!line.empty()) {
        const ssize_t w = ::write(STDERR_FILENO, line.data(), line.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            broken = errno == EPIPE;
            break;
        }
        line.remove_prefix(static_cast<std::size_t>(w));
    }
    if (broken && !was_pending) {
        const timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = saved_errno;
}

}  // namespace tavrilen::library
