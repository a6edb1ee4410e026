// Real-time scheduling for audio threads.
//
// An audio thread asks for SCHED_FIFO at a fixed priority. Linux grants it when the process's
// RLIMIT_RTPRIO allows the priority (the usual "audio" group set-up) or the process is
// privileged; otherwise the thread keeps its normal scheduling and the refusal is logged once
// per process, plainly, so that a musician knows why glitches may come.
#pragma once

#include <pthread.h>

#include <string_view>

namespace tavrilen::audio {

/** Priority asked for audio threads (below the usual priority of a sound server).  */
inline constexpr int kAudioThreadPriority = 70;

/** Asks SCHED_FIFO at kAudioThreadPriority (capped to the rlimit when it is lower) for
    `thread`; returns whether it was granted. A refusal is logged once per process, naming
    `who`. Never called on the audio thread itself once its loop runs (it logs).  [any] */
bool request_realtime(pthread_t thread, std::string_view who);

}  // namespace tavrilen::audio
