// Counts heap allocations made on the calling thread: the test binary replaces the global
// operator new, and counts only while a counter is alive on that thread.
#pragma once

#include <cstddef>

namespace tavrilen::engine::testing {

class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    /** Allocations on this thread since construction.  */
    [[nodiscard]] std::size_t count() const;

private:
    std::size_t start_;
};

}  // namespace tavrilen::engine::testing
