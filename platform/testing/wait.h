// Waiting in tests: for a condition, never for a fixed time.
#pragma once

#include <chrono>
#include <thread>

namespace tavrilen::platform::testing {

/** Polls `done` every 2 ms until it holds or `timeout` passes; returns its last answer. The
    default is generous: a busy machine is slow, and only a failing test waits that long.  */
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace tavrilen::platform::testing
