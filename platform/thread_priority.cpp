#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace tavrilen::platform {

bool lower_current_thread() noexcept
{
    // A thread already lower stays where it is (going up needs a privilege).
    const int now = current_thread_nice();
    if (now >= kBackgroundNice) return true;
    // With PRIO_PROCESS and a thread's id, Linux sets that one thread.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice) == 0;
}

int current_thread_nice() noexcept
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    return errno == 0 ? nice : 0;
}

}  // namespace tavrilen::platform
