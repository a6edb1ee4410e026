/*
 * Keeps one function-local mutex, built thread-safely on the first call.
 */
#include "platform/fftw_plan_lock.h"

namespace tavrilen::platform {

std::mutex& fftw_plan_lock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace tavrilen::platform
