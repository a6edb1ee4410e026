/*
 * Replaces the global allocation operators with ones built on malloc and aligned_alloc that raise
 * a per-thread total while a counter lives on that thread. A counter notes the total when built
 * and reports the growth since, so counters can nest. It must be destroyed on the thread that
 * built it, because the destructor lowers the calling thread's count of live counters.
 */
#include "engine/testing/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int t_counting = 0;
thread_local std::size_t t_allocations = 0;

void* allocate(std::size_t size)
{
    if (t_counting > 0) ++t_allocations;
    // malloc(0) may return null, which would look like a failure here, so an empty request takes
    // one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align)
{
    if (t_counting > 0) ++t_allocations;
    const auto a = static_cast<std::size_t>(align);
    // Rounded up to a multiple of the alignment for aligned_alloc: 100 bytes at 64 become 128.
    const std::size_t rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align)
{
    return allocate_aligned(size, align);
}
// free accepts memory from both malloc and aligned_alloc, so all the delete forms can share it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace tavrilen::engine::testing {

AllocationCounter::AllocationCounter() : start_(t_allocations) { ++t_counting; }
AllocationCounter::~AllocationCounter() { --t_counting; }
std::size_t AllocationCounter::count() const { return t_allocations - start_; }

}  // namespace tavrilen::engine::testing
