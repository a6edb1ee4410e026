/*
 * Tests the queue channel and the one-shot reply channel, alone and combined as a request that
 * carries its own reply sender. Threads act as producers or as the answering host, and handles are
 * ended by moving them into a short-lived local, whose destructor signals the other side. Long
 * timeouts are only guards against a hang. Where a wake-up is under test, the elapsed time is
 * checked as well as the status.
 */
#include "platform/channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavrilen::platform {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderThenTimesOut)
{
    auto [tx, rx] = channel<int>();
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx.send(2));
    EXPECT_EQ(*rx.try_recv().value, 1);
    EXPECT_EQ(*rx.recv_for(1s).value, 2);
    // An empty queue with a live sender reports timeout even though try_recv never waits;
    // disconnected would need tx to be gone.
    EXPECT_EQ(rx.try_recv().status, RecvStatus::timeout);

    const auto start = Clock::now();
    const auto r = rx.recv_for(30ms);
    EXPECT_EQ(r.status, RecvStatus::timeout);
    EXPECT_GE(Clock::now() - start, 30ms);
}

TEST(Channel, ManyProducersAndDisconnectAfterTheLastSender)
{
    auto [tx, rx] = channel<int>();
    constexpr int kThreads = 4, kEach = 1000;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        // Each copy is counted as a sender here, before its thread starts, so dropping the
        // original handle cannot bring the count to zero early.
        producers.emplace_back([copy = tx, t]() mutable {
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(copy.send(t * kEach + i));
        });
    }
    { auto gone = std::move(tx); }  // the original handle goes; the copies keep it open

    long long sum = 0;
    int count = 0;
    for (;;) {
        auto r = rx.recv_for(30s);
        // Disconnected is reported only once the queue is empty, so leaving the loop here loses no
        // value.
        if (r.status != RecvStatus::value) {
            EXPECT_EQ(r.status, RecvStatus::disconnected);
            break;
        }
        sum += *r.value;
        ++count;
    }
    for (auto& p : producers) p.join();
    EXPECT_EQ(count, kThreads * kEach);
    // The values sent are 0 to 3999, once each, so the sum is 4000 * 3999 / 2 = 7998000; order
    // between producers is not checked.
    EXPECT_EQ(sum, static_cast<long long>(kThreads * kEach) * (kThreads * kEach - 1) / 2);
}

TEST(Channel, WaitingReceiverWakesWhenTheLastSenderGoes)
{
    auto [tx, rx] = channel<int>();
    // Moving tx leaves it empty, which makes the thread's handle the last sender.
    std::thread dropper{[sender = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto gone = std::move(sender);
    }};
    const auto start = Clock::now();
    EXPECT_EQ(rx.recv_for(10s).status, RecvStatus::disconnected);
    // A receive that slept through its full 10 s would also find no senders and report
    // disconnected, so only the elapsed time proves the wake-up.
    EXPECT_LT(Clock::now() - start, 5s);
    dropper.join();
}

TEST(Channel, SendFailsOnceTheReceiverIsGoneAndQueuedValuesAreReleased)
{
    auto [tx, rx] = channel<std::shared_ptr<int>>();
    auto value = std::make_shared<int>(7);
    ASSERT_TRUE(tx.send(value));
    { auto gone = std::move(rx); }
    EXPECT_EQ(value.use_count(), 1);  // the queued copy died with the receiver
    EXPECT_FALSE(tx.send(value));
}

TEST(Channel, HugeTimeoutMeansNoDeadline)
{
    // Converting these durations to clock ticks would overflow; deadline_after compares in the
    // caller's unit first and saturates.
    EXPECT_EQ(deadline_after(std::chrono::hours::max()), Clock::time_point::max());
    EXPECT_EQ(deadline_after(std::chrono::seconds::max()), Clock::time_point::max());
    auto [tx, rx] = channel<int>();
    std::thread sender{[s = std::move(tx)]() mutable {
        std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(s.send(3));
    }};
    EXPECT_EQ(*rx.recv_for(std::chrono::hours::max()).value, 3);
    sender.join();
}

// A request carrying its reply sender, as the host's command channel does.
struct Request {
    int question;
    // The reply sender is move-only, so the request is too, and destroying an unanswered request
    // wakes whoever waits for the reply.
    OneshotSender<std::string> reply;
};

TEST(Oneshot, ReplyTravelsBack)
{
    auto [tx, rx] = channel<Request>();
    std::thread host{[rx = std::move(rx)]() mutable {
        for (;;) {
            auto r = rx.recv_for(10s);
            // This ends the host once tx is dropped below; otherwise the join would have to wait
            // out the 10 s timeout.
            if (r.status != RecvStatus::value) return;
            const int q = r.value->question;
            // The one-shot send consumes its sender, hence the std::move; 21 comes back as "42".
            ASSERT_TRUE(std::move(r.value->reply).send(std::to_string(q * 2)));
        }
    }};
    for (int q : {1, 21}) {
        auto [reply_tx, reply_rx] = oneshot<std::string>();
        ASSERT_TRUE(tx.send(Request{q, std::move(reply_tx)}));
        auto answer = reply_rx.recv_for(10s);
        ASSERT_EQ(answer.status, RecvStatus::value);
        EXPECT_EQ(*answer.value, std::to_string(q * 2));
    }
    { auto gone = std::move(tx); }
    host.join();
}

TEST(Oneshot, DroppedSenderIsSeenAtOnce)
{
    auto [reply_tx, reply_rx] = oneshot<int>();
    auto [tx, rx] = channel<OneshotSender<int>>();
    ASSERT_TRUE(tx.send(std::move(reply_tx)));
    std::thread host{[rx = std::move(rx)]() mutable {
        std::this_thread::sleep_for(20ms);
        // The request was queued before this thread started, so try_recv is sure to find it. Its
        // destructor at the end of the lambda drops the reply sender.
        auto request = rx.try_recv();  // taken, then dropped unanswered
    }};
    const auto start = Clock::now();
    EXPECT_EQ(reply_rx.recv_for(60s).status, RecvStatus::disconnected);
    // As the status would be the same after a full 60 s wait, this bound is what shows the drop
    // was noticed promptly.
    EXPECT_LT(Clock::now() - start, 5s);
    host.join();
}

TEST(Oneshot, TimeoutAndLateReply)
{
    auto [reply_tx, reply_rx] = oneshot<int>();
    EXPECT_EQ(reply_rx.recv_for(10ms).status, RecvStatus::timeout);
    { auto gone = std::move(reply_rx); }
    // The timeout left the channel usable; it is the receiver's destruction that makes this send
    // return false.
    EXPECT_FALSE(std::move(reply_tx).send(5));  // the caller gave up: dropped silently
}

}  // namespace
}  // namespace tavrilen::platform
