#include "platform/spsc_ring.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <utility>

namespace tavrilen::platform {

namespace {

/** The part of [index, index + n) in storage order: up to the end of storage, then from 0.  */
template <class F>
RingSpans<F> region(F* data, std::size_t size, std::uint64_t index, std::size_t n)
{
    const auto start = static_cast<std::size_t>(index % size);
    const std::size_t first = std::min(n, size - start);
    return {std::span<F>{data + start, first}, std::span<F>{data, n - first}};
}

std::size_t page_size()
{
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

/** The mapping behind `capacity` samples: whole pages.  */
std::size_t storage_bytes(std::size_t capacity)
{
    const std::size_t page = page_size();
    return (capacity * sizeof(float) + page - 1) / page * page;
}

/** Mapped storage of dropped rings, oldest first, for new rings to take.  */
class StorageReuse {
public:
    /** A kept mapping of at least `bytes` and at most twice that (the smallest such), or a new
        one; null when the system has none to give.  */
    float* take(std::size_t bytes, std::size_t& mapped)
    {
        {
            const std::lock_guard lock(lock_);
            auto best = kept_.end();
            for (auto it = kept_.begin(); it != kept_.end(); ++it) {
                if (it->bytes >= bytes && it->bytes / 2 <= bytes && (best == kept_.end() || it->bytes < best->bytes)) best = it;
            }
            if (best != kept_.end()) {
                float* data = best->data;
                mapped = best->bytes;
                held_ -= best->bytes;
                kept_.erase(best);
                return data;
            }
        }
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        mapped = bytes;
        return static_cast<float*>(p);
    }

    /** Keeps the mapping, then gives back to the system what no longer fits under the limit
        (the oldest first).  */
    void give(float* data, std::size_t bytes)
    {
        std::deque<Block> doomed;
        {
            const std::lock_guard lock(lock_);
            kept_.push_back({data, bytes});
            held_ += bytes;
            over_limit(doomed);
        }
        unmap(doomed);
    }

    std::size_t set_limit(std::size_t bytes)
    {
        std::deque<Block> doomed;
        std::size_t previous = 0;
        {
            const std::lock_guard lock(lock_);
            previous = std::exchange(limit_, bytes);
            over_limit(doomed);
        }
        unmap(doomed);
        return previous;
    }

    std::size_t held()
    {
        const std::lock_guard lock(lock_);
        return held_;
    }

private:
    struct Block {
        float* data;
        std::size_t bytes;
    };

    /** Moves the oldest kept mappings into `doomed` until the rest fits; lock_ is held.  */
    void over_limit(std::deque<Block>& doomed)
    {
        while (held_ > limit_ && !kept_.empty()) {
            held_ -= kept_.front().bytes;
            doomed.push_back(kept_.front());
            kept_.pop_front();
        }
    }

    /** Unmapped outside the lock, which a new ring's take may be waiting on.  */
    static void unmap(const std::deque<Block>& doomed)
    {
        for (const Block& b : doomed) ::munmap(b.data, b.bytes);
    }

    std::mutex lock_;
    std::deque<Block> kept_;
    std::size_t held_ = 0;
    std::size_t limit_ = kRingStorageReuseBytes;
};

StorageReuse& storage_reuse()
{
    // Never destroyed: rings dropped while the program ends still find it.
    static auto* reuse = new StorageReuse;
    return *reuse;
}

/** Gives back the whole pages of storage samples [first, last).  */
void release_pages(float* data, std::size_t first, std::size_t last) noexcept
{
    const auto page = static_cast<std::uintptr_t>(page_size());
    const auto begin = reinterpret_cast<std::uintptr_t>(data + first);
    const auto end = reinterpret_cast<std::uintptr_t>(data + last);
    const std::uintptr_t from = (begin + page - 1) / page * page;
    const std::uintptr_t to = end / page * page;
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace

detail::RingState::RingState(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1))
{
    if (capacity > (SIZE_MAX - page_size()) / sizeof(float)) throw std::bad_alloc();
    data = storage_reuse().take(storage_bytes(capacity), mapped_bytes);
    if (data == nullptr) throw std::bad_alloc();
}

detail::RingState::~RingState() { storage_reuse().give(data, mapped_bytes); }

std::pair<RingProducer, RingConsumer> make_ring(std::size_t capacity)
{
    auto state = std::make_shared<detail::RingState>(capacity);
    return {RingProducer{state}, RingConsumer{state}};
}

std::size_t set_ring_storage_reuse_bytes(std::size_t bytes) { return storage_reuse().set_limit(bytes); }

std::size_t ring_storage_kept_bytes() { return storage_reuse().held(); }

// ---- producer ----

std::size_t RingProducer::free_space() const noexcept
{
    const std::uint64_t w = state_->write_index.load(std::memory_order_relaxed);
    const std::uint64_t r = state_->read_index.load(std::memory_order_acquire);
    return state_->capacity - static_cast<std::size_t>(w - r);
}

RingSpans<float> RingProducer::write_spans(std::size_t max) noexcept
{
    const std::uint64_t w = state_->write_index.load(std::memory_order_relaxed);
    return region(state_->data, state_->capacity, w, std::min(max, free_space()));
}

void RingProducer::commit_write(std::size_t n) noexcept
{
    const std::uint64_t w = state_->write_index.load(std::memory_order_relaxed);
    state_->write_index.store(w + n, std::memory_order_release);
}

std::size_t RingProducer::push(std::span<const float> samples) noexcept
{
    const RingSpans<float> to = write_spans(samples.size());
    std::copy_n(samples.begin(), to.first.size(), to.first.begin());
    std::copy_n(samples.begin() + to.first.size(), to.second.size(), to.second.begin());
    commit_write(to.size());
    return to.size();
}

void RingProducer::release_free_pages(std::size_t keep, std::size_t batch) noexcept
{
    const std::uint64_t w = state_->write_index.load(std::memory_order_relaxed);
    const std::uint64_t r = state_->read_index.load(std::memory_order_acquire);
    // The free region is [w, r + capacity); the consumer never reads there and only this thread
    // writes there, and the consumer moving on only makes it larger.
    const std::uint64_t from = std::max<std::uint64_t>(w + keep, released_to_);
    const std::uint64_t to = r + state_->capacity;
    if (to <= from || to - from < batch) return;
    const std::size_t size = state_->capacity;
    const auto start = static_cast<std::size_t>(from % size);
    const std::size_t count = static_cast<std::size_t>(to - from);
    const std::size_t first = std::min(count, size - start);
    release_pages(state_->data, start, start + first);
    if (count > first) release_pages(state_->data, 0, count - first);
    released_to_ = to;
}

// ---- consumer ----

std::size_t RingConsumer::available_rt() const noexcept
{
    const std::uint64_t r = state_->read_index.load(std::memory_order_relaxed);
    const std::uint64_t w = state_->write_index.load(std::memory_order_acquire);
    return static_cast<std::size_t>(w - r);
}

RingSpans<const float> RingConsumer::read_spans_rt(std::size_t max) const noexcept
{
    const std::uint64_t r = state_->read_index.load(std::memory_order_relaxed);
    return region<const float>(state_->data, state_->capacity, r, std::min(max, available_rt()));
}

void RingConsumer::commit_read_rt(std::size_t n) noexcept
{
    const std::uint64_t r = state_->read_index.load(std::memory_order_relaxed);
    state_->read_index.store(r + n, std::memory_order_release);
}

std::size_t RingConsumer::pop_rt(std::span<float> out) noexcept
{
    const RingSpans<const float> from = read_spans_rt(out.size());
    std::copy(from.first.begin(), from.first.end(), out.begin());
    std::copy(from.second.begin(), from.second.end(), out.begin() + from.first.size());
    commit_read_rt(from.size());
    return from.size();
}

}  // namespace tavrilen::platform
