/*
 * Moves a given thread to SCHED_FIFO, first lowering the wanted priority to what the process's
 * limit allows and then to the range the scheduler accepts. A refusal comes back as false and
 * leaves the thread running as before. The one state kept between calls is a process-wide atomic
 * flag that limits the warning.
 */
#include "platform/audio/realtime.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include <spdlog/spdlog.h>

namespace tavrilen::audio {

namespace {

std::atomic<bool> g_refusal_logged{false};

}  // namespace

bool request_realtime(pthread_t thread, std::string_view who)
{
    int priority = kAudioThreadPriority;
    rlimit limit{};
    // A limit of 50 turns 70 into 50. A limit of 0 leaves 70 in place, so a privileged process can
    // still be granted it.
    if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur > 0 && static_cast<rlim_t>(priority) > limit.rlim_cur) {
        priority = static_cast<int>(limit.rlim_cur);
    }
    priority = std::clamp(priority, sched_get_priority_min(SCHED_FIFO),
                          sched_get_priority_max(SCHED_FIFO));
    sched_param param{};
    param.sched_priority = priority;
    const int rc = ::pthread_setschedparam(thread, SCHED_FIFO, &param);
    if (rc == 0) return true;
    // exchange sets the flag and reads its old value in one step, so of several threads refused at
    // once just one logs.
    if (!g_refusal_logged.exchange(true)) {
        spdlog::warn(
            "{}: o sistema recusou prioridade de tempo real para o audio ({}); o audio segue com "
            "prioridade normal e pode falhar sob carga (de ao usuario o grupo audio com rtprio)",
            who, std::strerror(rc));
    }
    return false;
}

}  // namespace tavrilen::audio
