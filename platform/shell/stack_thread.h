// Runs one function on a new thread with a chosen stack size and waits for it (start-up builds
// the application context this way, on an 8 MiB stack).  [any]
#pragma once

#include <cstddef>
#include <functional>

#include "platform/result.h"

namespace tavrilen::platform {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

/** Runs `fn` on a thread with `stack_bytes` of stack and joins it; fails with "unable to create
    thread with 8MiB stack" (the size in MiB) when the thread cannot start.  [any] */
[[nodiscard]] Result<void> run_on_stack_thread(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace tavrilen::platform
