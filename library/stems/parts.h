// Work cut into contiguous parts that run at once, one thread each.
#pragma once

#include <cstddef>
#include <functional>

namespace tavrilen::library {

/** Calls `work(first, last)` over the items [0, count) cut into at most `threads` contiguous parts
    of at least `min_part` items (one part when there are fewer), all parts at once: the first on
    the calling thread, each other on a thread of its own. Returns when every part is done; an
    exception thrown by a part is thrown again here then. A part whose thread cannot start runs
    on the calling thread.  [any] */
void run_in_parts(std::size_t count, unsigned threads, std::size_t min_part,
                  const std::function<void(std::size_t, std::size_t)>& work);

}  // namespace tavrilen::library
