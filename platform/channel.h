// Channels between threads: how commands reach the host thread and how its replies come back.
//
// - channel<T>(): an unbounded multi-producer single-consumer queue. Senders are copyable
//   handles; the receiver learns when the last one is gone ("disconnected", after the queued
//   values have been taken). A send fails once the receiver is gone.
// - oneshot<T>(): one value, once. The receiver's wait ends at once when the sender is dropped
//   without sending, so a request dropped unanswered is seen immediately, not at the deadline.
//
// Waits use the steady clock; a deadline that cannot be represented (now + a huge duration)
// saturates to "no deadline".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavrilen::platform {

using Clock = std::chrono::steady_clock;

/** now + d, or the farthest representable instant when that would overflow.  [any] */
template <class Rep, class Period>
[[nodiscard]] Clock::time_point deadline_after(std::chrono::duration<Rep, Period> d)
{
    const Clock::time_point now = Clock::now();
    if (d <= d.zero()) return now;
    const auto room = Clock::time_point::max() - now;
    if (d >= std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(room)) {
        return Clock::time_point::max();
    }
    return now + std::chrono::duration_cast<Clock::duration>(d);
}

enum class RecvStatus { value, timeout, disconnected };

/** What a receive gave: a value, a time-out, or the other side gone.  */
template <class T>
struct Received {
    RecvStatus status = RecvStatus::timeout;
    std::optional<T> value;

    [[nodiscard]] bool has_value() const { return status == RecvStatus::value; }
};

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
};

/** Waits on `cv` until `done()` or the deadline; time_point::max() waits without limit.  */
template <class Pred>
void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                Clock::time_point deadline, Pred done)
{
    if (deadline == Clock::time_point::max()) {
        cv.wait(lock, done);
    } else {
        cv.wait_until(lock, deadline, done);
    }
}

}  // namespace detail

template <class T>
class Receiver;

/** The sending side of a channel; copy it to add a producer.  [any] */
template <class T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_)
    {
        if (state_) {
            std::lock_guard lock{state_->mutex};
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept
    {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    /** Queues `value`; false (and the value dropped) when the receiver is gone.  [any] */
    [[nodiscard]] bool send(T value)
    {
        if (!state_) return false;
        {
            std::lock_guard lock{state_->mutex};
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return true;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void release() noexcept
    {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock{state_->mutex};
            last = --state_->senders == 0;
        }
        if (last) state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

/** The receiving side of a channel; one owner, movable.  [any] */
template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept
    {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    /** Waits until a value arrives, the deadline passes, or every sender is gone with the
        queue empty.  [any] */
    [[nodiscard]] Received<T> recv_until(Clock::time_point deadline)
    {
        std::unique_lock lock{state_->mutex};
        detail::wait_until(state_->ready, lock, deadline, [&] {
            return !state_->queue.empty() || state_->senders == 0;
        });
        return take(lock);
    }

    template <class Rep, class Period>
    [[nodiscard]] Received<T> recv_for(std::chrono::duration<Rep, Period> timeout)
    {
        return recv_until(deadline_after(timeout));
    }

    /** Takes a queued value without waiting.  [any] */
    [[nodiscard]] Received<T> try_recv()
    {
        std::unique_lock lock{state_->mutex};
        return take(lock);
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state))
    {
    }

    Received<T> take(std::unique_lock<std::mutex>&)
    {
        if (!state_->queue.empty()) {
            Received<T> r{RecvStatus::value, std::move(state_->queue.front())};
            state_->queue.pop_front();
            return r;
        }
        return {state_->senders == 0 ? RecvStatus::disconnected : RecvStatus::timeout, {}};
    }

    void close() noexcept
    {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock{state_->mutex};
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        // `dropped` dies here, outside the lock: a queued value may own a reply sender whose
        // destructor wakes another thread.
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

/** A new unbounded channel with one sender.  [any] */
template <class T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> channel()
{
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>{state}, Receiver<T>{state}};
}

// ---- one-shot reply channel ----

namespace detail {

template <class T>
struct OneshotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class OneshotReceiver;

/** Sends one value. Dropping it unsent tells the receiver at once.  [any] */
template <class T>
class OneshotSender {
public:
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept
    {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotSender() { close(); }

    /** Delivers the value and gives up the sender; false when the receiver is gone.  [any] */
    [[nodiscard]] bool send(T value) &&
    {
        if (!state_) return false;
        bool delivered = false;
        {
            std::lock_guard lock{state_->mutex};
            if (state_->receiver_alive) {
                state_->value.emplace(std::move(value));
                delivered = true;
            }
            state_->sender_alive = false;
        }
        state_->ready.notify_all();
        state_.reset();
        return delivered;
    }

private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();

    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

    void close() noexcept
    {
        if (!state_) return;
        {
            std::lock_guard lock{state_->mutex};
            state_->sender_alive = false;
        }
        state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

/** Waits for the one value.  [any] */
template <class T>
class OneshotReceiver {
public:
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept
    {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotReceiver() { close(); }

    /** The value; `disconnected` as soon as the sender is dropped without sending; `timeout`
        at the deadline (time_point::max() waits without limit).  [any] */
    [[nodiscard]] Received<T> recv_until(Clock::time_point deadline)
    {
        std::unique_lock lock{state_->mutex};
        detail::wait_until(state_->ready, lock, deadline,
                           [&] { return state_->value.has_value() || !state_->sender_alive; });
        if (state_->value) {
            Received<T> r{RecvStatus::value, std::move(state_->value)};
            state_->value.reset();
            return r;
        }
        return {state_->sender_alive ? RecvStatus::timeout : RecvStatus::disconnected, {}};
    }

    template <class Rep, class Period>
    [[nodiscard]] Received<T> recv_for(std::chrono::duration<Rep, Period> timeout)
    {
        return recv_until(deadline_after(timeout));
    }

private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();

    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

    void close() noexcept
    {
        if (!state_) return;
        std::optional<T> dropped;
        {
            std::lock_guard lock{state_->mutex};
            state_->receiver_alive = false;
            dropped.swap(state_->value);
        }
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

/** A new one-shot channel.  [any] */
template <class T>
[[nodiscard]] std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot()
{
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>{state}, OneshotReceiver<T>{state}};
}

}  // namespace tavrilen::platform
