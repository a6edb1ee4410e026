/*
 * Moves floats between two threads through a mapped buffer, using two counters that only grow:
 * their difference is the fill, and each taken modulo the capacity gives a position. The producer
 * asks for spans, fills them and commits; the consumer asks for spans, reads them and commits, and
 * each end stores to its own counter alone. Releasing pages touches just the free part of the
 * storage, so it can run beside the consumer.
 */
#include "platform/spsc_ring.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace tavrilen::platform {

namespace {

/** The part of [index, index + n) in storage order: up to the end of storage, then from 0.  */
template <class F>
RingSpans<F> region(F* data, std::size_t size, std::uint64_t index, std::size_t n)
{
    // With size 8, index 6 and n 7, start is 6 and first is 2, so the spans cover slots 6 to 7 and
    // then 0 to 4.
    const auto start = static_cast<std::size_t>(index % size);
    const std::size_t first = std::min(n, size - start);
    return {std::span<F>{data + start, first}, std::span<F>{data, n - first}};
}

std::size_t storage_bytes(std::size_t capacity) { return capacity * sizeof(float); }

/** Gives back the whole pages of storage samples [first, last).  */
void release_pages(float* data, std::size_t first, std::size_t last) noexcept
{
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data + first);
    const auto end = reinterpret_cast<std::uintptr_t>(data + last);
    // Rounds inwards, since a page cut by either end may also hold samples outside the range. With
    // 4096-byte pages, byte offsets 400 to 12000 shrink to 4096 to 8192.
    const std::uintptr_t from = (begin + page - 1) / page * page;
    const std::uintptr_t to = end / page * page;
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace

// A capacity of 0 becomes 1, so the modulo in `region` never divides by zero.
detail::RingState::RingState(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1))
{
    if (capacity > SIZE_MAX / sizeof(float)) throw std::bad_alloc();
    void* p = ::mmap(nullptr, storage_bytes(capacity), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data = static_cast<float*>(p);
}

detail::RingState::~RingState() { ::munmap(data, storage_bytes(capacity)); }

std::pair<RingProducer, RingConsumer> make_ring(std::size_t capacity)
{
    auto state = std::make_shared<detail::RingState>(capacity);
    return {RingProducer{state}, RingConsumer{state}};
}

// ---- producer ----

std::size_t RingProducer::free_space() const noexcept
{
    // Only this thread stores write_index, so relaxed is enough for it; the acquire on read_index
    // makes sure the consumer has finished with the slots counted as free.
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
    // The order matters: when `keep` reaches past the free region, the unsigned difference would
    // wrap to a huge count.
    if (to <= from || to - from < batch) return;
    const std::size_t size = state_->capacity;
    // With capacity 100003, w 100003, r 50001, keep 0 and nothing released before, `from` is
    // 100003 and `to` 150004: 50001 samples from slot 0, without a wrap.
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
    // Release keeps the sample reads ahead of this store, so the producer can't overwrite a slot
    // that is still being read.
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
