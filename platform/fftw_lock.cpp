/*
 * Holds the planner lock, built thread-safely on first use.
 */
#include "platform/fftw_lock.h"

namespace tavrilen::platform {

std::mutex& fftw_planner_mutex() noexcept
{
    static std::mutex m;
    return m;
}

}  // namespace tavrilen::platform
