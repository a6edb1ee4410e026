/*
 * Owns one anonymous mapping that grows in 2 MiB steps through mremap, which may move the block by
 * changing page tables. Appending goes through the reservation step when room runs out, and moving
 * a buffer empties the source so that the mapping is released once.
 */
#include "platform/update/package_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include <sys/mman.h>

namespace tavrilen::platform {

namespace {

constexpr std::size_t kStep = std::size_t{2} << 20;  // one huge page

}  // namespace

PackageBuffer::~PackageBuffer()
{
    if (data_ != nullptr) ::munmap(data_, capacity_);
}

PackageBuffer::PackageBuffer(PackageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0))
{
}

PackageBuffer& PackageBuffer::operator=(PackageBuffer&& other) noexcept
{
    if (this != &other) {
        if (data_ != nullptr) ::munmap(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

Result<void> PackageBuffer::reserve(std::size_t bytes)
{
    if (bytes <= capacity_) return ok();
    // Keeps the rounding below from wrapping around.
    if (bytes > SIZE_MAX - kStep) return Error{std::string(kNoMemoryForPackage)};
    // Rounds up to whole steps: 1 byte gives 2,097,152, and 2,097,153 gives 4,194,304.
    const std::size_t want = (bytes + kStep - 1) / kStep * kStep;
    void* p = data_ == nullptr ? ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                               : ::mremap(data_, capacity_, want, MREMAP_MAYMOVE);
    // A failed mremap leaves the old mapping in place, so the members stay valid and unchanged.
    if (p == MAP_FAILED) return Error{std::string(kNoMemoryForPackage)};
    data_ = static_cast<std::uint8_t*>(p);
    capacity_ = want;
    return ok();
}

Result<void> PackageBuffer::append(std::span<const std::uint8_t> chunk)
{
    if (chunk.size() > capacity_ - size_) {
        const std::size_t need = size_ + chunk.size();
        // Doubling keeps remaps few when no length was announced; `need` exceeds the capacity
        // here, so the guard also stops the doubling from overflowing.
        if (auto r = reserve(need < SIZE_MAX / 2 ? std::max(need, capacity_ * 2) : need); !r) return r;
    }
    // An empty chunk may carry a null pointer, which memcpy does not accept even for zero bytes.
    if (!chunk.empty()) std::memcpy(data_ + size_, chunk.data(), chunk.size());
    size_ += chunk.size();
    return ok();
}

}  // namespace tavrilen::platform
