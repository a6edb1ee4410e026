/*
 * Runs the caller's function on a pthread created with the asked stack size, handing over only its
 * address; joining before the return keeps that function object alive for as long as the thread
 * uses it.
 */
#include "platform/shell/stack_thread.h"

#include <string>

#include <pthread.h>

namespace tavrilen::platform {

namespace {

void* trampoline(void* arg)
{
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}

}  // namespace

Result<void> run_on_stack_thread(std::size_t stack_bytes, const std::function<void()>& fn)
{
    // Whole MiB, rounded down: 8388608 bytes read as 8MiB.
    const Error failed{"unable to create thread with " + std::to_string(stack_bytes / (1024 * 1024)) + "MiB stack"};
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return failed;
    pthread_t thread{};
    const bool started = ::pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                         ::pthread_create(&thread, &attr, &trampoline,
                                          const_cast<std::function<void()>*>(&fn)) == 0;
    ::pthread_attr_destroy(&attr);
    if (!started) return failed;
    ::pthread_join(thread, nullptr);
    return ok();
}

}  // namespace tavrilen::platform
