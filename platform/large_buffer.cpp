#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace tavrilen::platform {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

}  // namespace

void advise_huge_pages(const void* p, std::size_t bytes) noexcept
{
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
    // A refusal (no transparent huge pages, or none for this range) leaves ordinary pages.
    if (p != nullptr && last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::vector<float> zeroed_floats(std::size_t n)
{
    std::vector<float> v;
    v.reserve(n);
    advise_huge_pages(v.data(), n * sizeof(float));
    v.resize(n);
    return v;
}

}  // namespace tavrilen::platform
