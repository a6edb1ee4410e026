/*
 * Splits a range into contiguous parts, runs the first on the calling thread and the others on
 * helpers, and waits for them all before passing on a failure.
 */
#include "library/stems/parts.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tavrilen::library {

void run_in_parts(std::size_t count, unsigned threads, std::size_t min_part,
                  const std::function<void(std::size_t, std::size_t)>& work)
{
    if (count == 0) return;
    // For 10 items, 4 threads and a minimum of 4, two parts fit, so `per` is 5: [0, 5) and [5,
    // 10).
    const std::size_t parts =
        std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count / std::max<std::size_t>(min_part, 1), 1));
    const std::size_t per = (count + parts - 1) / parts;
    std::mutex lock;
    std::exception_ptr failure;
    // An exception leaving a helper thread would end the process, so it is caught here; the first
    // is kept and the others are dropped.
    const auto run = [&](std::size_t first, std::size_t last) {
        try {
            work(first, last);
        } catch (...) {
            const std::lock_guard guard(lock);
            if (!failure) failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;  // joined when this scope ends
        helpers.reserve(parts - 1);
        for (std::size_t first = per; first < count; first += per) {
            const std::size_t last = std::min(count, first + per);
            try {
                helpers.emplace_back(run, first, last);
            } catch (const std::system_error&) {
                run(first, last);
            }
        }
        run(0, std::min(count, per));
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tavrilen::library
