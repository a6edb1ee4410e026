// Storage in pages of its own, outside the heap. A block of the heap goes back to the heap when it
// is freed, and its pages stay with the program until a trim walks the heap, holding the heap's
// lock (every thread that allocates meanwhile waits). A block in a mapping of its own goes back to
// the system when it is freed, without that lock: for buffers of a song that are many, large and
// all freed together when the song goes (the decoded heads of its segments).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <vector>

namespace tavrilen::platform {

template <class T>
struct MappedAllocator {
    using value_type = T;

    MappedAllocator() = default;
    template <class U>
    explicit MappedAllocator(const MappedAllocator<U>&) noexcept
    {
    }

    [[nodiscard]] T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        void* p = ::mmap(nullptr, bytes(n), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        if (p != nullptr) (void)::munmap(p, bytes(n));
    }

    friend bool operator==(const MappedAllocator&, const MappedAllocator&) noexcept { return true; }

private:
    static std::size_t bytes(std::size_t n) { return n == 0 ? 1 : n * sizeof(T); }
};

/** A vector whose elements live in a mapping of their own; give it its final size in one step
    (assign), since every growth maps anew.  */
template <class T>
using MappedVector = std::vector<T, MappedAllocator<T>>;

}  // namespace tavrilen::platform
