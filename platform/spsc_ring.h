// Lock-free single-producer single-consumer ring of floats.
//
// Aims: the audio callback reads a track's samples without locks, allocation or system calls,
// while one other thread keeps the ring filled (and the reverse for recording). Both sides see
// the free or filled region as at most two spans (the second one where it wraps), so samples
// are decoded or mixed in place without a copy.
//
// Indices are 64-bit counters that never wrap in practice; a position is `index % capacity`,
// so the storage is exactly the `capacity()` samples asked for. It is mapped from the system on
// its own, pages coming in as they are first written and going back when the ring is dropped:
// a ring costs memory only for what has passed through it, and a dropped one leaves nothing
// behind in the allocator.
//
// Ordering: the producer copies samples, then publishes its index with release; the consumer
// loads it with acquire before reading. The same pairing runs the other way for freed space.
// Each side keeps to its own thread: one RingProducer thread, one RingConsumer thread.
// The two ends share the storage and the last one dropped frees it, so the audio thread never
// drops its end itself: the control side does.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace tavrilen::platform {

/** A region of the ring as one or two spans; `second` is empty unless the region wraps.  */
template <class F>
struct RingSpans {
    std::span<F> first;
    std::span<F> second;

    [[nodiscard]] std::size_t size() const { return first.size() + second.size(); }
};

namespace detail {

struct RingState {
    explicit RingState(std::size_t capacity);
    ~RingState();
    RingState(const RingState&) = delete;
    RingState& operator=(const RingState&) = delete;

    float* data = nullptr;  // capacity samples, mapped
    std::size_t capacity;   // samples the ring may hold, and its storage
    alignas(64) std::atomic<std::uint64_t> write_index{0};
    alignas(64) std::atomic<std::uint64_t> read_index{0};
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

}  // namespace detail

class RingConsumer;

/** The filling side. Wait-free; no allocation.  [one producer thread; rt-safe] */
class RingProducer {
public:
    RingProducer(RingProducer&&) noexcept = default;
    RingProducer& operator=(RingProducer&&) noexcept = default;
    RingProducer(const RingProducer&) = delete;
    RingProducer& operator=(const RingProducer&) = delete;

    /** Samples that can be written now.  */
    [[nodiscard]] std::size_t free_space() const noexcept;

    /** The free region to write into, up to `max` samples (all of it by default).  */
    [[nodiscard]] RingSpans<float> write_spans(std::size_t max = SIZE_MAX) noexcept;

    /** Publishes `n` samples written through write_spans (n <= what it returned).  */
    void commit_write(std::size_t n) noexcept;

    /** Copies as much of `samples` as fits and publishes it; returns the count copied.  */
    std::size_t push(std::span<const float> samples) noexcept;

    [[nodiscard]] std::size_t capacity() const noexcept { return state_->capacity; }

    /** Gives the system back the whole pages of the free region that lie beyond the next `keep`
        samples, once at least `batch` samples of it are new since the last call: what was read
        stops costing memory, so the ring's resident size follows what it holds rather than its
        capacity. A page comes back, zeroed, when it is written again. A system call: not for an
        audio callback.  [producer thread] */
    void release_free_pages(std::size_t keep, std::size_t batch) noexcept;

private:
    friend std::pair<RingProducer, RingConsumer> make_ring(std::size_t);
    explicit RingProducer(std::shared_ptr<detail::RingState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::RingState> state_;
    std::uint64_t released_to_ = 0;  // the free region before this index was given back
};

/** The draining side, normally the audio callback. Wait-free; no allocation.
    [one consumer thread; rt] */
class RingConsumer {
public:
    RingConsumer(RingConsumer&&) noexcept = default;
    RingConsumer& operator=(RingConsumer&&) noexcept = default;
    RingConsumer(const RingConsumer&) = delete;
    RingConsumer& operator=(const RingConsumer&) = delete;

    /** Samples ready to read.  [rt] */
    [[nodiscard]] std::size_t available_rt() const noexcept;

    /** The filled region, oldest samples first, up to `max` samples.  [rt] */
    [[nodiscard]] RingSpans<const float> read_spans_rt(std::size_t max = SIZE_MAX) const noexcept;

    /** Releases `n` samples read through read_spans_rt (n <= what it returned).  [rt] */
    void commit_read_rt(std::size_t n) noexcept;

    /** Copies up to out.size() samples out and releases them; returns the count copied.  [rt] */
    std::size_t pop_rt(std::span<float> out) noexcept;

    [[nodiscard]] std::size_t capacity() const noexcept { return state_->capacity; }

private:
    friend std::pair<RingProducer, RingConsumer> make_ring(std::size_t);
    explicit RingConsumer(std::shared_ptr<detail::RingState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::RingState> state_;
};

/** A new empty ring holding up to `capacity` samples (at least 1).  [any, allocates] */
[[nodiscard]] std::pair<RingProducer, RingConsumer> make_ring(std::size_t capacity);

}  // namespace tavrilen::platform
