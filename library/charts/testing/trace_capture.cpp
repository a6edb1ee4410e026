/*
 * Swaps a piece of process-wide state, the standard error descriptor or an environment variable,
 * around a callback and puts it back or clears it when the callback returns.
 */
#include "library/charts/testing/trace_capture.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace tavrilen::library::testing {

std::string with_stderr(StderrSink sink, const std::function<void()>& body)
{
    // Sends text buffered earlier to the real standard error, not into the sink.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    std::string captured;
    if (sink == StderrSink::file) {
        std::FILE* tmp = std::tmpfile();
        ::dup2(::fileno(tmp), STDERR_FILENO);
        body();
        // Buffered output must reach the file before it is read back.
        std::fflush(stderr);
        // The duplicated descriptor shares the file offset, which the writes have moved to the
        // end.
        std::rewind(tmp);
        char buf[4096];
        std::size_t got = 0;
        while ((got = std::fread(buf, 1, sizeof buf, tmp)) > 0) captured.append(buf, got);
        std::fclose(tmp);
    } else if (sink == StderrSink::broken_pipe) {
        int fds[2];
        if (::pipe(fds) == 0) {
            ::close(fds[0]);
            ::dup2(fds[1], STDERR_FILENO);
            ::close(fds[1]);
        }
        body();
    } else {
        ::close(STDERR_FILENO);
        body();
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return captured;
}

void with_env(const char* var, const char* value, const std::function<void()>& body)
{
    ::setenv(var, value, 1);
    body();
    ::unsetenv(var);
}

}  // namespace tavrilen::library::testing
