// Background work below the threads that answer. Linux keeps a nice value per thread, and a thread
// starts with the value of the thread that created it: a job that lowers itself before it starts
// its workers lowers them all. The threads that answer the user (the host, the phone's request
// threads) and the engine's threads keep the program's own value.
#pragma once

namespace tavrilen::platform {

/** The nice value of background work: below the threads that answer, so that they run first when
    the processors are busy, and still above an idle task.  */
inline constexpr int kBackgroundNice = 10;

/** Puts the calling thread (and the threads it starts from now on) at kBackgroundNice unless it
    is already that low; false when the system refuses, which leaves it where it was.  [any] */
bool lower_current_thread() noexcept;

/** The calling thread's nice value.  [any] */
[[nodiscard]] int current_thread_nice() noexcept;

}  // namespace tavrilen::platform
