#include "platform/spsc_ring.h"

#include <algorithm>
#include <bit>

namespace tavrilen::platform {

namespace {

/** The part of [index, index + n) in storage order: up to the end of storage, then from 0.  */
template <class F>
RingSpans<F> region(F* data, std::size_t mask, std::uint64_t index, std::size_t n)
{
    const std::size_t start = static_cast<std::size_t>(index) & mask;
    const std::size_t first = std::min(n, mask + 1 - start);
    return {std::span<F>{data + start, first}, std::span<F>{data, n - first}};
}

}  // namespace

detail::RingState::RingState(std::size_t cap)
    : capacity(std::max<std::size_t>(cap, 1)), mask(std::bit_ceil(capacity) - 1)
{
    data = std::make_unique<float[]>(mask + 1);
}

std::pair<RingProducer, RingConsumer> make_ring(std::size_t capacity)
{
    auto state = std::make_shared<detail::RingState>(capacity);
    return {RingProducer{state}, RingConsumer{state}};
}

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
    return region(state_->data.get(), state_->mask, w, std::min(max, free_space()));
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
    return region<const float>(state_->data.get(), state_->mask, r,
                               std::min(max, available_rt()));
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
